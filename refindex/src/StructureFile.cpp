// Reading the data file into a structure description: every member checked for its type, unknown
// members refused (a misspelt "matrix" must not silently become the identity).
#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <optional>

#include "JsonText.h"
#include "navindex/KUVOmxJson.h"
#include "refindex/ProductStructure.h"

namespace refindex {

namespace {

using Kind = KUVOmxAny::Kind;

// The first fault of a text that the parser refused, found by a scan of its own (the parser tells
// only that the text is not JSON): its byte offset and what is wrong there. None when the text
// ends early, or when the fault is one the scan does not look for (nesting depth, surrogates).
struct SyntaxFault {
  std::size_t offset = 0;
  std::string message;
};

// A recursive descent over the text that moves at_ forward and stops at the first false. A false
// alone does not mean a fault: Fail has set fault_ when there is something to report, while a text
// that ends early or nests too deep returns false with fault_ still empty. Keep that difference
// when adding a case, since the caller falls back to a general message when no fault is given.
class SyntaxScan {
public:
  explicit SyntaxScan(std::string_view text) : text_(text) {}

  // Good for one call, as at_ is not set back to the start. For the text {"a":1} x the value ends
  // at offset 7, the blank is skipped, and the fault is reported at offset 8.
  std::optional<SyntaxFault> FirstFault() {
    Blanks();
    if (Value(0)) {
      Blanks();
      if (at_ < text_.size()) Fail("unexpected text after the document");
    }
    return fault_;
  }

private:
  // Records the current at_ as the place of the fault, so a caller must leave at_ on the offending
  // byte, or move it back there, before calling. The constant false lets callers return the result
  // directly.
  bool Fail(std::string message) {
    fault_ = SyntaxFault{at_, std::move(message)};
    return false;
  }
  bool AtEnd() const { return at_ >= text_.size(); }
  // Reads without a bounds check: callers test AtEnd() first, or know that the byte exists.
  char Peek() const { return text_[at_]; }
  unsigned char Byte() const { return static_cast<unsigned char>(text_[at_]); }
  void Blanks() {
    while (!AtEnd() && (Peek() == ' ' || Peek() == '\t' || Peek() == '\n' || Peek() == '\r')) ++at_;
  }
  static bool Digit(char c) { return c >= '0' && c <= '9'; }

  // Expects the blanks before the value to be skipped already, and leaves at_ just behind the
  // value. The document itself has depth 0 and each enclosing container adds 1.
  bool Value(std::size_t depth) {
    // Deeper than the parser goes: its own limit refused the text, and the stack stays bounded.
    if (AtEnd() || depth > KUVOmxJson::kMaxDepth) return false;
    const char c = Peek();
    if (c == '{') return Container(depth, '}');
    if (c == '[') return Container(depth, ']');
    if (c == '"') return String();
    if (c == '-' || Digit(c)) return Number();
    for (std::string_view literal : {"true", "false", "null"}) {
      // The three literals start with different letters, so at most one of them is compared with
      // the text.
      if (literal[0] != c) continue;
      const std::string_view rest = text_.substr(at_, literal.size());
      if (rest == literal) {
        at_ += literal.size();
        return true;
      }
      // The text stops inside the literal: a document ending in "tru" is cut short and gets no
      // fault, whereas "trux" has the full length, differs, and is reported as "expected a value"
      // at its t.
      if (rest.size() < literal.size() && literal.substr(0, rest.size()) == rest) return false;
    }
    return Fail("expected a value");
  }

  bool Container(std::size_t depth, char close) {
    ++at_;
    Blanks();
    // The empty container is settled before the loop. Inside the loop a comma must be followed by
    // another element, so [1,] fails at the bracket with "expected a value" and {"a":1,} at the
    // brace with "expected a member name in quotes".
    if (!AtEnd() && Peek() == close) {
      ++at_;
      return true;
    }
    while (true) {
      if (close == '}') {
        if (AtEnd()) return false;
        if (Peek() != '"') return Fail("expected a member name in quotes");
        if (!String()) return false;
        Blanks();
        if (AtEnd()) return false;
        if (Peek() != ':') return Fail("expected ':'");
        ++at_;
        Blanks();
      }
      if (!Value(depth + 1)) return false;
      Blanks();
      if (AtEnd()) return false;
      if (Peek() == close) {
        ++at_;
        return true;
      }
      if (Peek() != ',') return Fail(close == '}' ? "expected ',' or '}'" : "expected ',' or ']'");
      ++at_;
      Blanks();
    }
  }

