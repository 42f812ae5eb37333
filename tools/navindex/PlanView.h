#pragma once
// A plan view (x-y, seen from above) of the boxes of an answer's occurrences, with the query's
// volume drawn over them, as an SVG document.
#include <optional>
#include <string>
#include <vector>

#include "navindex/KUVMath.h"

namespace navindex {

struct PlanBox {
  std::string label;  // the occurrence's path, or its last id
  KUVMathPoint min;
  KUVMathPoint max;
};

// The query drawn over the boxes.
struct PlanQuery {
  enum class Kind { None, Ray, Sphere, Box, Frustum };
  Kind kind = Kind::None;
  std::string title;  // what the picture shows, e.g. "ray from (0.56, 0, 3) along (0, 0, -1)"
  // Ray: origin and direction. Frustum: the eye and the sight.
  KUVMathPoint origin;
  KUVMathVector direction;
  // Sphere.
  KUVMathPoint center;
  double radius = 0.0;
  // Box: its corners placed by placement.
  KUVMathPoint cornerMin;
  KUVMathPoint cornerMax;
  KUVMathTransformation placement;
  // Frustum: the up vector, the full vertical opening in radians and width over height.
  KUVMathVector up;
  double angle = 0.0;
  double ratio = 1.0;
};

// The SVG document. note, when not empty, is printed under the title (for example "the first
// 1,000 of 1,234 occurrences").
std::string PlanViewSvg(const std::vector<PlanBox>& boxes, const PlanQuery& query,
                        const std::string& note);

}  // namespace navindex
