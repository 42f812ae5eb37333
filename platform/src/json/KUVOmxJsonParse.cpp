// KUVOmxJson::parse: simdjson validates (DOM API: it enforces the depth limit) into a DOM that
// each thread keeps beside its parser; the DOM's structure is then converted into the platform's
// compact document, which takes over the DOM's string buffer instead of copying it.
#include <algorithm>
#include <array>
#include <atomic>
#include <cassert>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string_view>
#include <utility>

// Error codes only: nothing may throw across the platform boundary.
#define SIMDJSON_EXCEPTIONS 0
#include <simdjson.h>

#include "KUVOmxJsonBuffers.h"
#include "KUVOmxJsonDetail.h"
#include "navindex/KUVAssert.h"

using kuv_json_detail::AdviseHugePages;
using kuv_json_detail::Buffer;
using kuv_json_detail::Document;
using kuv_json_detail::GiveBack;
using kuv_json_detail::Node;
using kuv_json_detail::Tag;
using kuv_json_detail::TakeBuffer;
namespace dom = simdjson::dom;

static_assert(KUVOmxJson::kPadding >= simdjson::SIMDJSON_PADDING,
              "padded texts must satisfy the parser's padding");

namespace {

// A tape word's payload: below the kind's byte.
constexpr std::uint64_t kPayload = 0x00FFFFFFFFFFFFFFu;

// The key or string at tape position at, as the views read it (kuv_json_detail::Prefixed): the
// word gives the offset in the string buffer of the string's 32-bit length, which its bytes
// follow, and a NUL them.
const char* StringAt(const std::uint64_t* tape, const char* strings, std::size_t at) noexcept {
  return strings + (tape[at] & kPayload) + sizeof(std::uint32_t);
}

// The sample document of the layout check, written on the stack: strings whose 32-bit length
// needs one and two bytes, at the edge between them; one with escapes (shorter once read) and
// one with a NUL inside (whose end is not where a NUL is); the empty key. Small, and apart from
// the parser's own buffers nothing is allocated for it: the check leaves the process's heap
// about as it found it. Longer strings are the tests' (tests/platform_json_layout_test.cpp).
class LayoutSample {
public:
  LayoutSample() noexcept {
    Raw("{");
    String("strings");
    Raw(":[");
    String("");
    for (const std::size_t length :
         {std::size_t{1}, std::size_t{255}, std::size_t{256}, std::size_t{4097}}) {
      Raw(",");
      Filled(length);
    }
    Raw(",");
    Escaped(R"("q\"b\\s\n\u00e9")", "q\"b\\s\n\xC3\xA9");
    Raw(",");
    Escaped(R"("x\u0000y")", std::string_view("x\0y", 3));
    Raw("],");
    String("");
    Raw(":");
    String("k");
    Raw("}");
    // The parser's padding.
    std::memset(text_.data() + size_, 0, text_.size() - size_);
  }

  std::string_view Text() const noexcept { return {text_.data(), size_}; }
  // What the document's keys and strings read as, in the order of the tape.
  std::size_t Count() const noexcept { return count_; }
  std::string_view Expected(std::size_t at) const noexcept { return expected_[at]; }

private:
  void Raw(std::string_view raw) noexcept {
    std::memcpy(text_.data() + size_, raw.data(), raw.size());
    size_ += raw.size();
  }
  // A string without escapes, read as written.
  void String(std::string_view text) noexcept {
    Raw("\"");
    const char* const first = text_.data() + size_;
    Raw(text);
    Raw("\"");
    Expect({first, text.size()});
  }
  // length bytes that tell a misplaced start or end from the right one.
  void Filled(std::size_t length) noexcept {
    Raw("\"");
    char* const first = text_.data() + size_;
    std::memset(first, 'x', length);
    first[0] = 'a';
    first[length - 1] = 'z';
    size_ += length;
    Raw("\"");
    Expect({first, length});
  }
  void Escaped(std::string_view json, std::string_view read) noexcept {
    Raw(json);
    Expect(read);
  }
  void Expect(std::string_view string) noexcept { expected_[count_++] = string; }

  // Room for the text above (4,673 bytes) and the padding.
  std::array<char, 4800 + simdjson::SIMDJSON_PADDING> text_;
  std::size_t size_ = 0;
  std::array<std::string_view, 10> expected_;
  std::size_t count_ = 0;
};

