// KUVOmxJson::parse: simdjson validates (DOM API: it enforces the depth limit) into a DOM of its
// own, not the parser's, which each thread reuses; the DOM's structure is then converted into the
// platform's compact document, which takes over the DOM's string buffer instead of copying it.
#include <cassert>
#include <cstdlib>
#include <limits>
#include <utility>

// Error codes only: nothing may throw across the platform boundary.
#define SIMDJSON_EXCEPTIONS 0
#include <simdjson.h>

#include "KUVOmxJsonDetail.h"

using kuv_json_detail::Document;
using kuv_json_detail::Node;
using kuv_json_detail::Tag;
namespace dom = simdjson::dom;

static_assert(KUVOmxJson::kPadding >= simdjson::SIMDJSON_PADDING,
              "padded texts must satisfy the parser's padding");

namespace {

// A parser whose buffers grew beyond this after one large answer gives them back; below it, the
// thread keeps them, so that the next answer does not pay the first touch of fresh memory.
constexpr std::size_t kKeptParserCapacity = std::size_t{256} << 20;

thread_local std::unique_ptr<dom::parser> tParser;

dom::parser* ThreadParser() {
  if (!tParser) {
    auto parser = std::make_unique<dom::parser>();
    // simdjson counts the value inside the innermost container as a level (unless that
    // container is empty), so at 1024 it would refuse 1024 arrays around a number: give it
    // one level more and let Converter apply the exact limit. No capacity yet: the first
    // parse sizes it.
    if (parser->allocate(0, KUVOmxJson::kMaxDepth + 1) != simdjson::SUCCESS) return nullptr;
    tParser = std::move(parser);
  }
  return tParser.get();
}

void ReleaseLargeParser() noexcept {
  if (tParser && tParser->capacity() > kKeptParserCapacity) tParser.reset();
}

// Converts a simdjson DOM into a Document, one container at a time: all its children are appended
// together, so they are contiguous. An explicit stack instead of recursion keeps the
// machine stack flat whatever the nesting.
class Converter {
public:
  explicit Converter(Document& document) : document_(document) {}

  // false when arrays and maps nest deeper than KUVOmxJson::kMaxDepth.
  bool Run(dom::element root) {
    const std::size_t bound = NodeBound(root);
    document_.nodes.reserve(bound);
    document_.tags.reserve(bound);
    Append();
    Fill(0, root, 1);
    while (!pending_.empty()) {
      const auto [container, index, depth] = pending_.back();
      pending_.pop_back();
      if (depth > KUVOmxJson::kMaxDepth) return false;
      // The text is at most 4 GiB and every value takes at least one byte of it, so node
      // indices fit 32 bits.
      const auto first = static_cast<std::uint32_t>(document_.nodes.size());
      if (container.type() == dom::element_type::ARRAY) {
        // Named first: a range-for over value_unsafe() of a temporary would dangle.
        const dom::array array = container.get_array().value_unsafe();
        for (dom::element child : array) {
          Fill(Append(), child, depth + 1);
        }
      } else {
        const dom::object object = container.get_object().value_unsafe();
        for (dom::key_value_pair member : object) {
          const std::uint32_t child = Append();
          document_.nodes[child].key = member.key.data();
          assert(document_.nodes[child].Key() == member.key);
          Fill(child, member.value, depth + 1);
        }
      }
      document_.nodes[index].children = {
          first, static_cast<std::uint32_t>(document_.nodes.size() - first)};
    }
    return true;
  }

private:
  // An upper bound of the node count where simdjson tells it cheaply, else 1 (the vector grows).
  // Every value takes at least one slot of simdjson's tape, and an array knows how many slots
  // it spans; answers are mostly a map of a few members around large arrays. An exact bound
  // means one allocation whose unused tail pages are never touched.
  static std::size_t NodeBound(dom::element root) {
    if (root.is_array()) return root.get_array().value_unsafe().number_of_slots() + 1;
    std::size_t bound = 1;
    if (!root.is_object()) return bound;
    const dom::object object = root.get_object().value_unsafe();
    for (dom::key_value_pair member : object) {
      if (member.value.is_object()) return 1;
      bound += member.value.is_array()
                   ? member.value.get_array().value_unsafe().number_of_slots() + 1
                   : 1;
    }
    return bound;
  }

