// KUVOmxJson::parse: simdjson validates (DOM API: it enforces the depth limit), then the DOM is
// copied into the platform's own compact document, so that views never point into the parser,
// which each thread reuses.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

// Error codes only: nothing may throw across the platform boundary.
#define SIMDJSON_EXCEPTIONS 0
#include <simdjson.h>

#include "KUVOmxJsonDetail.h"

using kuv_json_detail::Document;
using kuv_json_detail::Node;
using Kind = KUVOmxAny::Kind;
namespace dom = simdjson::dom;

static_assert(KUVOmxJson::kPadding >= simdjson::SIMDJSON_PADDING,
              "padded texts must satisfy the parser's padding");

namespace {

// A parser whose buffers grew beyond this after one large answer gives them back; below it, the
// thread keeps them, so that the next answer does not pay the first touch of fresh memory.
constexpr std::size_t kKeptParserCapacity = std::size_t{256} << 20;
constexpr std::size_t kLargestChunk = std::size_t{1} << 20;
constexpr std::size_t kSmallestChunk = 256;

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

// Copies a simdjson DOM into a Document, one container at a time: all its children are appended
// together, so they are contiguous. An explicit stack instead of recursion keeps the
// machine stack flat whatever the nesting.
class Converter {
public:
  explicit Converter(Document& document) : document_(document) {}

  // false when arrays and maps nest deeper than KUVOmxJson::kMaxDepth.
  bool Run(dom::element root) {
    document_.nodes.reserve(NodeBound(root));
    document_.nodes.emplace_back();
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
          Node& node = document_.nodes[child];
          node.key = document_.arena.Copy(member.key);
          node.keyLength = static_cast<std::uint32_t>(member.key.size());
          Fill(child, member.value, depth + 1);
        }
      }
      Node& node = document_.nodes[index];
      node.first = first;
      node.length = static_cast<std::uint32_t>(document_.nodes.size() - first);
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
    return static_cast<std::uint32_t>(document_.nodes.size() - 1);
  }

  void Fill(std::uint32_t index, dom::element element, std::size_t depth) {
    Node& node = document_.nodes[index];
    switch (element.type()) {
      case dom::element_type::ARRAY:
        node.kind = Kind::Array;
        pending_.push_back({element, index, depth});
        break;
      case dom::element_type::OBJECT:
        node.kind = Kind::Map;
        pending_.push_back({element, index, depth});
        break;
      case dom::element_type::INT64:
        node.kind = Kind::Integer;
        node.integer = element.get_int64().value_unsafe();
        break;
      case dom::element_type::UINT64: {
        // Only integers above the signed range come as unsigned.
        node.kind = Kind::Integer;
        node.unsignedInteger = element.get_uint64().value_unsafe();
        node.unsignedBig = node.unsignedInteger >
                           static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
        break;
      }
      case dom::element_type::DOUBLE:
        node.kind = Kind::Double;
        node.real = element.get_double().value_unsafe();
        break;
      case dom::element_type::STRING: {
        const std::string_view text = element.get_string().value_unsafe();
        node.kind = Kind::String;
        node.text = document_.arena.Copy(text);
        node.length = static_cast<std::uint32_t>(text.size());
        break;
      }
      case dom::element_type::BOOL:
        node.kind = Kind::Boolean;
        node.boolean = element.get_bool().value_unsafe();
        break;
      case dom::element_type::NULL_VALUE: node.kind = Kind::Null; break;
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

kuv_json_detail::StringArena::StringArena(std::size_t expected) noexcept
    : chunkSize_(std::clamp(expected, kSmallestChunk, kLargestChunk)) {}

const char* kuv_json_detail::StringArena::Copy(std::string_view text) {
  if (text.empty()) return "";
  if (text.size() > left_) {
    if (text.size() > chunkSize_ / 2) {
      // A long text gets a chunk of its own; the current chunk keeps its room for short ones.
      auto& chunk = chunks_.emplace_back(std::make_unique_for_overwrite<char[]>(text.size()));
      std::memcpy(chunk.get(), text.data(), text.size());
      return chunk.get();
    }
    cursor_ = chunks_.emplace_back(std::make_unique_for_overwrite<char[]>(chunkSize_)).get();
    left_ = chunkSize_;
  }
  char* copy = cursor_;
  std::memcpy(copy, text.data(), text.size());
  cursor_ += text.size();
  left_ -= text.size();
  return copy;
}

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
    dom::element root;
    const simdjson::error_code error =
        parser->parse(bytes.data(), bytes.size(), !inPlace).get(root);
    if (error == simdjson::MEMALLOC) {
      ReleaseLargeParser();
      return E_OUTOFMEMORY;
    }
    if (error != simdjson::SUCCESS) return KUV_E_JSON_SYNTAX;
    // The DOM holds its own copy of every string: the text is no longer needed.
    if (taken) taken->Free();

    auto document = std::make_shared<Document>(bytes.size());
    const bool shallowEnough = Converter(*document).Run(root);
    ReleaseLargeParser();
    if (!shallowEnough) return KUV_E_JSON_SYNTAX;
    value = KUVOmxAnyAccess::View(std::shared_ptr<void>(std::move(document)), 0);
    return S_OK;
  } catch (...) {
    // Only memory can run out here (simdjson reports errors as codes).
    ReleaseLargeParser();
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
