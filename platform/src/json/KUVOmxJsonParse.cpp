// KUVOmxJson::parse: simdjson validates (DOM API: it enforces the depth limit) into a DOM of its
// own, not the parser's, which each thread reuses; the DOM's structure is then converted into the
// platform's compact document, which takes over the DOM's string buffer instead of copying it.
#include <cassert>
#include <cstdlib>
#include <cstring>

#include <sys/mman.h>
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

// Large buffers filled front to back ask for huge pages, so that filling them does not fault
// once every 4 KiB.
void AdviseHugePages(const void* start, std::size_t bytes) noexcept {
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  const auto first = (reinterpret_cast<std::uintptr_t>(start) + kHuge - 1) & ~(kHuge - 1);
  const auto last = (reinterpret_cast<std::uintptr_t>(start) + bytes) & ~(kHuge - 1);
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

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
// together, so they are contiguous. An explicit stack instead of recursion keeps the machine stack
// flat whatever the nesting. It reads the DOM's tape (simdjson's documented layout: one 64-bit
// word per value, the kind in the top byte; a container's word gives the index after its end;
// numbers take a second word; strings give their offset in the string buffer) rather than going
// through element accessors, which check the kind again at every step.
class Converter {
public:
  Converter(Document& document, const dom::document& parsed)
      : document_(document),
        tape_(parsed.tape.get()),
        strings_(reinterpret_cast<const char*>(parsed.string_buf.get())) {}

  // false when arrays and maps nest deeper than KUVOmxJson::kMaxDepth.
  bool Run() {
    // The root word gives the length of the tape. Every node has a word of its own (keys and
    // container ends have theirs too), so this bounds the node count: one allocation, whose
    // unused tail pages are never touched.
    const std::size_t words = static_cast<std::size_t>(tape_[0] & kPayload);
    words_ = words;
    document_.nodes.reset(static_cast<Node*>(::operator new(words * sizeof(Node))));
    document_.tags.reset(static_cast<Tag*>(::operator new(words * sizeof(Tag))));
    AdviseHugePages(document_.nodes.get(), words * sizeof(Node));
    AdviseHugePages(document_.tags.get(), words * sizeof(Tag));
    Append();
    Fill(0, 1, 1);
    while (!pending_.empty()) {
      const auto [position, index, depth] = pending_.back();
      pending_.pop_back();
      if (depth > KUVOmxJson::kMaxDepth) return false;
      // The text is at most 4 GiB and every value takes at least one byte of it, so node
      // indices fit 32 bits.
      const std::uint32_t first = document_.count;
      const bool map = TypeAt(position) == '{';
      // The container's last word is its end.
      const std::size_t end = static_cast<std::uint32_t>(tape_[position]) - 1;
      for (std::size_t at = position + 1; at < end;) {
        const std::uint32_t child = Append();
        if (map) {
          document_.nodes[child].key = String(at);
          ++at;
        }
        at = Fill(child, at, depth + 1);
      }
      document_.nodes[index].children = {first, document_.count - first};
    }
    return true;
  }

private:
  static constexpr std::uint64_t kPayload = 0x00FFFFFFFFFFFFFFu;

  static char Type(std::uint64_t word) noexcept { return static_cast<char>(word >> 56); }
  char TypeAt(std::size_t at) const noexcept { return Type(tape_[at]); }
  const char* String(std::size_t at) const noexcept {
    // The string buffer holds each string's 32-bit length before its bytes and a NUL after them.
    const char* text = strings_ + (tape_[at] & kPayload) + sizeof(std::uint32_t);
    assert(TypeAt(at) == '"' && text[kuv_json_detail::Prefixed(text).size()] == '\0');
    return text;
  }

  std::uint32_t Append() {
    // Every node has a word of its own on the tape, so the storage is never exceeded.
    assert(document_.count < words_);
    const std::uint32_t index = document_.count++;
    document_.nodes[index].key = nullptr;
    return index;
  }

  // Fills node index from the value at tape position at; gives the position after the value.
  std::size_t Fill(std::uint32_t index, std::size_t at, std::size_t depth) {
    Node& node = document_.nodes[index];
    Tag& tag = document_.tags[index];
    const std::uint64_t word = tape_[at];
    switch (Type(word)) {
      case '[':
        tag = Tag::Array;
        pending_.push_back({at, index, depth});
        return static_cast<std::uint32_t>(word);
      case '{':
        tag = Tag::Map;
        pending_.push_back({at, index, depth});
        return static_cast<std::uint32_t>(word);
      case 'l':
        tag = Tag::Integer;
        std::memcpy(&node.integer, &tape_[at + 1], sizeof node.integer);
        return at + 2;
      case 'u':
        // Only integers above the signed range come as unsigned.
        std::memcpy(&node.unsignedInteger, &tape_[at + 1], sizeof node.unsignedInteger);
        tag = node.unsignedInteger >
                      static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                  ? Tag::UnsignedBig
                  : Tag::Integer;
        return at + 2;
      case 'd':
        tag = Tag::Double;
        std::memcpy(&node.real, &tape_[at + 1], sizeof node.real);
        return at + 2;
      case '"':
        tag = Tag::String;
        node.text = String(at);
        return at + 1;
      case 't':
      case 'f':
        tag = Tag::Boolean;
        node.boolean = Type(word) == 't';
        return at + 1;
      default:  // 'n'
        tag = Tag::Null;
        return at + 1;
    }
  }

  struct Pending {
    std::size_t position;  // of the container's word on the tape
    std::uint32_t index;
    std::size_t depth;  // of the container: the root is at 1
  };

  Document& document_;
  const std::uint64_t* tape_;
  const char* strings_;
  std::size_t words_ = 0;
  std::vector<Pending> pending_;
};

}  // namespace