  std::uint32_t Append() {
    document_.nodes.emplace_back();
    document_.tags.push_back(Tag::Null);
    return static_cast<std::uint32_t>(document_.nodes.size() - 1);
  }

  void Fill(std::uint32_t index, dom::element element, std::size_t depth) {
    Node& node = document_.nodes[index];
    Tag& tag = document_.tags[index];
    switch (element.type()) {
      case dom::element_type::ARRAY:
        tag = Tag::Array;
        pending_.push_back({element, index, depth});
        break;
      case dom::element_type::OBJECT:
        tag = Tag::Map;
        pending_.push_back({element, index, depth});
        break;
      case dom::element_type::INT64:
        tag = Tag::Integer;
        node.integer = element.get_int64().value_unsafe();
        break;
      case dom::element_type::UINT64:
        // Only integers above the signed range come as unsigned.
        node.unsignedInteger = element.get_uint64().value_unsafe();
        tag = node.unsignedInteger >
                      static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                  ? Tag::UnsignedBig
                  : Tag::Integer;
        break;
      case dom::element_type::DOUBLE:
        tag = Tag::Double;
        node.real = element.get_double().value_unsafe();
        break;
      case dom::element_type::STRING: {
        const std::string_view text = element.get_string().value_unsafe();
        tag = Tag::String;
        node.text = text.data();
        assert(node.Text() == text);
        break;
      }
      case dom::element_type::BOOL:
        tag = Tag::Boolean;
        node.boolean = element.get_bool().value_unsafe();
        break;
      case dom::element_type::NULL_VALUE: break;
    }
  }

  struct Pending {
    dom::element container;
    std::uint32_t index;
    std::size_t depth;  // of the container: the root is at 1
  };

  Document& document_;
  std::vector<Pending> pending_;
};

}  // namespace

namespace {

// Frees a taken-over buffer when the parse no longer needs it (or on any way out).
struct TakenBuffer {
  char*& buffer;
  ~TakenBuffer() { Free(); }
  void Free() noexcept {
    std::free(buffer);
    buffer = nullptr;
  }
};

HRESULT Parse(const KUVOmxUTF8String& text, KUVOmxAny& value, TakenBuffer* taken) {
  try {
    dom::parser* parser = ThreadParser();
    if (!parser) return E_OUTOFMEMORY;
    const std::string_view bytes = text.view();
    // A padded text is read in place; any other is copied into the parser's padded buffer.
    const bool inPlace = text.IsPadded() && !bytes.empty();
    // Strings and keys are views into this DOM's string buffer, which the document takes over.
    dom::document parsed;
    dom::element root;
    const simdjson::error_code error =
        parser->parse_into_document(parsed, bytes.data(), bytes.size(), !inPlace).get(root);
    // The parser's scratch buffers are no longer needed: a large one goes before the conversion.
    ReleaseLargeParser();
    if (error == simdjson::MEMALLOC) return E_OUTOFMEMORY;
    if (error != simdjson::SUCCESS) return KUV_E_JSON_SYNTAX;
    // The DOM holds its own copy of every string: the text is no longer needed.
    if (taken) taken->Free();

    auto document = std::make_shared<Document>();
    if (!Converter(*document).Run(root)) return KUV_E_JSON_SYNTAX;
    // The DOM's tape goes with parsed; its strings stay with the document.
    document->strings = std::move(parsed.string_buf);
    value = KUVOmxAnyAccess::View(std::shared_ptr<void>(std::move(document)), 0);
    return S_OK;
  } catch (...) {
    // Only memory can run out here (simdjson reports errors as codes).
    return E_OUTOFMEMORY;
  }
}

}  // namespace

HRESULT KUVOmxJson::parse(const KUVOmxUTF8String& text, KUVOmxAny& value) {
  return Parse(text, value, nullptr);
}

HRESULT KUVOmxJson::parse(char*& buffer, long long length, KUVOmxAny& value) {
  TakenBuffer taken{buffer};
  return Parse(KUVOmxUTF8String(buffer, length, KUVOmxUTF8String::Padded{}), value, &taken);
}
