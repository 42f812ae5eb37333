// The view reading: the answer's parsed document stays, hits are compact views into it in blocks,
// found through an open-addressing table, and paths are walked from where they sit in the answer.
#include "navindex/ZUNNavIndexV2AnswerView.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "navindex/KUVAssert.h"
#include "navindex/KUVOmxIOUtils.h"
#include "navindex/KUVOmxJsonView.h"
#include "navindex/ZUNNavIndexV2QueryServices.h"
#include "reading/ZUNNavIndexV2HitTable.h"
#include "reading/ZUNNavIndexV2IdHash.h"
#include "reading/ZUNNavIndexV2ReadingRules.h"
#include "reading/ZUNNavIndexV2ResultMembers.h"

namespace {

using zun_navindex::kWorstBytesPerHit;
using zun_navindex::Matrix;
using zun_navindex::PathElement;
using zun_navindex::ResultMembers;

using zun_navindex::Path;
using zun_navindex::Storage;
using zun_navindex::ViewPaths;

// One answer's storage is kept, whichever thread gave it back, if it fits within the kept-memory
// cap beside what parsing keeps (KUVOmxIOUtils::MayKeep). Never destroyed: an answer held by a
// static may go after every static destructor has run.
struct Spare {
  std::mutex mutex;
  Storage storage;
  std::size_t counted = 0;  // of the kept memory, for storage
};

Spare& TheSpare() {
  static Spare* const spare = new Spare;
  return *spare;
}

}  // namespace

struct ZUNNavIndexV2AnswerView::State : zun_navindex::HitTable {
  State() {
    Spare& spare = TheSpare();
    const std::lock_guard<std::mutex> lock(spare.mutex);
    std::swap(storage, spare.storage);
    // In use now, no longer kept.
    KUVOmxIOUtils::ForgetKept(std::exchange(spare.counted, 0));
    storage.paths.clear();
  }
  ~State() {
    try {
      // Every block is kept, with those taken over and not used.
      for (std::size_t at = 0; at < blocks.size(); ++at)
        storage.Keep(std::move(blocks[at]), blockSizes[at]);
      storage.slots.swap(slots);
      storage.paths.swap(paths);
      storage.hashes.swap(hashes);
      const std::size_t bytes = storage.Bytes();
      Spare& spare = TheSpare();
      const std::lock_guard<std::mutex> lock(spare.mutex);
      // The larger storage stays (counted beside the one it replaces, until that goes).
      if (bytes < spare.storage.Bytes() || !KUVOmxIOUtils::MayKeep(bytes)) return;
      KUVOmxIOUtils::ForgetKept(std::exchange(spare.counted, bytes));
      std::swap(storage, spare.storage);
    } catch (...) {
      // Out of memory for the lists: the storage goes with the answer instead.
    }
  }
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  // Kept unchanged for the answer's life: every view below points into it.
  KUVOmxAny document;
  std::vector<Path> paths;

  // Room for the hits of results results, and the kept path list.
  void BeginHitsAndPaths(std::size_t results) {
    BeginHits(results);
    paths.swap(storage.paths);
    paths.clear();
  }

  // What the memory budget counts: the answer's size, and what the reading takes beyond the parse.
  long long answerBytes = -1;
  long long readingBytes = 0;

  HRESULT ReadResults(long long bytes, queryType type, bool cloud);
  // The results, known to be an array of at least one element.
  HRESULT ReadElements(long long bytes, queryType type, bool cloud);
  HRESULT ReadHit(const ResultMembers& members, bool cloud);
  // false when the budget refuses the answer.
  bool ReadPath(const ResultMembers& members);
};

HRESULT ZUNNavIndexV2AnswerView::State::ReadResults(long long bytes, queryType type, bool cloud) {
  // The results are read as views into the document, which the answer keeps.
  return zun_navindex::ReadResultsOrFirstError(
      document, [&](const KUVOmxAny&) { return ReadElements(bytes, type, cloud); },
      zun_navindex::ShowErrorAnswer);
}

