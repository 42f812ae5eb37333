#pragma once
// A plan view of an answer: the world boxes of its occurrences, seen along one axis, with the
// query's volume drawn over them, as an SVG document that scales to its window.
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "navindex/KUVMath.h"

namespace navindex {

// What the plan shows of the model: x-y seen from above (+z towards the viewer), x-z seen from
// the front (-y towards the viewer), y-z seen from the side (+x towards the viewer).
enum class PlanProjection { XY, XZ, YZ };

using PlanExtent = std::pair<KUVMathPoint, KUVMathPoint>;  // min and max corners

struct PlanBox {
  std::string label;  // the object's label, or its id when it has none
  std::string path;   // the occurrence's path of ids, root first, joined by '/'
  KUVMathPoint min;   // its box, in the root's coordinates
  KUVMathPoint max;
  int number = 0;  // a ray's hits: 1, 2, ... in answer order (nearest first); 0: none
};

// The query drawn over the boxes.
struct PlanQuery {
  enum class Kind { None, Ray, Sphere, Box, Shape, Frustum };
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
  // Shape (proximity, zone): the reference shape's box as placed, when known, and the distance.
  std::optional<PlanExtent> shapeBox;
  double distance = 0.0;
  // Frustum: the up vector, the full vertical opening in radians and width over height.
  KUVMathVector up;
  double angle = 0.0;
  double ratio = 1.0;
};

struct PlanScene {
  std::vector<PlanBox> boxes;  // in answer order
  PlanQuery query;
  PlanProjection projection = PlanProjection::XY;
  // The root's box, when known: drawn as the model's extent, and framed when no box is drawn.
  std::optional<PlanExtent> rootBox;
  // Occurrences of the answer not drawn for want of a box.
  std::size_t withoutBox = 0;
  // Printed under the title when not empty (for example "the first 1000 of 1234 occurrences").
  std::string note;
};

// The SVG document.
std::string PlanViewSvg(const PlanScene& scene);

}  // namespace navindex