enum class Layout : std::uint8_t { Unchecked, Holds, Differs };

// Parses the sample with a parser of its own and reads every key and string as the views do.
// Unchecked when memory ran out.
Layout CheckStringLayout() noexcept {
  const LayoutSample sample;
  dom::parser parser;
  dom::document parsed;
  dom::element root;
  const std::string_view text = sample.Text();
  const simdjson::error_code error =
      parser.parse_into_document(parsed, text.data(), text.size(), false).get(root);
  if (error == simdjson::MEMALLOC) return Layout::Unchecked;
  if (error != simdjson::SUCCESS) return Layout::Differs;
  const std::uint64_t* const tape = parsed.tape.get();
  const char* const strings = reinterpret_cast<const char*>(parsed.string_buf.get());
  const std::size_t words = static_cast<std::size_t>(tape[0] & kPayload);
  std::size_t next = 0;
  for (std::size_t at = 1; at + 1 < words; ++at) {
    if (static_cast<char>(tape[at] >> 56) != '"') continue;
    const char* const string = StringAt(tape, strings, at);
    const std::string_view read = kuv_json_detail::Prefixed(string);
    if (next == sample.Count() || read != sample.Expected(next) || string[read.size()] != '\0') {
      return Layout::Differs;
    }
    ++next;
  }
  return next == sample.Count() ? Layout::Holds : Layout::Differs;
}

std::atomic<Layout> gLayout{Layout::Unchecked};

// The layout check's outcome, checked on first need (again after running out of memory); the
// assertion hook is told once when the layout differs.
Layout StringLayout() noexcept {
  Layout layout = gLayout.load(std::memory_order_acquire);
  if (layout != Layout::Unchecked) return layout;
  layout = CheckStringLayout();
  if (layout == Layout::Unchecked) return layout;
  Layout unchecked = Layout::Unchecked;
  if (gLayout.compare_exchange_strong(unchecked, layout, std::memory_order_acq_rel) &&
      layout == Layout::Differs) {
    __OmyAssertionFailed("platform/src/json/KUVOmxJsonParse", __LINE__,
                         "the JSON parser does not write strings as the views read them");
  }
  return layout;
}

// Each thread keeps its parser and the DOM it parses into: the DOM's tape stays with the thread,
// its string buffer goes with each parsed document (and comes back from the pool). What their
// parses touched is counted against the memory all threads may keep (KeptMemoryLimit), so that
// the next answer of about the same size fills memory already touched instead of faulting fresh
// pages in; a thread whose parse touched more than that limit allows lets its parser go after it.
struct ThreadParsing {
  dom::parser parser;
  dom::document parsed;
  std::size_t stringBytes = 0;  // of parsed.string_buf
  std::size_t counted = 0;      // of the kept memory, for the parser and the tape
  bool tapeGivenBack = false;   // lazily, since the last answer that used much of it
  ThreadParsing() = default;
  ThreadParsing(const ThreadParsing&) = delete;
  ThreadParsing& operator=(const ThreadParsing&) = delete;
  ~ThreadParsing() { kuv_json_detail::Forget(counted); }
};
thread_local std::unique_ptr<ThreadParsing> tParsing;

// What the last parse touched of the parser and the tape: 4 bytes of structural marks per mark
// and a word of tape per value (two for a number). Their capacity (12 bytes per byte of text) is
// only reserved: pages never touched take no memory. Answers of the index service touch about
// two thirds of a byte per byte of text.
std::size_t TouchedBytes(const ThreadParsing& thread) noexcept {
  const std::size_t marks = thread.parser.implementation
                                ? std::size_t{thread.parser.implementation->n_structural_indexes}
                                : 0;
  const std::size_t words =
      thread.parsed.tape ? static_cast<std::size_t>(thread.parsed.tape[0] & kPayload) : 0;
  return marks * sizeof(std::uint32_t) + words * sizeof(std::uint64_t);
}

