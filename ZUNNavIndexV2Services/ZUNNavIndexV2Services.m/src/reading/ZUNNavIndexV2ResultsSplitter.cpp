// The splitter of answers read while they arrive: a byte loop over the top level, and within a
// value tight loops that only stop at the bytes that change where it is (quotes, escapes, the
// brackets of containers).
#include "reading/ZUNNavIndexV2ResultsSplitter.h"

#include <array>
#include <bit>
#include <cstdint>

#if defined(__SSE2__) && !defined(ZUN_NAVINDEX_PORTABLE_INTRINSICS)
#include <emmintrin.h>
#define ZUN_NAVINDEX_HAS_SSE2 1
#endif

namespace zun_navindex {

namespace {

// Results are parsed in batches of about this many bytes: large enough that a parse's fixed cost
// is spread over hundreds of results, small enough that the batch and its parse stay in cache.
constexpr std::size_t kBatchBytes = std::size_t{96} << 10;

enum ByteClass : unsigned char {
  kPlain = 0,
  kBlank = 1,       // what JSON allows between tokens
  kStringStop = 2,  // a quote or a backslash
  kBracket = 4,     // a quote or a container's bracket
  kEndsScalar = 8,  // what ends a number or a literal
};

constexpr std::array<unsigned char, 256> MakeClasses() {
  std::array<unsigned char, 256> classes{};
  for (const char blank : {' ', '\t', '\n', '\r'})
    classes[static_cast<unsigned char>(blank)] = kBlank | kEndsScalar;
  classes['"'] = kStringStop | kBracket | kEndsScalar;
  classes['\\'] = kStringStop;
  for (const char bracket : {'{', '}', '[', ']'})
    classes[static_cast<unsigned char>(bracket)] = kBracket | kEndsScalar;
  classes[','] = kEndsScalar;
  classes[':'] = kEndsScalar;
  return classes;
}
constexpr std::array<unsigned char, 256> kClasses = MakeClasses();

bool Is(char byte, ByteClass wanted) noexcept {
  return (kClasses[static_cast<unsigned char>(byte)] & wanted) != 0;
}

// The first quote or backslash from at, or end. Sixteen bytes at a time where the machine can:
// nearly all of an answer's bytes are inside strings (ids of 32 digits).
const char* FindStringStop(const char* at, const char* end) noexcept {
#if defined(ZUN_NAVINDEX_HAS_SSE2)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  for (; end - at >= 16; at += 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const int stops = _mm_movemask_epi8(
        _mm_or_si128(_mm_cmpeq_epi8(block, quote), _mm_cmpeq_epi8(block, backslash)));
    if (stops != 0) return at + std::countr_zero(static_cast<unsigned>(stops));
  }
#endif
  while (at < end && !Is(*at, kStringStop)) ++at;
  return at;
}

// The first quote or bracket from at, or end, the same way.
const char* FindBracket(const char* at, const char* end) noexcept {
#if defined(ZUN_NAVINDEX_HAS_SSE2)
  const __m128i quote = _mm_set1_epi8('"');
  // The brackets of maps are those of arrays with bit 5 set.
  const __m128i lower = _mm_set1_epi8(0x20);
  const __m128i open = _mm_set1_epi8('{');
  const __m128i close = _mm_set1_epi8('}');
  for (; end - at >= 16; at += 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const __m128i folded = _mm_or_si128(block, lower);
    const int stops = _mm_movemask_epi8(
        _mm_or_si128(_mm_cmpeq_epi8(block, quote),
                     _mm_or_si128(_mm_cmpeq_epi8(folded, open), _mm_cmpeq_epi8(folded, close))));
    if (stops != 0) return at + std::countr_zero(static_cast<unsigned>(stops));
  }
#endif
  while (at < end && !Is(*at, kBracket)) ++at;
  return at;
}

#if defined(ZUN_NAVINDEX_HAS_SSE2)
// The quotes, backslashes and brackets among 64 bytes, a bit each.
struct BlockMarks {
  std::uint64_t quotes;
  std::uint64_t backslashes;
  std::uint64_t brackets;
};