  // Starts on the opening quote and ends one past the closing one. Member names and string values
  // both come through here.
  bool String() {
    ++at_;
    while (!AtEnd()) {
      // Taken as unsigned because, where char is signed, a byte from 0x80 up would be negative and
      // pass for a control character in the comparison with 0x20.
      const unsigned char c = Byte();
      if (c == '"') {
        ++at_;
        return true;
      }
      if (c < 0x20) return Fail("a control character in a string");
      if (c == '\\') {
        if (at_ + 1 >= text_.size()) return false;
        const char escaped = text_[at_ + 1];
        if (escaped == 'u') {
          // Offsets 2 to 5 are the four hex digits behind the backslash and the u. at_ stays on
          // the backslash until all four have passed, so a bad escape is reported where it begins.
          for (std::size_t i = 2; i < 6; ++i) {
            if (at_ + i >= text_.size()) return false;
            if (!std::isxdigit(static_cast<unsigned char>(text_[at_ + i])))
              return Fail("a bad \\u escape");
          }
          at_ += 6;
        } else if (std::string_view("\"\\/bfnrt").find(escaped) != std::string_view::npos) {
          at_ += 2;
        } else {
          return Fail("a bad escape");
        }
        continue;
      }
      if (c < 0x80) {
        ++at_;
        continue;
      }
      if (!Utf8Sequence()) return false;
    }
    return false;
  }

  // One multi-byte UTF-8 sequence: shortest form, no surrogates, at most U+10FFFF. One that the
  // end of the text cuts short is a text that ends too early.
  bool Utf8Sequence() {
    if (const std::size_t length = json::Utf8SequenceLength(text_, at_); length > 0) {
      at_ += length;
      return true;
    }
    // at_ lies inside the text, so at_ + 1 is at most its size, for which substr gives an empty
    // rest instead of throwing.
    const std::string_view rest = text_.substr(at_ + 1);
    // Cut short means a possible lead byte followed by fewer than three bytes up to the end of the
    // text, all of them continuation bytes. A text ending in E2 82 qualifies; E2 82 22 does not,
    // because 22 is no continuation byte, and is reported as invalid.
    const bool cut = Byte() >= 0xC2 && Byte() <= 0xF4 && rest.size() < 3 &&
                     std::all_of(rest.begin(), rest.end(), [](char c) {
                       return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
                     });
    if (cut) return false;
    return Fail("not valid UTF-8");
  }

  // A number; an integer the parser cannot hold (beyond 64 bits) is out of range.
  bool Number() {
    // Kept for two uses: to cut out the literal for the range check, and to put the fault at the
    // number's first character.
    const std::size_t start = at_;
    bool integer = true;
    if (Peek() == '-') ++at_;
    if (!AtEnd() && Peek() == '0' && at_ + 1 < text_.size() && Digit(text_[at_ + 1]))
      return Fail("a number with a leading zero");
    if (!Digits()) return false;
    if (!AtEnd() && Peek() == '.') {
      integer = false;
      ++at_;
      if (!Digits()) return false;
    }
    if (!AtEnd() && (Peek() == 'e' || Peek() == 'E')) {
      integer = false;
      ++at_;
      if (!AtEnd() && (Peek() == '+' || Peek() == '-')) ++at_;
      if (!Digits()) return false;
    }
    // Only plain integers are checked for range; a number with a fraction or an exponent passes on
    // its form alone.
    if (!integer) return true;
    const std::string_view literal = text_.substr(start, at_ - start);
    const char* const end = literal.data() + literal.size();
    std::errc result{};
    // The sign picks the type, so the accepted range runs from the signed minimum to the unsigned
    // maximum: 18446744073709551615 passes, 18446744073709551616 and -9223372036854775809 do not.
    if (literal[0] == '-') {
      std::int64_t value = 0;
      result = std::from_chars(literal.data(), end, value).ec;
    } else {
      std::uint64_t value = 0;
      result = std::from_chars(literal.data(), end, value).ec;
    }
    if (result != std::errc::result_out_of_range) return true;
    constexpr std::size_t kShown = 40;
    // The scan already stands behind the number; it goes back so that line and column point at its
    // start.
    at_ = start;
    return Fail("the integer " +
                (literal.size() > kShown ? std::string(literal.substr(0, kShown)) + "..."
                                         : std::string(literal)) +
                " is out of range");
  }