ThreadParsing* ThreadParser() {
  if (!tParsing) {
    auto parsing = std::make_unique<ThreadParsing>();
    // simdjson counts the value inside the innermost container as a level (unless that
    // container is empty), so at 1024 it would refuse 1024 arrays around a number: give it
    // one level more and let Converter apply the exact limit. No capacity yet: the first
    // parse sizes it.
    if (parsing->parser.allocate(0, KUVOmxJson::kMaxDepth + 1) != simdjson::SUCCESS) return nullptr;
    tParsing = std::move(parsing);
  }
  return tParsing.get();
}

// After a parse of length bytes: a parser whose parses touched more than the thread may keep
// goes. A tape much larger than the answer is given back lazily, so that memory short elsewhere
// can take its pages while the next large answer, if they are still there, fills them without
// faulting.
void AfterParse(ThreadParsing& thread, std::size_t length) noexcept {
  const std::size_t touched = TouchedBytes(thread);
  if (touched > thread.counted) {
    if (!kuv_json_detail::MayKeep(touched - thread.counted)) {
      tParsing.reset();
      return;
    }
    thread.counted = touched;
  }
  // Once per idle spell: the pages of an unused tape stay lazily freed until an answer uses them.
  const bool small = length < thread.parsed.capacity() / 8;
  if (small && !thread.tapeGivenBack) {
    kuv_json_detail::GiveBackLazily(thread.parsed.tape.get(),
                                    thread.parsed.capacity() * sizeof(std::uint64_t));
  }
  thread.tapeGivenBack = small;
}

// The string buffer a DOM of this capacity needs, with room to spare: simdjson sizes its own at
// five thirds of the capacity plus its padding.
std::size_t StringBytes(std::size_t capacity) noexcept {
  return 2 * capacity + simdjson::SIMDJSON_PADDING + 64;
}

// Makes the DOM ready for a text of length bytes: a tape of its capacity (kept from answer to
// answer) and a string buffer from the pool, whose size is known so that it can go back. The
// string buffer is sized for this text, not for the tape's capacity, which a large answer before
// it may have left far larger: the parser writes a text's strings within five thirds of its
// length. false when memory runs out.
bool Prepare(dom::document& parsed, std::size_t length, std::size_t& stringBytes) {
  // The parser sizes a DOM of less than its minimal capacity itself: it gets that at least.
  const std::size_t capacity = std::max(length, dom::MINIMAL_DOCUMENT_CAPACITY);
  if (parsed.capacity() < capacity) {
    if (parsed.allocate(capacity) != simdjson::SUCCESS) return false;
    // Its own string buffer is replaced by one of known size before a byte of it is touched.
    parsed.string_buf.reset();
    stringBytes = 0;
    AdviseHugePages(parsed.tape.get(), capacity * sizeof(std::uint64_t));
  }
  const std::size_t needed = StringBytes(capacity);
  if (parsed.string_buf && stringBytes < needed) {
    GiveBack({parsed.string_buf.release(), stringBytes});
    stringBytes = 0;
  }
  if (!parsed.string_buf) {
    const Buffer strings = TakeBuffer(needed);
    parsed.string_buf.reset(strings.data);
    stringBytes = strings.bytes;
  }
  return true;
}

// Converts a simdjson DOM into a Document in one pass over its tape, in the tape's order: a
// container's children get their run of nodes when the container is met (the tape tells how many
// it has), so they are contiguous, and they are filled as the tape goes on. An explicit stack
// instead of recursion keeps the machine stack flat whatever the nesting. It reads the tape
// (simdjson's documented layout: one 64-bit word per value, the kind in the top byte; a
// container's word gives the index after its end and, above it, its saturated count of children;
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
    const Buffer nodes = TakeBuffer(words * sizeof(Node));
    document_.nodes = reinterpret_cast<Node*>(nodes.data);
    document_.nodeBytes = nodes.bytes;
    const Buffer tags = TakeBuffer(words * sizeof(Tag));
    document_.tags = reinterpret_cast<Tag*>(tags.data);
    document_.tagBytes = tags.bytes;
    document_.count = 1;
    document_.nodes[0].key = nullptr;
    std::size_t at = 1;
    // The container being filled is held here, the ones around it on open_: a child costs a
    // step over locals, not a round trip through the stack's memory.
    Open current{};
    switch (Fill(0, at, 1, current)) {
      case Filled::TooDeep:
        return false;
      case Filled::Value:
        return true;
      case Filled::Container:
        break;
    }
    for (;;) {
      if (current.next == current.end) {
        ++at;  // the container's end word
        if (open_.empty()) return true;
        current = open_.back();
        open_.pop_back();
        continue;
      }
      const std::uint32_t child = current.next++;
      if (current.map) {
        document_.nodes[child].key = String(at);
        ++at;
      } else {
        document_.nodes[child].key = nullptr;
      }
      Open inner{};
      switch (Fill(child, at, current.depth + 1, inner)) {
        case Filled::TooDeep:
          return false;
        case Filled::Value:
          break;
        case Filled::Container:
          open_.push_back(current);
          current = inner;
          break;
      }
    }
  }

