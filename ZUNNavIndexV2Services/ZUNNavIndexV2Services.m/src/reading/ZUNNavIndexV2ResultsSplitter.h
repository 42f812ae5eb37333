#pragma once
// Splits an answer's body, fed in pieces of any size, into what a reading needs while it arrives:
// the elements of the top level's first "results" array, parsed in batches as their bytes come,
// and every other top-level member, parsed alone. The splitter checks the top level's grammar and
// the nesting depth itself and lets the JSON layer check every value it cuts out, so that a body
// is accepted exactly when the JSON layer accepts it whole. A body whose top level is not an
// object is kept and parsed whole at the end.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "navindex/KUVOmxJson.h"
#include "navindex/KUVOmxJsonView.h"
#include "navindex/KUVResult.h"

namespace zun_navindex {

// What the splitter hands over; each call's failure code ends the splitting with that code.
class SplitSink {
public:
  // A batch of the results' elements, in order: an array valid for the call only.
  virtual HRESULT Elements(const KUVOmxView& elements) = 0;
  // A top-level member other than the results array, in order.
  virtual HRESULT Member(std::string_view key, const KUVOmxAny& value) = 0;
  // A body whose top level is not an object, parsed whole.
  virtual HRESULT Whole(const KUVOmxAny& document) = 0;

protected:
  SplitSink() = default;
  ~SplitSink() = default;
  SplitSink(const SplitSink&) = default;
  SplitSink& operator=(const SplitSink&) = default;
};

class ResultsSplitter {
public:
  // S_OK, KUV_E_JSON_SYNTAX (for good: the body is not JSON), or the sink's failure.
  HRESULT Feed(const char* bytes, std::size_t size, SplitSink& sink);
  // The body is whole: S_OK when it was a whole JSON text, else its failure.
  HRESULT Finish(SplitSink& sink);

  // The body's bytes the splitter holds: the batch, the member, the key or the whole body being
  // cut out.
  std::size_t WindowBytes() const noexcept {
    return batch_.capacity() + tail_.capacity() + value_.capacity() + whole_.capacity();
  }

private:
  enum class Step : unsigned char {
    kStart,         // before the top level's first byte
    kKeyOrClose,    // after the top level's "{"
    kKey,           // after a member's ","
    kInKey,         // in a key's string
    kColon,         // after a key
    kValue,         // after a key's ":"
    kInValue,       // in a member's value
    kAfterMember,   // after a member's value
    kFirstElement,  // after the results' "["
    kElement,       // after an element's ","
    kInElement,     // in an element
    kAfterElement,  // after an element
    kEnd,           // after the top level's "}"
    kWhole,         // a top level that is not an object
  };

  enum class Scan : unsigned char { kMore, kEnded, kTooDeep };
  // The value being cut out, from its first byte: kEnded once it ended (bytes then after it; a
  // number or literal ends before the byte that ends it), kTooDeep when it opens more containers
  // than it may. Its bytes go to out.
  Scan ScanValue(const char*& bytes, const char* end, std::vector<char>& out);
  // The string being cut out (a key's), after its opening quote: true once it ended.
  bool ScanString(const char*& bytes, const char* end, std::vector<char>& out);
  // Starts the value whose first byte is first (not consumed yet), which may open deepest
  // containers: false when no value starts so.
  bool StartValue(char first, int deepest);
  HRESULT EndKey();
  HRESULT EndMember(SplitSink& sink);
  HRESULT FeedBytes(const char* bytes, std::size_t size, SplitSink& sink);
  // Parses the batch's whole elements and hands them over.
  HRESULT ParseBatch(SplitSink& sink);

  Step step_ = Step::kStart;
  // The value being cut out: its open containers, and where it is.
  int depth_ = 0;
  int deepest_ = 0;  // the most containers the value may open
  bool inString_ = false;
  bool escaped_ = false;
  bool scalar_ = false;

  bool resultsSeen_ = false;  // the top level's first "results" key came
  std::string key_;
  // The results' elements waiting for their parse, as the text of an array ("[" then each
  // element after a ","), and the member value or key being cut out.
  std::vector<char> batch_;
  std::size_t complete_ = 1;      // the batch's bytes up to its last whole element
  std::size_t elementStart_ = 1;  // where the element being cut out starts in the batch
  std::vector<char> tail_;        // that element's bytes while the batch before it is parsed
  std::vector<char> value_;
  std::vector<char> whole_;
};

}  // namespace zun_navindex