  // One or more digits; false at the end of the text or with a fault at a non-digit.
  bool Digits() {
    if (AtEnd()) return false;
    if (!Digit(Peek())) return Fail("expected a digit");
    while (!AtEnd() && Digit(Peek())) ++at_;
    return true;
  }

  // A view, not a copy: the text must outlive the scan.
  std::string_view text_;
  std::size_t at_ = 0;
  std::optional<SyntaxFault> fault_;
};

// "source:line:column: message" for a fault of the text, line and column from 1, in bytes.
std::string SyntaxError(std::string_view text, std::string_view source, const SyntaxFault& fault) {
  // Everything before the fault; its newlines give the line, and the last of them gives the start
  // of the column count. With a newline at offset 1 and a fault at offset 4, the line is 2 and the
  // column 1 + 4 - 1 - 1 = 3.
  const std::string_view before = text.substr(0, fault.offset);
  const std::size_t line =
      1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
  const std::size_t lineStart = before.rfind('\n');
  const std::size_t column =
      1 + (lineStart == std::string_view::npos ? fault.offset : fault.offset - lineStart - 1);
  return std::string(source) + ":" + std::to_string(line) + ":" + std::to_string(column) + ": " +
         fault.message;
}

// Collects the first error, prefixed with where it was found.
class FileReader {
public:
  // Keeps a reference, so the string must outlive the reader. Load passes its own local text and
  // adds the source name afterwards.
  explicit FileReader(std::string& error) : error_(error) {}

  // Overwrites what was there, so the first error survives only because each caller stops at the
  // first false. An empty place, used for the document itself, leaves out the prefix.
  bool Fail(std::string_view where, std::string_view message) {
    error_.assign(where);
    if (!where.empty()) error_.append(": ");
    error_.append(message);
    return false;
  }

  // Refuses members other than the known ones.
  bool OnlyMembers(const KUVOmxAny& object, std::string_view where,
                   std::initializer_list<std::string_view> known) {
    auto items = object.MapItems();
    KUVOmxKeyString key;
    KUVOmxAny value;
    while (items.nextItem(key, value) == S_OK) {
      if (std::find(known.begin(), known.end(), key.view()) == known.end())
        return Fail(where, "unknown member \"" + std::string(key.view()) + "\"");
    }
    return true;
  }

  // A member that must be a string (required) or may be absent (then empty).
  bool Text(const KUVOmxAny& object, const char* key, std::string_view where, bool required,
            std::string& out) {
    KUVOmxAny value;
    // An absent optional member leaves out as it was.
    if (object.MapGetValue(key, value) != S_OK)
      return required ? Fail(where, std::string(key) + ": required") : true;
    if (!value.IsString()) return Fail(where, std::string(key) + ": expected a string");
    out.assign(value.StringView());
    // An empty required string is treated like a missing one, with the same message; an empty
    // optional string is accepted.
    if (required && out.empty()) return Fail(where, std::string(key) + ": required");
    return true;
  }

  // Tells only whether the array has exactly count finite numbers; the caller words the error. On
  // false, out may be partly written and must not be used.
  bool Numbers(const KUVOmxAny& value, std::size_t count, double* out) {
    if (!value.IsArray() || value.Size() != static_cast<int>(count)) return false;
    for (std::size_t i = 0; i < count; ++i) {
      // KUVOmxAny arrays count from 1, the output from 0.
      if (value[static_cast<int>(i) + 1].GetDouble(out[i]) != S_OK || !std::isfinite(out[i]))
        return false;
    }
    return true;
  }