HRESULT ZUNNavIndexV2AnswerView::State::ReadElements(long long bytes, queryType type, bool cloud) {
  const KUVOmxView elements = KUVOmxView(document).Find("results");
  const int size = elements.Size();
  answerBytes = bytes;
  readingBytes = size * kWorstBytesPerHit;
  if (!KUVOmxIOUtils::WithinAnswerBudget(answerBytes, readingBytes)) return E_OUTOFMEMORY;
  BeginHitsAndPaths(static_cast<std::size_t>(size));
  boxes = zun_navindex::ReadsBoxes(type);
  HRESULT result = E_FAIL;
  elements.ForEachElement([&](const KUVOmxView& element) {
    return zun_navindex::ReadResult(
        element, result, [&](const ResultMembers& members) { return ReadHit(members, cloud); },
        [&](const ResultMembers& members) { return ReadPath(members); });
  });
  PlaceAll();
  return result;
}

bool ZUNNavIndexV2AnswerView::State::ReadPath(const ResultMembers& members) {
  return zun_navindex::ReadPathEntries(
      members, boxes, [&](const KUVOmxView& path, int length, bool cut) {
        if (cut) {
          // Each cut path is an entry more: counted, as a few bytes of answer each.
          readingBytes += static_cast<long long>(sizeof(Path));
          if (!KUVOmxIOUtils::WithinAnswerBudget(answerBytes, readingBytes)) return false;
        }
        paths.push_back({path, length});
        return true;
      });
}

HRESULT ZUNNavIndexV2AnswerView::State::ReadHit(const ResultMembers& members, bool cloud) {
  // The hit's texts are views into the document, which the answer keeps.
  return AddHit(members, cloud, [](std::string_view text) { return text; });
}

ZUNNavIndexV2AnswerView::ZUNNavIndexV2AnswerView() noexcept = default;
ZUNNavIndexV2AnswerView::~ZUNNavIndexV2AnswerView() = default;
ZUNNavIndexV2AnswerView::ZUNNavIndexV2AnswerView(ZUNNavIndexV2AnswerView&& other) noexcept =
    default;
ZUNNavIndexV2AnswerView& ZUNNavIndexV2AnswerView::operator=(
    ZUNNavIndexV2AnswerView&& other) noexcept = default;

HRESULT ZUNNavIndexV2AnswerView::Read(KUVIOmxInputStream*& stream, queryType type) noexcept {
  state_.reset();
  // The caller's reference is the reading's from here on: it goes on every way out, also when
  // memory runs out before the stream is read.
  struct Reference {
    KUVIOmxInputStream*& stream;
    ~Reference() {
      if (stream) stream->Release();
      stream = nullptr;
    }
  } reference{stream};
  try {
    auto fresh = std::make_unique<State>();
    const long long answerBytes = stream ? stream->Remaining() : -1;
    HRESULT read = S_OK;
    const HRESULT parsed = KUVOmxIOUtils::ParseJson(stream, fresh->document, read);
    if (FAILED(read)) {
      __OmyAssertionFailed("ZUNNavIndexV2Services.m/src/ZUNNavIndexV2AnswerView", __LINE__,
                           "the answer's stream cannot be read");
      return read;
    }
    if (FAILED(parsed)) return parsed;
    const HRESULT result = fresh->ReadResults(
        answerBytes, type, ZUNNavIndexV2QueryServices::IsCloudEnvironment() != 0);
    state_ = std::move(fresh);
    return result;
  } catch (const std::bad_alloc&) {
    state_.reset();
    return E_OUTOFMEMORY;
  } catch (...) {
    state_.reset();
    return E_FAIL;
  }
}

const ZUNNavIndexV2HitView* ZUNNavIndexV2AnswerView::FindHit(
    std::string_view physicalId) const noexcept {
  if (!state_) return nullptr;
  return state_->Find(physicalId, zun_navindex::IdHash(physicalId));
}

std::size_t ZUNNavIndexV2AnswerView::HitCount() const noexcept {
  return state_ ? state_->count : 0;
}

HRESULT ZUNNavIndexV2AnswerView::ForEachPath(ZUNNavIndexV2PathVisitor& visitor) const noexcept {
  if (!state_) return S_OK;
  try {
    return WalkPaths(*state_, visitor);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    // What a visitor throws ends the walk: nothing crosses the interface.
    return E_FAIL;
  }
}

HRESULT ZUNNavIndexV2AnswerView::WalkPaths(const State& state, ZUNNavIndexV2PathVisitor& visitor) {
  zun_navindex::PathBuffers buffers;
  std::size_t walked = 0;
  return state.WalkPaths<false>(ViewPaths{state.paths}, visitor, buffers, walked);
}