private:
  static constexpr std::uint32_t kSaturatedCount = 0xFFFFFF;

  // A container whose children are being filled: nodes next to end - 1.
  struct Open {
    std::uint32_t next;
    std::uint32_t end;
    std::size_t depth;  // of the container
    bool map;
  };

  enum class Filled { Value, Container, TooDeep };

  static char Type(std::uint64_t word) noexcept { return static_cast<char>(word >> 56); }
  char TypeAt(std::size_t at) const noexcept { return Type(tape_[at]); }
  const char* String(std::size_t at) const noexcept {
    // The layout is checked before the first parse; each string's end again in debug builds.
    const char* text = StringAt(tape_, strings_, at);
    assert(TypeAt(at) == '"' && text[kuv_json_detail::Prefixed(text).size()] == '\0');
    return text;
  }

  // The position after the value at tape position at.
  std::size_t After(std::size_t at) const noexcept {
    switch (TypeAt(at)) {
      case '[':
      case '{':
        return static_cast<std::uint32_t>(tape_[at]);
      case 'l':
      case 'u':
      case 'd':
        return at + 2;
      default:
        return at + 1;
    }
  }

  // The children of the container at tape position at; counted on the tape when the count
  // the container's word gives is saturated.
  std::uint32_t Children(std::size_t at, bool map) const noexcept {
    const auto count = static_cast<std::uint32_t>((tape_[at] >> 32) & kSaturatedCount);
    if (count < kSaturatedCount) return count;
    std::uint32_t counted = 0;
    const std::size_t end = static_cast<std::uint32_t>(tape_[at]) - 1;
    for (std::size_t child = at + 1; child < end; ++counted) child = After(child + (map ? 1 : 0));
    return counted;
  }

  // Fills node index from the value at tape position at and moves at past it, or into it for a
  // container, whose children it gives in opened (depth is the value's: the root is at 1).
  Filled Fill(std::uint32_t index, std::size_t& at, std::size_t depth, Open& opened) {
    Node& node = document_.nodes[index];
    Tag& tag = document_.tags[index];
    const std::uint64_t word = tape_[at];
    switch (Type(word)) {
      case '[':
      case '{': {
        if (depth > KUVOmxJson::kMaxDepth) return Filled::TooDeep;
        const bool map = Type(word) == '{';
        tag = map ? Tag::Map : Tag::Array;
        const std::uint32_t count = Children(at, map);
        // The text is at most 4 GiB and every value takes at least one byte of it, so node
        // indices fit 32 bits; every node has a word of its own on the tape, so the storage is
        // never exceeded.
        const std::uint32_t first = document_.count;
        assert(first + std::size_t{count} <= words_);
        document_.count += count;
        node.children = {first, count};
        opened = {first, first + count, depth, map};
        at += 1;
        return Filled::Container;
      }
      case 'l':
        tag = Tag::Integer;
        std::memcpy(&node.integer, &tape_[at + 1], sizeof node.integer);
        at += 2;
        return Filled::Value;
      case 'u':
        // Only integers above the signed range come as unsigned.
        std::memcpy(&node.unsignedInteger, &tape_[at + 1], sizeof node.unsignedInteger);
        tag = node.unsignedInteger >
                      static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                  ? Tag::UnsignedBig
                  : Tag::Integer;
        at += 2;
        return Filled::Value;
      case 'd':
        tag = Tag::Double;
        std::memcpy(&node.real, &tape_[at + 1], sizeof node.real);
        at += 2;
        return Filled::Value;
      case '"':
        tag = Tag::String;
        node.text = String(at);
        at += 1;
        return Filled::Value;
      case 't':
      case 'f':
        tag = Tag::Boolean;
        node.boolean = Type(word) == 't';
        at += 1;
        return Filled::Value;
      default:  // 'n'
        tag = Tag::Null;
        at += 1;
        return Filled::Value;
    }
  }

  Document& document_;
  const std::uint64_t* tape_;
  const char* strings_;
  std::size_t words_ = 0;
  std::vector<Open> open_;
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