  bool AttributeMap(const KUVOmxAny& object, std::string_view where, Attributes& out) {
    KUVOmxAny map;
    // No attributes member is fine and leaves out untouched.
    if (object.MapGetValue("attributes", map) != S_OK) return true;
    if (!map.IsMap()) return Fail(where, "attributes: expected an object");
    auto items = map.MapItems();
    KUVOmxKeyString key;
    KUVOmxAny value;
    while (items.nextItem(key, value) == S_OK) {
      if (!value.IsString())
        return Fail(where, "attributes: \"" + std::string(key.view()) + "\": expected a string");
      out.emplace_back(std::string(key.view()), std::string(value.StringView()));
    }
    return true;
  }

  bool Reference(const KUVOmxAny& object, std::string_view collectionWhere,
                 StructureDescription::Reference& out) {
    if (!object.IsMap()) return Fail(collectionWhere, "expected an object");
    std::string where(collectionWhere);
    // The id is read before the other members so that later errors can name it, as in
    // "references[2] (P1): type: required". An error in the id itself carries only the position.
    if (!Text(object, "physicalid", where, true, out.physicalId)) return false;
    where.append(" (").append(out.physicalId).append(")");
    // The chain stops at the first failure, which keeps a later check from overwriting its
    // message.
    if (!OnlyMembers(object, where, {"physicalid", "type", "label", "attributes", "box"}) ||
        !Text(object, "type", where, true, out.type) ||
        !Text(object, "label", where, false, out.label) ||
        !AttributeMap(object, where, out.attributes))
      return false;
    KUVOmxAny box;
    if (object.MapGetValue("box", box) == S_OK) {
      KUVOmxAny min;
      KUVOmxAny max;
      double low[3];
      double high[3];
      // Exactly two members, with both min and max found, leaves no room for an unknown one, so
      // OnlyMembers is not needed here. low and high start uninitialised and are read only once
      // both Numbers calls have succeeded.
      if (!box.IsMap() || box.Size() != 2 || box.MapGetValue("min", min) != S_OK ||
          box.MapGetValue("max", max) != S_OK || !Numbers(min, 3, low) || !Numbers(max, 3, high))
        return Fail(where,
                    "box: expected {\"min\": [x, y, z], \"max\": [x, y, z]} with finite numbers");
      out.box = Box{{low[0], low[1], low[2]}, {high[0], high[1], high[2]}};
    }
    return true;
  }

  bool Instance(const KUVOmxAny& object, std::string_view collectionWhere,
                StructureDescription::Instance& out) {
    if (!object.IsMap()) return Fail(collectionWhere, "expected an object");
    std::string where(collectionWhere);
    if (!Text(object, "physicalid", where, true, out.physicalId)) return false;
    where.append(" (").append(out.physicalId).append(")");
    // Same order as in Reference: unknown members first, then each known one. parent and child are
    // taken as plain text, with no lookup at this point.
    if (!OnlyMembers(object, where,
                     {"physicalid", "type", "label", "attributes", "parent", "child", "matrix"}) ||
        !Text(object, "type", where, true, out.type) ||
        !Text(object, "label", where, false, out.label) ||
        !AttributeMap(object, where, out.attributes) ||
        !Text(object, "parent", where, true, out.parent) ||
        !Text(object, "child", where, true, out.child))
      return false;
    KUVOmxAny matrix;
    if (object.MapGetValue("matrix", matrix) == S_OK) {
      std::array<double, KUVMathTransformation::kCoefficientCount> coefficients{};
      if (!Numbers(matrix, coefficients.size(), coefficients.data()))
        return Fail(where, "matrix: expected 12 finite numbers");
      out.matrix = KUVMathTransformation(coefficients);
    }
    return true;
  }

