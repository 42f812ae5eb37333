#include "PathPrinter.h"

#include <cstdint>
#include <utility>

namespace navindex {

bool PathPrinter::HitSet::Insert(const ZUNNavIndexV2HitView* hit) {
  if ((count_ + 1) * 2 > slots_.size()) Grow();
  for (std::size_t at = Slot(hit);; at = (at + 1) & (slots_.size() - 1)) {
    if (slots_[at] == hit) return false;
    if (!slots_[at]) {
      slots_[at] = hit;
      ++count_;
      return true;
    }
  }
}

std::size_t PathPrinter::HitSet::Slot(const ZUNNavIndexV2HitView* hit) const {
  // Hits are 64-byte aligned: the bits above the alignment, spread by a multiplication.
  const auto bits = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(hit) >> 6);
  return static_cast<std::size_t>((bits * 0x9E3779B97F4A7C15ULL) >> (64 - shift_));
}

void PathPrinter::HitSet::Grow() {
  std::vector<const ZUNNavIndexV2HitView*> old(std::size_t{1} << (shift_ + 1), nullptr);
  old.swap(slots_);
  ++shift_;
  count_ = 0;
  for (const ZUNNavIndexV2HitView* hit : old) {
    if (hit) Insert(hit);
  }
}

PathPrinter::PathPrinter(Report& report, HitLookup findHit, std::size_t plannedPaths)
    : report_(report), findHit_(std::move(findHit)), plannedPaths_(plannedPaths) {}

HRESULT PathPrinter::VisitPath(const ZUNNavIndexV2PathView& path) {
  report_.Path(path);
  ++paths_;
  const std::size_t count = path.ids.size();
  std::size_t shared = 0;
  while (shared < count && shared < previous_.size() && previous_[shared] == path.ids[shared])
    ++shared;
  for (std::size_t i = shared; i < count; ++i) {
    // A path is handed over once its ids have their hits: the hit met now is the one the answer
    // gives that id (an id without one is no object of the answer).
    const ZUNNavIndexV2HitView* hit = findHit_(path.ids[i]);
    if (hit && met_.Insert(hit)) firstMet_.push_back(hit);
  }
  previous_.resize(count);
  for (std::size_t i = shared; i < count; ++i) previous_[i].assign(path.ids[i]);
  if (planned_.first.size() < plannedPaths_)
    planned_.first.emplace_back(path.ids.begin(), path.ids.end());
  planned_.total = paths_;
  return S_OK;
}

void PathPrinter::Finish(HRESULT result) {
  for (const ZUNNavIndexV2HitView* hit : firstMet_) report_.Object(*hit);
  report_.EndAnswer(result, paths_, firstMet_.size());
}

}  // namespace navindex
