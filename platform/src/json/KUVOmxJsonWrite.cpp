// The JSON writer: one pass appending into one string, valid JSON whatever the content.
#include <array>
#include <charconv>
#include <cmath>

#include "../KUVUtf8.h"
#include "KUVOmxJsonDetail.h"

using kuv_json_detail::Document;
using Kind = KUVOmxAny::Kind;

namespace {

// Bytes copied as they are: printable ASCII other than the quote and the backslash.
constexpr std::array<bool, 256> kPlain = [] {
  std::array<bool, 256> plain{};
  for (int c = 0x20; c < 0x80; ++c) plain[static_cast<std::size_t>(c)] = c != '"' && c != '\\';
  return plain;
}();

void AppendEscape(std::string& out, unsigned char c) {
  switch (c) {
    case '"':
      out += "\\\"";
      return;
    case '\\':
      out += "\\\\";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    default:
      break;
  }
  constexpr char kHex[] = "0123456789abcdef";
  const char escape[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
  out.append(escape, sizeof escape);
}

void AppendString(std::string& out, std::string_view text) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  out.push_back('"');
  std::size_t copied = 0;  // bytes before this one are already in out
  std::size_t i = 0;
  while (i < size) {
    const unsigned char c = bytes[i];
    if (kPlain[c]) {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      if (const std::size_t length = kuv_utf8::ValidSequenceLength(text, i)) {
        i += length;
        continue;
      }
    }
    out.append(text.data() + copied, i - copied);
    if (c < 0x80) {
      AppendEscape(out, c);
    } else {
      out += "\xEF\xBF\xBD";  // U+FFFD for each byte that is not part of well-formed UTF-8
    }
    copied = ++i;
  }
  out.append(text.data() + copied, size - copied);
  out.push_back('"');
}

template <class Number>
void AppendInteger(std::string& out, Number number) {
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
  out.append(buffer, result.ptr);
}

void AppendDouble(std::string& out, double number) {
  if (!std::isfinite(number)) {
    out += "null";  // JSON has no NaN or infinity
    return;
  }
  // The shortest form that reads back to the same double. From 2^63 on, that form may be a long
  // run of digits that a reader takes for an integer too large to hold: write those with an
  // exponent.
  char buffer[32];
  const auto result =
      std::fabs(number) < 0x1p63
          ? std::to_chars(buffer, buffer + sizeof buffer, number)
          : std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::scientific);
  out.append(buffer, result.ptr);
}

class Writer {
public:
  explicit Writer(std::string& out) : out_(out) {}

  void Value(const KUVOmxAny& value) {
    if (const Document* document = KUVOmxAnyAccess::ParsedDocument(value)) {
      Parsed(*document, KUVOmxAnyAccess::ParsedIndex(value));
      return;
    }
    switch (value.GetKind()) {
      case Kind::Null:
        out_ += "null";
        return;
      case Kind::Boolean: {
        bool boolean = false;
        value.GetBoolean(boolean);
        out_ += boolean ? "true" : "false";
        return;
      }
      case Kind::Integer: {
        std::int64_t integer = 0;
        if (SUCCEEDED(value.GetInteger(integer))) {
          AppendInteger(out_, integer);
        } else {
          AppendInteger(out_, KUVOmxAnyAccess::Unsigned(value));
        }
        return;
      }
      case Kind::Double: {
        double real = 0;
        value.GetDouble(real);
        AppendDouble(out_, real);
        return;
      }
      case Kind::String:
        AppendString(out_, value.StringView());
        return;
      case Kind::Array:
      case Kind::Map:
        Owned(value);
        return;
    }
  }

private:
  // A container built by the program (possibly holding views into documents).
  void Owned(const KUVOmxAny& container) {
    if (const auto* array = KUVOmxAnyAccess::OwnedArray(container)) {
      out_.push_back('[');
      for (const KUVOmxAny& item : array->items) {
        if (&item != array->items.data()) out_.push_back(',');
        Value(item);
      }
      out_.push_back(']');
    } else if (const auto* map = KUVOmxAnyAccess::OwnedMap(container)) {
      out_.push_back('{');
      for (const auto& member : map->members) {
        if (&member != map->members.data()) out_.push_back(',');
        AppendString(out_, member.key);
        out_.push_back(':');
        Value(member.value);
      }
      out_.push_back('}');
    } else {
      out_ += container.IsArray() ? "[]" : "{}";
    }
  }

  // A value of a parsed document; its nesting is bounded by the parser's depth limit.
  void Parsed(const Document& document, std::uint32_t at) {
    switch (document.Type(at)) {
      case 'n':
        out_ += "null";
        return;
      case 't':
        out_ += "true";
        return;
      case 'f':
        out_ += "false";
        return;
      case 'l':
        AppendInteger(out_, document.NumberAt<std::int64_t>(at));
        return;
      case 'u':
        AppendInteger(out_, document.NumberAt<std::uint64_t>(at));
        return;
      case 'd':
        AppendDouble(out_, document.NumberAt<double>(at));
        return;
      case '"':
        AppendString(out_, document.Text(at));
        return;
      default:
        break;
    }
    const bool map = document.Type(at) == '{';
    out_.push_back(map ? '{' : '[');
    const std::uint32_t end = document.End(at);
    for (std::uint32_t child = at + 1; child < end; child = document.After(child)) {
      if (child != at + 1) out_.push_back(',');
      if (map) {
        AppendString(out_, document.Text(child));
        out_.push_back(':');
        ++child;
      }
      Parsed(document, child);
    }
    out_.push_back(map ? '}' : ']');
  }

  std::string& out_;
};

}  // namespace

std::string KUVOmxJson::ToString(const KUVOmxAny& value) {
  std::string out;
  Writer(out).Value(value);
  return out;
}

// Here rather than with the value's other members: the writer reads values, values do not call it.
KUVUnicodeString KUVOmxAny::ToString() const {
  return KUVUnicodeString(KUVOmxJson::ToString(*this));
}