BlockMarks MarksOf(const char* at) noexcept {
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i lower = _mm_set1_epi8(0x20);
  const __m128i open = _mm_set1_epi8('{');
  const __m128i close = _mm_set1_epi8('}');
  BlockMarks marks{0, 0, 0};
  for (std::ptrdiff_t part = 0; part < 4; ++part) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16 * part));
    const __m128i folded = _mm_or_si128(block, lower);
    const auto bits = [part](__m128i found) {
      return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(found)))
             << (16 * part);
    };
    marks.quotes |= bits(_mm_cmpeq_epi8(block, quote));
    marks.backslashes |= bits(_mm_cmpeq_epi8(block, backslash));
    marks.brackets |=
        bits(_mm_or_si128(_mm_cmpeq_epi8(folded, open), _mm_cmpeq_epi8(folded, close)));
  }
  return marks;
}

// Bit i is the parity of the bits 0 to i: 1 from an opening quote up to its closing one.
constexpr std::uint64_t PrefixXor(std::uint64_t bits) noexcept {
  for (int shift = 1; shift < 64; shift *= 2) bits ^= bits << shift;
  return bits;
}
#endif

// Skips blanks: false when the piece ended first.
bool SkipBlanks(const char*& at, const char* end) noexcept {
  while (at < end && Is(*at, kBlank)) ++at;
  return at < end;
}

// Parses bytes (after which the vector gets the parser's padding) as one JSON text.
HRESULT ParsePadded(std::vector<char>& bytes, KUVOmxAny& value) {
  const std::size_t size = bytes.size();
  bytes.resize(size + KUVOmxJson::kPadding);
  const HRESULT parsed = KUVOmxJson::parse(
      KUVOmxUTF8String(bytes.data(), static_cast<long long>(size), KUVOmxUTF8String::Padded{}),
      value);
  bytes.resize(size);
  return parsed;
}

}  // namespace

bool ResultsSplitter::StartValue(char first, int deepest) {
  // A value starts with a quote, an opening bracket, or the first byte of a number or literal,
  // which the parse of the value then checks.
  if (first == '}' || first == ']' ||
      (Is(first, kEndsScalar) && first != '"' && first != '{' && first != '[')) {
    return false;
  }
  depth_ = 0;
  deepest_ = deepest;
  inString_ = false;
  escaped_ = false;
  scalar_ = !Is(first, kBracket);
  return true;
}

ResultsSplitter::Scan ResultsSplitter::ScanValue(const char*& bytes, const char* end,
                                                 std::vector<char>& out) {
  const char* at = bytes;
  Scan scan = Scan::kMore;
  if (scalar_) {
    while (at < end && !Is(*at, kEndsScalar)) ++at;
    if (at < end) scan = Scan::kEnded;
  } else {
    // In locals: stores through the bytes' pointer could otherwise change the members.
    int depth = depth_;
    bool inString = inString_;
    bool escaped = escaped_;
    const int deepest = deepest_;
    while (at < end && scan == Scan::kMore) {
      const char* limit = end;
#if defined(ZUN_NAVINDEX_HAS_SSE2)
      // Whether the bytes go one by one up to limit only (a block with a backslash).
      bool byteBlock = false;
      // Within a container, 64 bytes at a time: the brackets outside strings, the strings being
      // what lies between quotes (a block with a backslash goes byte by byte).
      if (depth > 0 && !escaped && end - at >= 64) {
        const BlockMarks marks = MarksOf(at);
        if (marks.backslashes == 0) {
          const std::uint64_t inside = PrefixXor(marks.quotes) ^ (inString ? ~std::uint64_t{0} : 0);
          std::uint64_t live = marks.brackets & ~inside;
          const char* const block = at;
          at += 64;
          inString = (inside >> 63) != 0;
          for (; live != 0; live &= live - 1) {
            const int bit = std::countr_zero(live);
            const char bracket = block[bit];
            if (bracket == '{' || bracket == '[') {
              if (++depth > deepest) {
                scan = Scan::kTooDeep;
                break;
              }
            } else if (--depth == 0) {
              scan = Scan::kEnded;
              at = block + bit + 1;
              inString = false;
              break;
            }
          }
          continue;
        }
        limit = at + 64;
        byteBlock = true;
      }
#endif
      while (at < limit) {
#if defined(ZUN_NAVINDEX_HAS_SSE2)
        // Back to the blocks as soon as they can go on.
        if (!byteBlock && depth > 0 && !escaped && end - at >= 64) break;
#endif
        if (escaped) {
          escaped = false;
          ++at;
          continue;
        }
        if (inString) {
          at = FindStringStop(at, limit);
          if (at == limit) break;
          if (*at++ == '\\') {
            escaped = true;
            continue;
          }
          inString = false;
          if (depth == 0) {
            scan = Scan::kEnded;
            break;
          }
          continue;
        }
        at = FindBracket(at, limit);
        if (at == limit) break;
        const char bracket = *at++;
        if (bracket == '"') {
          inString = true;
        } else if (bracket == '{' || bracket == '[') {
          if (++depth > deepest) {
            scan = Scan::kTooDeep;
            break;
          }
        } else if (--depth == 0) {
          scan = Scan::kEnded;
          break;
        }
      }
    }
    depth_ = depth;
    inString_ = inString;
    escaped_ = escaped;
  }
  out.insert(out.end(), bytes, at);
  bytes = at;
  return scan;
}

