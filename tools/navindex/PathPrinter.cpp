#include "PathPrinter.h"

#include <utility>

namespace navindex {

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
    if (hit && met_.insert(hit).second) firstMet_.push_back(hit);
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