namespace {

// Frees a taken-over buffer.
struct TakenBuffer {
  char*& buffer;
  ~TakenBuffer() { Free(); }
  void Free() noexcept {
    std::free(buffer);
    buffer = nullptr;
  }
};

}  // namespace

HRESULT kuv_json_detail::Parse(const KUVOmxUTF8String& text, KUVOmxAny& value,
                               const std::function<void()>& textDone) {
  // The text goes as soon as the parser no longer needs it, and on every way out.
  struct Done {
    const std::function<void()>& call;
    bool called = false;
    void operator()() {
      if (!called && call) call();
      called = true;
    }
    ~Done() { (*this)(); }
  } done{textDone};
  try {
    dom::parser* parser = ThreadParser();
    if (!parser) return E_OUTOFMEMORY;
    const std::string_view bytes = text.view();
    // A padded text is read in place; any other is copied into the parser's padded buffer.
    const bool inPlace = text.IsPadded() && !bytes.empty();
    // Strings and keys are views into this DOM's string buffer, which the document takes over.
    dom::document parsed;
    constexpr std::size_t kLarge = std::size_t{16} << 20;
    if (bytes.size() >= kLarge) {
      if (parsed.allocate(bytes.size()) != simdjson::SUCCESS) return E_OUTOFMEMORY;
      AdviseHugePages(parsed.tape.get(), bytes.size() * sizeof(std::uint64_t));
      AdviseHugePages(parsed.string_buf.get(), bytes.size() / 3 * 5);
    }
    dom::element root;
    const simdjson::error_code error =
        parser->parse_into_document(parsed, bytes.data(), bytes.size(), !inPlace).get(root);
    // The parser's scratch buffers are no longer needed: a large one goes before the conversion.
    ReleaseLargeParser();
    if (error == simdjson::MEMALLOC) return E_OUTOFMEMORY;
    if (error != simdjson::SUCCESS) return KUV_E_JSON_SYNTAX;
    // The DOM holds its own copy of every string: the text is no longer needed.
    done();

    auto document = std::make_shared<Document>();
    if (!Converter(*document, parsed).Run()) return KUV_E_JSON_SYNTAX;
    // The DOM's tape goes with parsed; its strings stay with the document.
    document->strings = std::move(parsed.string_buf);
    value = KUVOmxAnyAccess::View(std::shared_ptr<void>(std::move(document)), 0);
    return S_OK;
  } catch (...) {
    // Only memory can run out here (simdjson reports errors as codes).
    return E_OUTOFMEMORY;
  }
}

HRESULT KUVOmxJson::parse(const KUVOmxUTF8String& text, KUVOmxAny& value) {
  return kuv_json_detail::Parse(text, value, {});
}

HRESULT KUVOmxJson::parse(char*& buffer, long long length, KUVOmxAny& value) {
  TakenBuffer taken{buffer};
  return kuv_json_detail::Parse(KUVOmxUTF8String(buffer, length, KUVOmxUTF8String::Padded{}),
                                value, [&taken] { taken.Free(); });
}