// Parse once the layout is known to hold. A function of its own: the check before it must not
// change how the compiler lays out the conversion's loop.
[[gnu::noinline]] HRESULT ParseLaidOut(const KUVOmxUTF8String& text, KUVOmxAny& value,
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
    ThreadParsing* thread = ThreadParser();
    if (!thread) return E_OUTOFMEMORY;
    const std::string_view bytes = text.view();
    // A padded text is read in place; any other is copied into the parser's padded buffer.
    const bool inPlace = text.IsPadded() && !bytes.empty();
    // Strings and keys are views into the DOM's string buffer, which the document takes over.
    dom::document& parsed = thread->parsed;
    std::size_t& stringBytes = thread->stringBytes;
    if (!Prepare(parsed, bytes.size(), stringBytes)) return E_OUTOFMEMORY;
    const std::uint8_t* const prepared = parsed.string_buf.get();
    dom::element root;
    const simdjson::error_code error =
        thread->parser.parse_into_document(parsed, bytes.data(), bytes.size(), !inPlace).get(root);
    if (error != simdjson::SUCCESS) {
      // What the parse touched counts as well (or the parser goes).
      AfterParse(*thread, bytes.size());
      return error == simdjson::MEMALLOC ? E_OUTOFMEMORY : KUV_E_JSON_SYNTAX;
    }
    // The DOM holds its own copy of every string: the text is no longer needed.
    done();

    auto document = std::make_shared<Document>();
    Converter converter(*document, parsed);
    // The strings go with the document, whatever happens next; a buffer the parser allocated
    // itself after all is of a size unknown here, and not kept for reuse.
    const bool ours = parsed.string_buf.get() == prepared;
    document->strings = parsed.string_buf.release();
    document->stringBytes = ours ? stringBytes : 0;
    stringBytes = 0;
    const bool converted = converter.Run();
    // The parser's scratch buffers, kept by the thread within the limit, go after a larger answer.
    AfterParse(*thread, bytes.size());
    if (!converted) return KUV_E_JSON_SYNTAX;
    value = KUVOmxAnyAccess::View(std::shared_ptr<void>(std::move(document)), 0);
    return S_OK;
  } catch (...) {
    // Only memory can run out here (simdjson reports errors as codes).
    return E_OUTOFMEMORY;
  }
}

}  // namespace

HRESULT kuv_json_detail::Parse(const KUVOmxUTF8String& text, KUVOmxAny& value,
                               const std::function<void()>& textDone) {
  if (gLayout.load(std::memory_order_acquire) != Layout::Holds) {
    const Layout layout = StringLayout();
    if (layout != Layout::Holds) {
      if (textDone) textDone();
      return layout == Layout::Differs ? E_UNEXPECTED : E_OUTOFMEMORY;
    }
  }
  return ParseLaidOut(text, value, textDone);
}

#define KUV_JSON_TEXT_OF(version) #version
#define KUV_JSON_VERSION_TEXT(version) KUV_JSON_TEXT_OF(version)

std::string_view kuv_json_detail::ParserVersion() noexcept {
  return KUV_JSON_VERSION_TEXT(SIMDJSON_VERSION);
}

bool kuv_json_detail::StringLayoutHolds() noexcept {
  return StringLayout() == Layout::Holds;
}

HRESULT KUVOmxJson::parse(const KUVOmxUTF8String& text, KUVOmxAny& value) {
  return kuv_json_detail::Parse(text, value, {});
}

HRESULT KUVOmxJson::parse(char*& buffer, long long length, KUVOmxAny& value) {
  TakenBuffer taken{buffer};
  return kuv_json_detail::Parse(KUVOmxUTF8String(buffer, length, KUVOmxUTF8String::Padded{}), value,
                                [&taken] { taken.Free(); });
}
