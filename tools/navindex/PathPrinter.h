#pragma once
// The visitor through which navindex prints an answer's paths: each path's line is written as
// the reading hands the path over, and nothing keeps every path. It keeps the distinct ids met
// on the paths (for the objects printed after them, bounded by the answer's hits) and, for a plan
// view, only the paths the view draws.
//
// Any reading that walks paths in the answer's order can drive it: it takes a path at a time
// through VisitPath, so the views it is handed need to live only for the duration of each call.
// The lines are written, and the ids met gathered, on a thread of their own (PathHandOff) while
// the reading goes on; the report is the caller's again once EndPaths or Finish returns. The hits
// are looked up only in Finish, once the reading has ended.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "PathHandOff.h"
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

  // Hands the path over to be printed; S_OK.
  HRESULT VisitPath(const ZUNNavIndexV2PathView& path) override;
  // Waits until every path's line is printed. A failure to print throws here.
  void EndPaths();
  // Once the walk has ended: the paths' lines, then one line per distinct object met on the paths,
  // in the order first met (an id without a hit is left out), then the summary with the reading's
  // result.
  void Finish(HRESULT result);

  std::size_t Paths() const { return reading_.paths; }
  // The paths kept for the plan view, and how many there were in all.
  const PlanPaths& Planned() const { return reading_.planned; }

private:
  // The distinct ids met, in the order first met: open addressing over their hashes, which an
  // answer of a million paths asks a few million times.
  class IdSet {
  public:
    void Insert(std::string_view id);
    std::size_t Size() const { return ends_.size(); }
    std::string_view At(std::size_t index) const {
      const std::size_t begin = index == 0 ? 0 : ends_[index - 1];
      return std::string_view(bytes_).substr(begin, ends_[index] - begin);
    }

  private:
    void Grow();

    // The ids one after the other, each ending where ends_ says: a few bytes each instead of a
    // string's.
    std::string bytes_;
    std::vector<std::size_t> ends_;
    std::vector<std::uint32_t> slots_;  // 1 + an id's index, 0 when free; a power of two
  };

  // On the printing side: the path's line, and the ids it meets for the first time.
  void Print(const PathLine& line);

  Report& report_;
  HitLookup findHit_;
  std::size_t plannedPaths_;
  // The reading side's, written for every path: on a cache line apart from what the printing side
  // reads for every path.
  struct Reading {
    std::size_t paths = 0;
    PlanPaths planned;
  };
  alignas(64) Reading reading_;
  // The printing side's. A path shares its first elements with the one before it in most answers:
  // those are not looked for in met.
  struct Printing {
    IdSet met;
    std::vector<std::string> previous;
  };
  alignas(64) Printing printing_;
  PathHandOff lines_;
};

}  // namespace navindex
