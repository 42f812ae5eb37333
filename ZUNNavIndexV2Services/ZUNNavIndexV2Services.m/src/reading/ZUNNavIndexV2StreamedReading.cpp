// The streamed reading: the splitter cuts the results out of the body as it arrives, each batch
// of them is read into the view reading's hit table (texts copied, since the batch goes), and
// paths are walked by the view reading's walk as soon as their ids have hits, the rest waiting
// in a queue of copied ids.
#include "navindex/ZUNNavIndexV2StreamedReading.h"

#include <new>
#include <string>
#include <utility>
#include <vector>

#include "navindex/KUVOmxIOUtils.h"
#include "navindex/KUVOmxJsonView.h"
#include "navindex/ZUNNavIndexV2QueryServices.h"
#include "reading/ZUNNavIndexV2HitTable.h"
#include "reading/ZUNNavIndexV2ReadingRules.h"
#include "reading/ZUNNavIndexV2ResultMembers.h"
#include "reading/ZUNNavIndexV2ResultsSplitter.h"
#include "reading/ZUNNavIndexV2TextArena.h"

namespace {

using zun_navindex::ResultMembers;

// Paths whose ids have not all come, in the answer's order, their ids copied: the batch they came
// in is gone when they are walked.
class WaitingPaths {
public:
  bool Empty() const noexcept { return head_ == entries_.size(); }
  void Add(const KUVOmxView& path, int length) {
    entries_.push_back({ids_.size(), length});
    for (int position = 1; position <= length; ++position) {
      const std::string_view id = path[position].StringView();
      ids_.push_back({bytes_.size(), id.size()});
      bytes_.append(id);
    }
  }
  // The first walked paths have been walked.
  void Drop(std::size_t walked) {
    head_ += walked;
    if (Empty()) {
      Clear();
    } else if (head_ >= kCompactAfter && head_ * 2 >= entries_.size()) {
      Compact();
    }
  }
  void Clear() noexcept {
    entries_.clear();
    ids_.clear();
    bytes_.clear();
    head_ = 0;
  }
  std::size_t Bytes() const noexcept {
    return entries_.capacity() * sizeof(Entry) + ids_.capacity() * sizeof(Id) + bytes_.capacity();
  }

  // As the path walk reads them, from the first waiting one.
  std::size_t Count() const noexcept { return entries_.size() - head_; }
  int Length(std::size_t at) const noexcept { return entries_[head_ + at].length; }
  std::string_view IdAt(std::size_t at, int position) const noexcept {
    const Id& id = ids_[entries_[head_ + at].firstId + static_cast<std::size_t>(position - 1)];
    return {bytes_.data() + id.offset, id.length};
  }

private:
  static constexpr std::size_t kCompactAfter = 4096;
  struct Entry {
    std::size_t firstId;
    int length;
  };
  struct Id {
    std::size_t offset;
    std::size_t length;
  };

  // Lets go of the walked paths' entries, ids and bytes.
  void Compact() {
    const std::size_t firstId = entries_[head_].firstId;
    const std::size_t firstByte = ids_[firstId].offset;
    entries_.erase(entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(head_));
    for (Entry& entry : entries_) entry.firstId -= firstId;
    ids_.erase(ids_.begin(), ids_.begin() + static_cast<std::ptrdiff_t>(firstId));
    for (Id& id : ids_) id.offset -= firstByte;
    bytes_.erase(0, firstByte);
    head_ = 0;
  }

  std::vector<Entry> entries_;
  std::vector<Id> ids_;
  std::string bytes_;
  std::size_t head_ = 0;
};

}  // namespace

struct ZUNNavIndexV2StreamedReading::State final : zun_navindex::HitTable, zun_navindex::SplitSink {
  State(queryType type, ZUNNavIndexV2PathVisitor& pathVisitor)
      : visitor(pathVisitor), cloud(ZUNNavIndexV2QueryServices::IsCloudEnvironment() != 0) {
    boxes = zun_navindex::ReadsBoxes(type);
  }

