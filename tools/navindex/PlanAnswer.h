#pragma once
// What a plan view draws of an answer, gathered in few requests: the world box of every drawn
// path from one bounding-box query of them all (the spatial answers carry the paths' matrices but
// no boxes), the objects' labels from one attribute fetch, and the root's box.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "PlanView.h"
#include "navindex/KUVMath.h"

namespace navindex {

// The most occurrences a plan view draws (an attribute fetch takes at most 1001 ids).
inline constexpr std::size_t kMostPlanBoxes = 1000;

struct PlanRequest {
  PlanQuery query;
  PlanProjection projection = PlanProjection::XY;
  std::string root;  // the query's root: framed when the answer is empty
  // proximity, zone: the reference shape, as the query placed it.
  std::string shape;
  KUVMathTransformation shapePlacement;
  bool numbered = false;  // a ray's answer: its paths numbered in answer order
};

// What a plan view keeps of an answer's paths: the first ones (at most kMostPlanBoxes), each as
// its ids root first, and how many paths the answer held.
struct PlanPaths {
  std::vector<std::vector<std::string>> first;
  std::size_t total = 0;
};

// The scene of an answer's paths. Sends a bounding-box query and an attribute fetch when there
// are paths (and before them, for a shape, an explore in context of it, whose occurrences the
// answer does not hold), a bounding-box query of the root when there are none.
PlanScene GatherPlan(const PlanPaths& paths, const PlanRequest& request);

// The box of an object (a physical id or an instance path) in its root's coordinates, by the
// library's bounding-box service; nullopt when the index holds none.
std::optional<PlanExtent> ObjectBox(const std::string& id);

}  // namespace navindex