bool ResultsSplitter::ScanString(const char*& bytes, const char* end, std::vector<char>& out) {
  const char* at = bytes;
  bool ended = false;
  while (at < end) {
    if (escaped_) {
      escaped_ = false;
      ++at;
      continue;
    }
    at = FindStringStop(at, end);
    if (at == end) break;
    if (*at++ == '\\') {
      escaped_ = true;
      continue;
    }
    ended = true;
    break;
  }
  out.insert(out.end(), bytes, at);
  bytes = at;
  return ended;
}

HRESULT ResultsSplitter::EndKey() {
  KUVOmxAny key;
  if (const HRESULT parsed = ParsePadded(value_, key); FAILED(parsed)) return parsed;
  key_ = key.StringView();
  value_.clear();
  return S_OK;
}

HRESULT ResultsSplitter::EndMember(SplitSink& sink) {
  KUVOmxAny value;
  if (const HRESULT parsed = ParsePadded(value_, value); FAILED(parsed)) return parsed;
  value_.clear();
  return sink.Member(key_, value);
}

HRESULT ResultsSplitter::ParseBatch(SplitSink& sink) {
  if (complete_ <= 1) return S_OK;
  // The element being cut out, if any, stays for the next batch.
  const bool cutting = step_ == Step::kInElement;
  if (cutting)
    tail_.assign(batch_.begin() + static_cast<std::ptrdiff_t>(elementStart_), batch_.end());
  batch_.resize(complete_);
  batch_.push_back(']');
  KUVOmxAny elements;
  const HRESULT parsed = ParsePadded(batch_, elements);
  batch_.assign(1, '[');
  complete_ = 1;
  if (cutting) {
    elementStart_ = 1;
    batch_.insert(batch_.end(), tail_.begin(), tail_.end());
  }
  if (FAILED(parsed)) return parsed;
  return sink.Elements(KUVOmxView(elements));
}

HRESULT ResultsSplitter::Feed(const char* bytes, std::size_t size, SplitSink& sink) {
  const HRESULT fed = FeedBytes(bytes, size, sink);
  // The results that came whole are read before the next bytes come.
  return FAILED(fed) ? fed : ParseBatch(sink);
}

