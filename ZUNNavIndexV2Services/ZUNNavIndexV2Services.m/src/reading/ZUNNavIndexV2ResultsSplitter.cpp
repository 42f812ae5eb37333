// The splitter of answers read while they arrive: a byte loop over the top level, and within a
// value tight loops that only stop at the bytes that change where it is (quotes, escapes, the
// brackets of containers).
#include "reading/ZUNNavIndexV2ResultsSplitter.h"

#include <array>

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
    while (at < end) {
      if (escaped_) {
        escaped_ = false;
        ++at;
        continue;
      }
      if (inString_) {
        while (at < end && !Is(*at, kStringStop)) ++at;
        if (at == end) break;
        if (*at++ == '\\') {
          escaped_ = true;
          continue;
        }
        inString_ = false;
        if (depth_ == 0) {
          scan = Scan::kEnded;
          break;
        }
        continue;
      }
      while (at < end && !Is(*at, kBracket)) ++at;
      if (at == end) break;
      const char bracket = *at++;
      if (bracket == '"') {
        inString_ = true;
      } else if (bracket == '{' || bracket == '[') {
        if (++depth_ > deepest_) {
          scan = Scan::kTooDeep;
          break;
        }
      } else if (--depth_ == 0) {
        scan = Scan::kEnded;
        break;
      }
    }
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
    while (at < end && !Is(*at, kStringStop)) ++at;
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
