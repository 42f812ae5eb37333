/*
 * Paths flow from VisitPath, on the reading side, through lines_ to Print, which writes each line
 * and gathers new ids into an insertion-ordered hash set. The two sides keep separate state,
 * reading_ and printing_. Finish joins them: it drains lines_ first, and only then walks the ids,
 * looks up their hits and closes the report.
 */
#include "PathPrinter.h"

#include <algorithm>
#include <functional>
#include <utility>

namespace navindex {

void PathPrinter::IdSet::Insert(std::string_view id) {
  // Growing first keeps at least half the slots free, so the probe below ends. 64 slots hold 32
  // ids; an insert after that doubles them to 128.
  if ((Size() + 1) * 2 > slots_.size()) Grow();
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t at = std::hash<std::string_view>{}(id)&mask;; at = (at + 1) & mask) {
    const std::uint32_t slot = slots_[at];
    if (slot == 0) {
      bytes_.append(id);
      ends_.push_back(bytes_.size());
      // Size() already counts the id just appended, so this is its index plus one, never the 0 of
      // a free slot.
      slots_[at] = static_cast<std::uint32_t>(Size());
      return;
    }
    if (At(slot - 1) == id) return;
  }
}

void PathPrinter::IdSet::Grow() {
  std::vector<std::uint32_t> slots(std::max<std::size_t>(slots_.size() * 2, 64), 0);
  const std::size_t mask = slots.size() - 1;
  for (std::size_t index = 0; index < Size(); ++index) {
    std::size_t at = std::hash<std::string_view>{}(At(index)) & mask;
    while (slots[at] != 0) at = (at + 1) & mask;
    // Stored ids are distinct, so rehashing needs no comparison.
    slots[at] = static_cast<std::uint32_t>(index + 1);
  }
  slots_.swap(slots);
}

PathPrinter::PathPrinter(Report& report, HitLookup findHit, std::size_t plannedPaths)
    : report_(report),
      findHit_(std::move(findHit)),
      plannedPaths_(plannedPaths),
      lines_([this](const PathLine& line) { Print(line); }) {}

HRESULT PathPrinter::VisitPath(const ZUNNavIndexV2PathView& path) {
  lines_.Add(path);
  const std::size_t paths = ++reading_.paths;
  PlanPaths& planned = reading_.planned;
  if (planned.first.size() < plannedPaths_)
    planned.first.emplace_back(path.ids.begin(), path.ids.end());
  planned.total = paths;
  return S_OK;
}

void PathPrinter::Print(const PathLine& line) {
  report_.Path(line);
  std::vector<std::string>& previous = printing_.previous;
  const std::size_t count = line.ids.size();
  std::size_t shared = 0;
  // The shared prefix went into met with earlier paths: after a/b/c, a/b/d inserts only d.
  while (shared < count && shared < previous.size() && previous[shared] == line.ids[shared])
    ++shared;
  previous.resize(count);
  for (std::size_t i = shared; i < count; ++i) {
    printing_.met.Insert(line.ids[i]);
    previous[i].assign(line.ids[i]);
  }
}

void PathPrinter::EndPaths() {
  lines_.Drain();
}

void PathPrinter::Finish(HRESULT result) {
  EndPaths();
  // An id without a hit is no object of the answer.
  std::size_t objects = 0;
  const IdSet& met = printing_.met;
  for (std::size_t index = 0; index < met.Size(); ++index) {
    if (const ZUNNavIndexV2HitView* hit = findHit_(met.At(index))) {
      report_.Object(*hit);
      ++objects;
    }
  }
  report_.EndAnswer(result, reading_.paths, objects);
}

}  // namespace navindex
