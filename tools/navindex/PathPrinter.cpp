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
    const std::string_view id = path.ids[i];
    if (seen_.find(id) != seen_.end()) continue;
    firstMet_.push_back(&*seen_.emplace(id).first);
  }
  previous_.resize(count);
  for (std::size_t i = shared; i < count; ++i) previous_[i].assign(path.ids[i]);
  if (planned_.first.size() < plannedPaths_)
    planned_.first.emplace_back(path.ids.begin(), path.ids.end());
  planned_.total = paths_;
  return S_OK;
}

void PathPrinter::Finish(HRESULT result) {
  std::size_t objects = 0;
  for (const std::string* id : firstMet_) {
    const ZUNNavIndexV2HitView* hit = findHit_(*id);
    if (!hit) continue;
    report_.Object(*hit);
    ++objects;
  }
  report_.EndAnswer(result, paths_, objects);
}

}  // namespace navindex