  ZUNNavIndexV2PathVisitor& visitor;
  const bool cloud;
  zun_navindex::ResultsSplitter splitter;
  zun_navindex::TextArena texts;
  WaitingPaths waiting;
  zun_navindex::PathBuffers buffers;
  // The paths of the batch being read: views into it.
  std::vector<zun_navindex::Path> batchPaths;

  // The code of the last result that is an object, once results came; the first "errors".
  bool resultsRead = false;
  HRESULT lastResult = E_FAIL;
  KUVOmxAny errors;
  bool errorsSeen = false;
  // Set once the reading ended: Finish's code, or the failure that ended it.
  bool ended = false;
  bool failed = false;
  HRESULT endCode = S_OK;

  HRESULT Elements(const KUVOmxView& elements) override {
    resultsRead = true;
    batchPaths.clear();
    elements.ForEachElement([&](const KUVOmxView& element) {
      return zun_navindex::ReadResult(
          element, lastResult,
          [&](const ResultMembers& members) {
            const HRESULT read =
                AddHit(members, cloud, [&](std::string_view text) { return texts.Keep(text); });
            if (SUCCEEDED(read)) PlaceNow();
            return read;
          },
          [&](const ResultMembers& members) {
            return zun_navindex::ReadPathEntries(members, boxes,
                                                 [&](const KUVOmxView& path, int length, bool) {
                                                   batchPaths.push_back({path, length});
                                                   return true;
                                                 });
          });
    });
    if (const HRESULT walked = WalkReady(); FAILED(walked)) return walked;
    return Within() ? S_OK : E_OUTOFMEMORY;
  }

  HRESULT Member(std::string_view key, const KUVOmxAny& value) override {
    // The first "errors" counts, as a look-up of the key finds the first member.
    if (key == "errors" && !errorsSeen) {
      errorsSeen = true;
      errors = value;
    }
    return S_OK;
  }

  // A top level that is not an object, read as the view reading reads a whole answer.
  HRESULT Whole(const KUVOmxAny& document) override {
    wholeCode = zun_navindex::ReadResultsOrFirstError(
        document,
        [&](const KUVOmxAny& results) {
          const HRESULT read = Elements(KUVOmxView(results));
          return FAILED(read) ? read : lastResult;
        },
        zun_navindex::ShowErrorAnswer);
    wholeRead = true;
    return S_OK;
  }
  bool wholeRead = false;
  HRESULT wholeCode = S_OK;

  // Walks the waiting paths whose ids have come, then the batch's while theirs have; the rest
  // wait, in order.
  HRESULT WalkReady() {
    std::size_t walked = 0;
    if (!waiting.Empty()) {
      const HRESULT visited = WalkPaths<true>(waiting, visitor, buffers, walked);
      waiting.Drop(walked);
      if (FAILED(visited)) return VisitorFailed(visited);
    }
    std::size_t next = 0;
    if (waiting.Empty()) {
      const zun_navindex::ViewPaths paths{batchPaths};
      const HRESULT visited = WalkPaths<true>(paths, visitor, buffers, next);
      if (FAILED(visited)) return VisitorFailed(visited);
    }
    for (; next < batchPaths.size(); ++next)
      waiting.Add(batchPaths[next].elements, batchPaths[next].length);
    batchPaths.clear();
    return S_OK;
  }

  // The waiting paths with the hits the answer gave.
  HRESULT WalkWaiting() {
    std::size_t walked = 0;
    const HRESULT visited = WalkPaths<false>(waiting, visitor, buffers, walked);
    waiting.Clear();
    return FAILED(visited) ? VisitorFailed(visited) : S_OK;
  }
  HRESULT VisitorFailed(HRESULT code) noexcept {
    visitorFailed = true;
    return code;
  }