  bool Root(const KUVOmxAny& object, std::string_view collectionWhere,
            StructureDescription::Root& out) {
    if (!object.IsMap()) return Fail(collectionWhere, "expected an object");
    std::string where(collectionWhere);
    if (!Text(object, "physicalid", where, true, out.physicalId)) return false;
    where.append(" (").append(out.physicalId).append(")");
    if (!OnlyMembers(object, where, {"physicalid", "security_contexts"})) return false;
    KUVOmxAny contexts;
    // An absent list and an empty one give the same result: no contexts on the root.
    if (object.MapGetValue("security_contexts", contexts) == S_OK) {
      if (!contexts.IsArray())
        return Fail(where, "security_contexts: expected an array of strings");
      for (int i = 1; i <= contexts.Size(); ++i) {
        const KUVOmxAny context = contexts[i];
        if (!context.IsString())
          return Fail(where, "security_contexts: expected an array of strings");
        out.securityContexts.emplace_back(context.StringView());
      }
    }
    return true;
  }

  // Reads one top-level array, calling the given FileReader method for each element with its path
  // and a new item of out. On failure the last item may stay half filled, so the caller has to
  // discard the whole list.
  template <class Item, class Read>
  bool Collection(const KUVOmxAny& document, const char* key, bool required, std::vector<Item>& out,
                  Read read) {
    KUVOmxAny array;
    if (document.MapGetValue(key, array) != S_OK) return required ? Fail(key, "required") : true;
    if (!array.IsArray()) return Fail(key, "expected an array");
    out.reserve(static_cast<std::size_t>(array.Size()));
    KUVOmxAny element;
    for (int i = 1; i <= array.Size(); ++i) {
      array.GetElement(i, element);
      // The path counts from 0 as JSON users expect, while the loop counts from 1: the element at
      // i = 1 is named "references[0]".
      const std::string where = std::string(key) + "[" + std::to_string(i - 1) + "]";
      // The item is created in place first and then filled through the reference that emplace_back
      // returns.
      if (!(this->*read)(element, where, out.emplace_back())) return false;
    }
    return true;
  }

private:
  std::string& error_;
};

}  // namespace

// Parses the text, checks and copies it into a StructureDescription, and hands that to Build. Any
// failure returns nullptr with error set, starting with the source name.
std::unique_ptr<const ProductStructure> ProductStructure::Load(std::string_view json,
                                                               std::string_view source,
                                                               std::string& error,
                                                               std::size_t maxOccurrences) {
  // The reader and Build write their message here without the source; fail() puts the source in
  // front once, on the way out.
  std::string problem;
  auto fail = [&]() -> std::unique_ptr<const ProductStructure> {
    error = std::string(source) + ": " + problem;
    return nullptr;
  };
  KUVOmxAny document;
  if (const HRESULT parsed = KUVOmxJson::parse(KUVOmxUTF8String(json), document); parsed != S_OK) {
    // The second scan runs only for a text refused for its syntax, so a good file pays nothing for
    // it. If it finds no fault to point at, the general message below is used.
    if (parsed == KUV_E_JSON_SYNTAX) {
      if (const auto fault = SyntaxScan(json).FirstFault()) {
        error = SyntaxError(json, source, *fault);
        return nullptr;
      }
    }
    problem = "not valid JSON";
    return fail();
  }
  FileReader reader(problem);
  StructureDescription description;
  if (!document.IsMap()) {
    reader.Fail("", "expected a JSON object");
    return fail();
  }
  if (!reader.OnlyMembers(document, "", {"index_date", "references", "instances", "roots"}))
    return fail();
  KUVOmxAny date;
  // An absent date is accepted and keeps the description's default; one that is present must be an
  // integer.
  if (document.MapGetValue("index_date", date) == S_OK &&
      date.GetInteger(description.indexDate) != S_OK) {
    // An integer that GetInteger refuses lies beyond the signed 64-bit range.
    const bool beyond = date.GetKind() == Kind::Integer;
    reader.Fail("index_date", beyond ? "the integer is out of range" : "expected an integer");
    return fail();
  }
  // The lists are read in this order whatever their order in the file, and the first failure ends
  // the reading. Only instances may be missing.
  if (!reader.Collection(document, "references", true, description.references,
                         &FileReader::Reference) ||
      !reader.Collection(document, "instances", false, description.instances,
                         &FileReader::Instance) ||
      !reader.Collection(document, "roots", true, description.roots, &FileReader::Root))
    return fail();
  // The description is moved from and must not be used after this call.
  auto structure = Build(std::move(description), problem, maxOccurrences);
  if (!structure) return fail();
  return structure;
}

}  // namespace refindex
