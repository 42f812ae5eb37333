#pragma once
// The visitor through which navindex prints an answer's paths: each path's line is written as
// the reading hands the path over, and nothing keeps every path. It keeps the distinct ids met
// on the paths (for the objects printed after them, bounded by the answer's hits) and, for a plan
// view, only the paths the view draws.
//
// Any reading that walks paths in the answer's order, each once its ids have their hits, can drive
// it: it takes a path at a time through VisitPath and looks each id met for the first time up as
// it comes, so the views it is handed need to live only for the duration of each call, and the
// hits until Finish.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "PlanAnswer.h"
#include "Report.h"
#include "navindex/ZUNNavIndexV2AnswerView.h"

namespace navindex {

class PathPrinter final : public ZUNNavIndexV2PathVisitor {
public:
  // The hit of a physical id in the answer read, null when it has none.
  using HitLookup = std::function<const ZUNNavIndexV2HitView*(std::string_view physicalId)>;

  // plannedPaths: how many of the first paths to keep for a plan view (0 when none is drawn).
  PathPrinter(Report& report, HitLookup findHit, std::size_t plannedPaths);

  // Prints the path's line (or table row); S_OK.
  HRESULT VisitPath(const ZUNNavIndexV2PathView& path) override;
  // Once the walk has ended: one line per distinct object met on the paths, in the order first
  // met (an id without a hit is left out), then the summary with the reading's result.
  void Finish(HRESULT result);

  std::size_t Paths() const { return paths_; }
  // The paths kept for the plan view, and how many there were in all.
  const PlanPaths& Planned() const { return planned_; }

private:
  // The hits met, each once: open addressing over their addresses, which an answer of a million
  // paths asks a few million times.
  class HitSet {
  public:
    // false when the hit is in the set already.
    bool Insert(const ZUNNavIndexV2HitView* hit);

  private:
    std::size_t Slot(const ZUNNavIndexV2HitView* hit) const;
    void Grow();

    std::vector<const ZUNNavIndexV2HitView*> slots_;  // a power of two of them, null when free
    unsigned shift_ = 0;                              // slots_.size() is 1 << shift_
    std::size_t count_ = 0;
  };

  Report& report_;
  HitLookup findHit_;
  std::size_t plannedPaths_;
  std::size_t paths_ = 0;
  // The hits of the ids met on the paths, each once, in the order first met.
  HitSet met_;
  std::vector<const ZUNNavIndexV2HitView*> firstMet_;
  // The previous path's ids: a path shares its first elements with the one before it in most
  // answers, and those need no look-up.
  std::vector<std::string> previous_;
  PlanPaths planned_;
};

}  // namespace navindex