  // Whether what the reading holds stays within the answer memory budget.
  bool Within() const noexcept {
    const std::size_t hitBytes =
        hashes.size() * static_cast<std::size_t>(zun_navindex::kWorstBytesPerHit);
    const std::size_t held = hitBytes + texts.Bytes() + waiting.Bytes() +
                             batchPaths.capacity() * sizeof(zun_navindex::Path);
    return KUVOmxIOUtils::WithinAnswerBudget(static_cast<long long>(splitter.WindowBytes()),
                                             static_cast<long long>(held));
  }

  HRESULT Feed(const char* bytes, std::size_t size) {
    const HRESULT fed = splitter.Feed(bytes, size, *this);
    if (FAILED(fed)) return End(fed);
    return Within() ? S_OK : End(E_OUTOFMEMORY);
  }

  HRESULT Finish() {
    const HRESULT split = splitter.Finish(*this);
    if (FAILED(split)) return End(split);
    HRESULT code = lastResult;
    if (wholeRead) {
      code = wholeCode;
    } else if (resultsRead) {
      if (const HRESULT walked = WalkWaiting(); FAILED(walked)) return End(walked);
    } else {
      code = zun_navindex::ReadFirstError(errors, zun_navindex::ShowErrorAnswer);
    }
    ended = true;
    endCode = code;
    return code;
  }

  // Ends the reading with a failure: a body refused leaves no hit, as the view reading keeps no
  // answer it could not parse; a visitor's failure leaves those read.
  HRESULT End(HRESULT code) noexcept {
    ended = true;
    failed = true;
    endCode = code;
    if (!visitorFailed) {
      static_cast<zun_navindex::HitTable&>(*this) = zun_navindex::HitTable();
      texts = zun_navindex::TextArena();
    }
    waiting.Clear();
    return code;
  }
  bool visitorFailed = false;
};

ZUNNavIndexV2StreamedReading::ZUNNavIndexV2StreamedReading() noexcept = default;
ZUNNavIndexV2StreamedReading::~ZUNNavIndexV2StreamedReading() = default;
ZUNNavIndexV2StreamedReading::ZUNNavIndexV2StreamedReading(
    ZUNNavIndexV2StreamedReading&& other) noexcept = default;
ZUNNavIndexV2StreamedReading& ZUNNavIndexV2StreamedReading::operator=(
    ZUNNavIndexV2StreamedReading&& other) noexcept = default;

HRESULT ZUNNavIndexV2StreamedReading::Begin(queryType type,
                                            ZUNNavIndexV2PathVisitor& visitor) noexcept {
  state_.reset();
  try {
    state_ = std::make_unique<State>(type, visitor);
    return S_OK;
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

namespace {

// Runs a step of a reading that has begun and not ended; what it throws ends the reading: memory
// that ran out, or a visitor that threw.
template <class State, class Step>
HRESULT Run(State* state, Step&& step) noexcept {
  if (!state) return E_UNEXPECTED;
  if (state->ended) return state->failed ? state->endCode : E_UNEXPECTED;
  try {
    return step(*state);
  } catch (const std::bad_alloc&) {
    return state->End(E_OUTOFMEMORY);
  } catch (...) {
    return state->End(E_FAIL);
  }
}

}  // namespace

HRESULT ZUNNavIndexV2StreamedReading::Feed(const char* bytes, std::size_t size) noexcept {
  return Run(state_.get(), [&](State& state) { return state.Feed(bytes, size); });
}

HRESULT ZUNNavIndexV2StreamedReading::Finish() noexcept {
  return Run(state_.get(), [](State& state) { return state.Finish(); });
}

HRESULT ZUNNavIndexV2StreamedReading::Fail(HRESULT code) noexcept {
  return Run(state_.get(), [&](State& state) { return state.End(FAILED(code) ? code : E_FAIL); });
}

const ZUNNavIndexV2HitView* ZUNNavIndexV2StreamedReading::FindHit(
    std::string_view physicalId) const noexcept {
  if (!state_) return nullptr;
  return state_->Find(physicalId, zun_navindex::IdHash(physicalId));
}

std::size_t ZUNNavIndexV2StreamedReading::HitCount() const noexcept {
  return state_ ? state_->count : 0;
}
