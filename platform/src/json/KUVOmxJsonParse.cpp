// KUVOmxJson::parse: simdjson validates (DOM API: it enforces the depth limit) into a DOM whose
// tape and string buffer come from the JSON layer's pool; the platform's document takes both over
// and is read in place, with no conversion.
#include <algorithm>
#include <array>
#include <atomic>
#include <cassert>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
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
using kuv_json_detail::TakeBuffer;
namespace dom = simdjson::dom;

static_assert(KUVOmxJson::kPadding >= simdjson::SIMDJSON_PADDING,
              "padded texts must satisfy the parser's padding");

namespace {

using kuv_json_detail::kPayload;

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

// Each thread keeps its parser; the DOM it parses into gets a tape and a string buffer from the
// pool for each text, which go with the parsed document (and back to the pool with it). What the
// parser's last parse touched is counted against the memory all threads may keep
// (KeptMemoryLimit), so that the next answer of about the same size fills memory already touched
// instead of faulting fresh pages in; a thread whose parse touched more than that limit allows
// lets its parser go after it.
struct ThreadParsing {
  dom::parser parser;
  dom::document parsed;
  std::size_t tapeBytes = 0;    // of parsed.tape
  std::size_t stringBytes = 0;  // of parsed.string_buf
  std::size_t counted = 0;      // of the kept memory, for the parser
  ThreadParsing() = default;
  ThreadParsing(const ThreadParsing&) = delete;
  ThreadParsing& operator=(const ThreadParsing&) = delete;
  ~ThreadParsing() {
    GiveBackBuffers();
    kuv_json_detail::Forget(counted);
  }
  // The DOM's buffers, when no document took them.
  void GiveBackBuffers() noexcept {
    GiveBack({reinterpret_cast<std::uint8_t*>(parsed.tape.release()), tapeBytes});
    GiveBack({parsed.string_buf.release(), stringBytes});
    tapeBytes = 0;
    stringBytes = 0;
  }
};
thread_local std::unique_ptr<ThreadParsing> tParsing;

// What the last parse touched of the parser: 4 bytes of structural marks per mark. Its capacity
// (4 bytes per byte of text) is only reserved: pages never touched take no memory.
std::size_t TouchedBytes(const ThreadParsing& thread) noexcept {
  const std::size_t marks = thread.parser.implementation
                                ? std::size_t{thread.parser.implementation->n_structural_indexes}
                                : 0;
  return marks * sizeof(std::uint32_t);
}

// The parser's depth limit: simdjson counts the value inside the innermost container as a level
// (unless that container is empty), so at KUVOmxJson::kMaxDepth it refuses kMaxDepth arrays
// around a number, which are within the limit. Such texts are parsed again with one level more
// and their depth counted on the tape (ParseDeep): rare, and no cost to other texts.
constexpr std::size_t kParserDepth = KUVOmxJson::kMaxDepth;

ThreadParsing* ThreadParser() {
  if (!tParsing) {
    auto parsing = std::make_unique<ThreadParsing>();
    // No capacity yet: the first parse sizes it.
    if (parsing->parser.allocate(0, kParserDepth) != simdjson::SUCCESS) return nullptr;
    tParsing = std::move(parsing);
  }
  return tParsing.get();
}

// After a parse: a parser whose parses touched more than the thread may keep goes.
void AfterParse(ThreadParsing& thread) noexcept {
  const std::size_t touched = TouchedBytes(thread);
  if (touched <= thread.counted) return;
  if (!kuv_json_detail::MayKeep(touched - thread.counted)) {
    tParsing.reset();
    return;
  }
  thread.counted = touched;
}

// The tape and string buffer a text of this capacity needs, as simdjson sizes its own: a word of
// tape per byte and a few more; five thirds of a byte of strings per byte, with room to spare.
std::size_t TapeBytes(std::size_t capacity) noexcept {
  return SIMDJSON_ROUNDUP_N(capacity + 3, 64) * sizeof(std::uint64_t);
}
std::size_t StringBytes(std::size_t capacity) noexcept {
  return 2 * capacity + simdjson::SIMDJSON_PADDING + 64;
}

// A buffer of the DOM from the pool, replacing one smaller than needed.
template <class Word>
void Refill(std::unique_ptr<Word[]>& buffer, std::size_t& bytes, std::size_t needed) {
  if (buffer && bytes >= needed) return;
  GiveBack({reinterpret_cast<std::uint8_t*>(buffer.release()), bytes});
  bytes = 0;
  const Buffer taken = TakeBuffer(needed);
  buffer.reset(reinterpret_cast<Word*>(taken.data));
  bytes = taken.bytes;
}

// Makes the DOM ready for a text of length bytes: a tape and a string buffer from the pool, sized
// for this text (a large answer before it may have left the DOM's capacity far larger), whose
// sizes are known so that they can go back. The DOM's capacity only grows, so that simdjson never
// allocates buffers of its own. false when memory runs out.
bool Prepare(ThreadParsing& thread, std::size_t length) {
  dom::document& parsed = thread.parsed;
  // The parser sizes a DOM of less than its minimal capacity itself: it gets that at least.
  const std::size_t capacity = std::max(length, dom::MINIMAL_DOCUMENT_CAPACITY);
  if (parsed.capacity() < capacity) {
    thread.GiveBackBuffers();
    if (parsed.allocate(capacity) != simdjson::SUCCESS) return false;
    // Its own buffers are replaced by ones of known size before a byte of them is touched.
    parsed.tape.reset();
    parsed.string_buf.reset();
  }
  Refill(parsed.tape, thread.tapeBytes, TapeBytes(capacity));
  Refill(parsed.string_buf, thread.stringBytes, StringBytes(capacity));
  return true;
}

// Whether arrays and maps nest at most KUVOmxJson::kMaxDepth deep on a tape of words words.
bool WithinDepth(const std::uint64_t* tape, std::size_t words) noexcept {
  std::size_t depth = 0;
  for (std::size_t at = 1; at + 1 < words;) {
    const char type = kuv_json_detail::TypeOf(tape[at]);
    if (type == '[' || type == '{') {
      if (++depth > KUVOmxJson::kMaxDepth) return false;
    } else if (type == ']' || type == '}') {
      --depth;
    }
    at += kuv_json_detail::OwnWords(type);
  }
  return true;
}

// A text the thread's parser found too deep, parsed again by a parser of one level more into the
// same DOM, its depth then counted exactly.
simdjson::error_code ParseDeep(dom::document& parsed, std::string_view bytes, bool copy) {
  dom::parser deep;
  if (const simdjson::error_code error = deep.allocate(bytes.size(), kParserDepth + 1); error)
    return error;
  const simdjson::error_code error =
      deep.parse_into_document(parsed, bytes.data(), bytes.size(), copy).error();
  if (error) return error;
  const std::size_t words = static_cast<std::size_t>(parsed.tape[0] & kPayload);
  return WithinDepth(parsed.tape.get(), words) ? simdjson::SUCCESS : simdjson::DEPTH_ERROR;
}

std::atomic<std::uint64_t> gSerial{0};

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

// Parse once the layout is known to hold. A function of its own: the check before it stays off
// the parse's path.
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
    if (!Prepare(*thread, bytes.size())) return E_OUTOFMEMORY;
    dom::document& parsed = thread->parsed;
    const std::uint64_t* const preparedTape = parsed.tape.get();
    const std::uint8_t* const preparedStrings = parsed.string_buf.get();
    simdjson::error_code error =
        thread->parser.parse_into_document(parsed, bytes.data(), bytes.size(), !inPlace).error();
    if (error == simdjson::DEPTH_ERROR) error = ParseDeep(parsed, bytes, !inPlace);
    if (error != simdjson::SUCCESS) {
      // The buffers go back to the pool, where they are counted (or freed); what the parse
      // touched of the parser counts as well (or the parser goes).
      thread->GiveBackBuffers();
      AfterParse(*thread);
      return error == simdjson::MEMALLOC ? E_OUTOFMEMORY : KUV_E_JSON_SYNTAX;
    }
    // The DOM holds its own copy of every string: the text is no longer needed.
    done();
    // Prepare gave the DOM the capacity of the text, so simdjson wrote into the buffers it was
    // given; buffers of its own would be of sizes unknown here, and not kept.
    if (parsed.tape.get() != preparedTape || parsed.string_buf.get() != preparedStrings) {
      thread->tapeBytes = 0;
      thread->stringBytes = 0;
      AfterParse(*thread);
      return E_UNEXPECTED;
    }
    auto document = std::make_shared<Document>();
    document->tapeWords = static_cast<std::size_t>(parsed.tape[0] & kPayload);
    document->tape = parsed.tape.release();
    document->tapeBytes = std::exchange(thread->tapeBytes, 0);
    document->strings = parsed.string_buf.release();
    document->stringBytes = std::exchange(thread->stringBytes, 0);
    document->serial = gSerial.fetch_add(1, std::memory_order_relaxed);
    // The parser, kept by the thread within the limit, goes after a larger answer.
    AfterParse(*thread);
    value = KUVOmxAnyAccess::View(std::shared_ptr<void>(std::move(document)), 1);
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

std::string KUVOmxJsonParserVersion() {
  return "simdjson/" + std::string(kuv_json_detail::ParserVersion());
}