HRESULT ResultsSplitter::FeedBytes(const char* bytes, std::size_t size, SplitSink& sink) {
  const char* at = bytes;
  const char* const end = bytes + size;
  while (at < end) {
    switch (step_) {
      case Step::kStart:
        if (!SkipBlanks(at, end)) return S_OK;
        if (*at != '{') {
          step_ = Step::kWhole;
          break;
        }
        ++at;
        step_ = Step::kKeyOrClose;
        break;
      case Step::kWhole:
        whole_.insert(whole_.end(), at, end);
        return S_OK;
      case Step::kKeyOrClose:
      case Step::kKey: {
        if (!SkipBlanks(at, end)) return S_OK;
        const char first = *at++;
        if (first == '}' && step_ == Step::kKeyOrClose) {
          step_ = Step::kEnd;
          break;
        }
        if (first != '"') return KUV_E_JSON_SYNTAX;
        value_.assign(1, '"');
        escaped_ = false;
        step_ = Step::kInKey;
        break;
      }
      case Step::kInKey:
        if (!ScanString(at, end, value_)) return S_OK;
        if (const HRESULT key = EndKey(); FAILED(key)) return key;
        step_ = Step::kColon;
        break;
      case Step::kColon:
        if (!SkipBlanks(at, end)) return S_OK;
        if (*at++ != ':') return KUV_E_JSON_SYNTAX;
        step_ = Step::kValue;
        break;
      case Step::kValue:
        if (!SkipBlanks(at, end)) return S_OK;
        // Only the first "results" counts, as a look-up of the key finds the first member.
        if (key_ == "results" && !resultsSeen_) {
          resultsSeen_ = true;
          if (*at == '[') {
            ++at;
            batch_.assign(1, '[');
            complete_ = 1;
            step_ = Step::kFirstElement;
            break;
          }
        }
        // The top level's object holds the value.
        if (!StartValue(*at, static_cast<int>(KUVOmxJson::kMaxDepth) - 1)) return KUV_E_JSON_SYNTAX;
        value_.clear();
        step_ = Step::kInValue;
        break;
      case Step::kInValue: {
        const Scan scan = ScanValue(at, end, value_);
        if (scan == Scan::kTooDeep) return KUV_E_JSON_SYNTAX;
        if (scan == Scan::kMore) return S_OK;
        if (const HRESULT member = EndMember(sink); FAILED(member)) return member;
        step_ = Step::kAfterMember;
        break;
      }
      case Step::kAfterMember: {
        if (!SkipBlanks(at, end)) return S_OK;
        const char next = *at++;
        if (next == ',') {
          step_ = Step::kKey;
        } else if (next == '}') {
          step_ = Step::kEnd;
        } else {
          return KUV_E_JSON_SYNTAX;
        }
        break;
      }
      case Step::kFirstElement:
      case Step::kElement:
        if (!SkipBlanks(at, end)) return S_OK;
        if (*at == ']' && step_ == Step::kFirstElement) {
          ++at;
          step_ = Step::kAfterMember;
          break;
        }
        // The top level's object and the results array hold the element.
        if (!StartValue(*at, static_cast<int>(KUVOmxJson::kMaxDepth) - 2)) return KUV_E_JSON_SYNTAX;
        if (batch_.size() > 1) batch_.push_back(',');
        elementStart_ = batch_.size();
        step_ = Step::kInElement;
        break;
      case Step::kInElement: {
        const Scan scan = ScanValue(at, end, batch_);
        if (scan == Scan::kTooDeep) return KUV_E_JSON_SYNTAX;
        if (scan == Scan::kMore) return S_OK;
        step_ = Step::kAfterElement;
        complete_ = batch_.size();
        if (complete_ >= kBatchBytes) {
          if (const HRESULT batch = ParseBatch(sink); FAILED(batch)) return batch;
        }
        break;
      }
      case Step::kAfterElement: {
        if (!SkipBlanks(at, end)) return S_OK;
        const char next = *at++;
        if (next == ',') {
          step_ = Step::kElement;
        } else if (next == ']') {
          if (const HRESULT batch = ParseBatch(sink); FAILED(batch)) return batch;
          step_ = Step::kAfterMember;
        } else {
          return KUV_E_JSON_SYNTAX;
        }
        break;
      }
      case Step::kEnd:
        if (SkipBlanks(at, end)) return KUV_E_JSON_SYNTAX;
        return S_OK;
    }
  }
  return S_OK;
}

HRESULT ResultsSplitter::Finish(SplitSink& sink) {
  if (step_ == Step::kEnd) return S_OK;
  // What is not an object is parsed whole (an empty body too): the JSON layer tells what it is.
  if (step_ != Step::kStart && step_ != Step::kWhole) return KUV_E_JSON_SYNTAX;
  KUVOmxAny document;
  const HRESULT parsed = ParsePadded(whole_, document);
  std::vector<char>().swap(whole_);
  if (FAILED(parsed)) return parsed;
  return sink.Whole(document);
}

}  // namespace zun_navindex
