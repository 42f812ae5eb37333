#include "refindex/Geometry.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <utility>

// Rounding. Every test counts touching as meeting, and exactly touching volumes seldom touch
// exactly once their corners and axes are computed. The tests that could tell touching from a
// gap therefore allow a tolerance of kRelativeTolerance relative to the size of the terms they
// compare (about 4500 units in the last place): volumes closer than that meet, boxes no farther
// than that outside a plane are not excluded, a ray missing a box by that little meets it. The
// tolerance always errs towards meeting, which a spatial query may afford: it keeps a candidate
// too many, never drops one.
//
// Boxes are expected finite (min not above max). A NaN makes the tests err the same way where
// the answer is a yes (Intersects, not Excludes); RayEntry refuses it.

namespace refindex {

namespace {

constexpr double kRelativeTolerance = 1e-12;
// A 3x3 part whose volume is at most this fraction of the product of its column lengths (the
// sine-like measure det / (|a0| |a1| |a2|), 1 for orthogonal columns, independent of scale) is
// singular; an up at most this sine away from the sight is parallel to it; an edge direction at
// most this sine away from a world axis has no cross product with it.
constexpr double kFlatness = 1e-12;
constexpr double kInfinity = std::numeric_limits<double>::infinity();

double At(const KUVMathPoint& p, std::size_t k) noexcept {
  return k == 0 ? p.x : k == 1 ? p.y : p.z;
}
double At(const KUVMathVector& v, std::size_t k) noexcept {
  return k == 0 ? v.x : k == 1 ? v.y : v.z;
}

KUVMathVector Minus(const KUVMathPoint& a, const KUVMathPoint& b) noexcept {
  return {a.x - b.x, a.y - b.y, a.z - b.z};
}
KUVMathVector Plus(const KUVMathVector& a, const KUVMathVector& b) noexcept {
  return {a.x + b.x, a.y + b.y, a.z + b.z};
}
KUVMathVector Times(const KUVMathVector& v, double s) noexcept {
  return {v.x * s, v.y * s, v.z * s};
}
double Dot(const KUVMathVector& a, const KUVMathVector& b) noexcept {
  return a.x * b.x + a.y * b.y + a.z * b.z;
}
KUVMathVector Cross(const KUVMathVector& a, const KUVMathVector& b) noexcept {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
double Length(const KUVMathVector& v) noexcept {
  return std::hypot(v.x, v.y, v.z);
}
// Sum of the magnitudes of the terms of Dot(a, b): the size its rounding is relative to.
double DotScale(const KUVMathVector& a, const KUVMathVector& b) noexcept {
  return std::abs(a.x * b.x) + std::abs(a.y * b.y) + std::abs(a.z * b.z);
}
KUVMathVector Absolute(const KUVMathVector& v) noexcept {
  return {std::abs(v.x), std::abs(v.y), std::abs(v.z)};
}

// v over its length, scaled first by its largest component so that neither tiny nor huge
// vectors underflow or overflow. A zero vector stays zero.
KUVMathVector Unit(const KUVMathVector& v) noexcept {
  const double largest = std::max({std::abs(v.x), std::abs(v.y), std::abs(v.z)});
  if (largest == 0.0) return v;
  const KUVMathVector scaled = Times(v, 1.0 / largest);
  return Times(scaled, 1.0 / Length(scaled));
}

bool Finite(const KUVMathPoint& p) noexcept {
  return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}
bool Finite(const KUVMathVector& v) noexcept {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// Corner i of box: bit 0 picks max on x, bit 1 on y, bit 2 on z.
KUVMathPoint Corner(const Box& box, unsigned i) noexcept {
  return {(i & 1U) != 0 ? box.max.x : box.min.x, (i & 2U) != 0 ? box.max.y : box.min.y,
          (i & 4U) != 0 ? box.max.z : box.min.z};
}

// Half the extents of box, as a vector.
KUVMathVector HalfSize(const Box& box) noexcept {
  return {0.5 * (box.max.x - box.min.x), 0.5 * (box.max.y - box.min.y),
          0.5 * (box.max.z - box.min.z)};
}

KUVMathVector AsVector(const KUVMathPoint& p) noexcept {
  return {p.x, p.y, p.z};
}

}  // namespace

KUVMathPoint Box::Center() const noexcept {
  // Halves first: the sum of two huge coordinates would overflow.
  return {0.5 * min.x + 0.5 * max.x, 0.5 * min.y + 0.5 * max.y, 0.5 * min.z + 0.5 * max.z};
}

double Box::Diagonal() const noexcept {
  return std::hypot(max.x - min.x, max.y - min.y, max.z - min.z);
}

void Box::Enclose(const Box& other) noexcept {
  min = {std::min(min.x, other.min.x), std::min(min.y, other.min.y), std::min(min.z, other.min.z)};
  max = {std::max(max.x, other.max.x), std::max(max.y, other.max.y), std::max(max.z, other.max.z)};
}

// A negative distance shrinks the box; on an axis that it would turn inside out (min above max)
// the box collapses to the middle of that axis, so that the result is still a box.
Box Box::Grown(double distance) const noexcept {
  const auto grow = [distance](double lo, double hi) {
    const double newLo = lo - distance;
    const double newHi = hi + distance;
    if (newLo <= newHi) return std::pair{newLo, newHi};
    const double middle = 0.5 * lo + 0.5 * hi;
    return std::pair{middle, middle};
  };
  const auto [x0, x1] = grow(min.x, max.x);
  const auto [y0, y1] = grow(min.y, max.y);
  const auto [z0, z1] = grow(min.z, max.z);
  return {{x0, y0, z0}, {x1, y1, z1}};
}

Box PlaceBox(const KUVMathTransformation& placement, const Box& box) noexcept {
  const KUVMathPoint first = placement * Corner(box, 0);
  Box placed{first, first};
  for (unsigned i = 1; i < 8; ++i) {
    const KUVMathPoint p = placement * Corner(box, i);
    placed.Enclose({p, p});
  }
  return placed;
}

bool Intersects(const Box& a, const Box& b) noexcept {
  return a.min.x <= b.max.x && b.min.x <= a.max.x && a.min.y <= b.max.y && b.min.y <= a.max.y &&
         a.min.z <= b.max.z && b.min.z <= a.max.z;
}

bool Within(const Box& inner, const Box& outer) noexcept {
  return outer.min.x <= inner.min.x && inner.max.x <= outer.max.x && outer.min.y <= inner.min.y &&
         inner.max.y <= outer.max.y && outer.min.z <= inner.min.z && inner.max.z <= outer.max.z;
}

double Distance(const KUVMathPoint& point, const Box& box) noexcept {
  const auto gap = [](double p, double lo, double hi) { return std::max({lo - p, 0.0, p - hi}); };
  return std::hypot(gap(point.x, box.min.x, box.max.x), gap(point.y, box.min.y, box.max.y),
                    gap(point.z, box.min.z, box.max.z));
}

double Distance(const Box& a, const Box& b) noexcept {
  const auto gap = [](double aLo, double aHi, double bLo, double bHi) {
    return std::max({bLo - aHi, 0.0, aLo - bHi});
  };
  return std::hypot(gap(a.min.x, a.max.x, b.min.x, b.max.x),
                    gap(a.min.y, a.max.y, b.min.y, b.max.y),
                    gap(a.min.z, a.max.z, b.min.z, b.max.z));
}

double FarthestDistance(const KUVMathPoint& point, const Box& box) noexcept {
  const auto far = [](double p, double lo, double hi) {
    return std::max(std::abs(p - lo), std::abs(p - hi));
  };
  return std::hypot(far(point.x, box.min.x, box.max.x), far(point.y, box.min.y, box.max.y),
                    far(point.z, box.min.z, box.max.z));
}

// The volume is described by its projections on the candidate separating axes, computed once:
// the three world axes (which the other box's faces are normal to), the three face normals of
// the parallelepiped, and the cross products of its edge directions with the world axes. On the
// world axes the projection is bounds_, the box of the eight computed corners, compared exactly
// like two boxes: so whatever Intersects or Contains accepts also meets or lies within Bounds(),
// and an index asked for Bounds() first never drops a box the exact test would keep.
//
// Edge directions are the placement's images of the local axes (the columns of the 3x3 part),
// never the edges themselves, and the face normals are the cross products of pairs of those
// columns (the cofactors, which a shear makes differ from the columns). A corner pair that is
// equal on an axis is allowed (the header refuses only a corner above the other): the volume is
// then a parallelogram, a segment or a point, its edge on that axis is zero, but the columns,
// hence the face normals and the cross-product axes, stay well defined because the 3x3 part is
// not singular. For such a flat volume these axes are still a complete set: its faces and edges
// lie along the same directions.
std::optional<OrientedBox> OrientedBox::Make(const KUVMathPoint& cornerMin,
                                             const KUVMathPoint& cornerMax,
                                             const KUVMathTransformation& placement,
                                             std::string& error) {
  if (!Finite(cornerMin) || !Finite(cornerMax)) {
    error = "a corner of the box is not finite";
    return std::nullopt;
  }
  const auto& m = placement.Coefficients();
  if (!std::all_of(m.begin(), m.end(), [](double c) { return std::isfinite(c); })) {
    error = "a coefficient of the placement is not finite";
    return std::nullopt;
  }
  static constexpr const char* kAxisNames[3] = {"x", "y", "z"};
  for (std::size_t k = 0; k < 3; ++k) {
    if (At(cornerMin, k) > At(cornerMax, k)) {
      error = std::string("cornerMin lies above cornerMax on the ") + kAxisNames[k] + " axis";
      return std::nullopt;
    }
  }

  const KUVMathVector column[3] = {{m[0], m[1], m[2]}, {m[3], m[4], m[5]}, {m[6], m[7], m[8]}};
  const KUVMathVector direction[3] = {Unit(column[0]), Unit(column[1]), Unit(column[2])};
  // The determinant of the unit columns: the volume relative to the scale of the placement, so
  // that a uniformly tiny (or huge) placement is as regular as the identity.
  const double volume = Dot(direction[0], Cross(direction[1], direction[2]));
  if (!(std::abs(volume) > kFlatness)) {
    error = "the placement's 3x3 part is singular";
    return std::nullopt;
  }

  const KUVMathPoint localCentre = Box{cornerMin, cornerMax}.Center();
  const KUVMathPoint centre = placement * localCentre;
  const KUVMathVector half[3] = {Times(column[0], 0.5 * (cornerMax.x - cornerMin.x)),
                                 Times(column[1], 0.5 * (cornerMax.y - cornerMin.y)),
                                 Times(column[2], 0.5 * (cornerMax.z - cornerMin.z))};
  // Size of the terms of the centre's coordinates (M * c + t): their rounding is relative to it
  // even when they cancel.
  KUVMathVector centreScale{std::abs(m[9]), std::abs(m[10]), std::abs(m[11])};
  for (std::size_t j = 0; j < 3; ++j) {
    centreScale = Plus(centreScale, Times(Absolute(column[j]), std::abs(At(localCentre, j))));
  }

  OrientedBox box;
  const auto add = [&](const KUVMathVector& axis) {
    Axis& a = box.axes_[box.axisCount_++];
    a.direction = axis;
    a.centre = Dot(axis, AsVector(centre));
    a.radius =
        std::abs(Dot(axis, half[0])) + std::abs(Dot(axis, half[1])) + std::abs(Dot(axis, half[2]));
    a.scale = Dot(Absolute(axis), centreScale);
  };
  // Never near zero: the volume test above bounds each cross product's length from below.
  for (std::size_t j = 0; j < 3; ++j)
    add(Unit(Cross(direction[(j + 1) % 3], direction[(j + 2) % 3])));
  // An edge direction (nearly) along a world axis has no cross product with it; the face
  // normals then cover that pair, and skipping a cross product of length at most kFlatness
  // misses a separation of at most that fraction of the sizes, the order of the tolerance.
  const KUVMathVector world[3] = {{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}};
  for (const auto& d : direction) {
    for (const auto& w : world) {
      const KUVMathVector axis = Cross(d, w);
      if (Length(axis) > kFlatness) add(Unit(axis));
    }
  }
  box.bounds_ = PlaceBox(placement, Box{cornerMin, cornerMax});
  return box;
}

bool OrientedBox::Intersects(const Box& box) const noexcept {
  if (!refindex::Intersects(bounds_, box)) return false;  // the world axes
  const KUVMathVector centre = AsVector(box.Center());
  const KUVMathVector half = HalfSize(box);
  for (std::size_t i = 0; i < axisCount_; ++i) {
    const Axis& a = axes_[i];
    const double gap = std::abs(Dot(a.direction, centre) - a.centre);
    const double radius = a.radius + DotScale(a.direction, half);
    const double tolerance =
        kRelativeTolerance * (a.scale + DotScale(a.direction, centre) + radius);
    if (gap > radius + tolerance) return false;  // a separating axis
  }
  return true;
}

// The face normals' slabs bound the volume exactly (they are the local coordinates in
// [cornerMin, cornerMax]); its bounds are implied and checked as well, so that Contains never
// holds where Within(box, Bounds()) does not.
bool OrientedBox::Contains(const Box& box) const noexcept {
  if (!Within(box, bounds_)) return false;
  const KUVMathVector centre = AsVector(box.Center());
  const KUVMathVector half = HalfSize(box);
  for (std::size_t i = 0; i < kFaceAxes; ++i) {
    const Axis& a = axes_[i];
    const double gap = std::abs(Dot(a.direction, centre) - a.centre);
    const double radius = DotScale(a.direction, half);
    const double tolerance =
        kRelativeTolerance * (a.scale + DotScale(a.direction, centre) + a.radius + radius);
    if (!(gap + radius <= a.radius + tolerance)) return false;
  }
  return true;
}

// Slab method. A non-finite origin or direction, or a box with a NaN or min above max, meets
// nothing. The entry parameters carry a relative rounding of a few units in the last place, so a
// ray whose entry lies after its exit by at most kRelativeTolerance of the entry still grazes.
std::optional<double> RayEntry(const KUVMathPoint& origin, const KUVMathVector& direction,
                               const Box& box) noexcept {
  if (!Finite(origin) || !Finite(direction)) return std::nullopt;
  double entry = 0.0;
  double exit = kInfinity;
  for (std::size_t k = 0; k < 3; ++k) {
    const double o = At(origin, k);
    const double d = At(direction, k);
    const double lo = At(box.min, k);
    const double hi = At(box.max, k);
    if (!(lo <= hi)) return std::nullopt;
    if (d == 0.0) {
      // Parallel to the slab: the ray stays in it or out of it.
      if (o < lo || o > hi) return std::nullopt;
      continue;
    }
    double t0 = (lo - o) / d;
    double t1 = (hi - o) / d;
    if (t0 > t1) std::swap(t0, t1);
    entry = std::max(entry, t0);
    exit = std::min(exit, t1);
    if (entry > exit + kRelativeTolerance * entry) return std::nullopt;
  }
  return entry;
}

std::optional<Frustum> Frustum::Make(const KUVMathPoint& eye, const KUVMathVector& sight,
                                     const KUVMathVector& up, double angle, double ratio,
                                     std::string& error) {
  if (!Finite(eye) || !Finite(sight) || !Finite(up) || !std::isfinite(angle) ||
      !std::isfinite(ratio)) {
    error = "a value of the camera is not finite";
    return std::nullopt;
  }
  if (sight.x == 0.0 && sight.y == 0.0 && sight.z == 0.0) {
    error = "the sight is zero";
    return std::nullopt;
  }
  if (!(angle > 0.0 && angle < std::numbers::pi)) {
    error = "the angle lies outside (0, pi)";
    return std::nullopt;
  }
  if (!(ratio > 0.0)) {
    error = "the ratio is not positive";
    return std::nullopt;
  }
  const KUVMathVector s = Unit(sight);
  const KUVMathVector unitUp = Unit(up);
  // Up made orthogonal to the sight; its length is the sine of their angle (0 for a zero up).
  const KUVMathVector across = Plus(unitUp, Times(s, -Dot(unitUp, s)));
  if (!(Length(across) > kFlatness)) {
    error = "the up direction is zero or parallel to the sight";
    return std::nullopt;
  }
  const KUVMathVector u = Unit(across);
  const KUVMathVector r = Cross(s, u);
  const double vertical = std::tan(0.5 * angle);
  const double horizontal = ratio * vertical;
  if (!std::isfinite(horizontal)) {
    error = "the opening is too wide";
    return std::nullopt;
  }

  Frustum frustum;
  frustum.eye_ = eye;
  frustum.sight_ = s;
  frustum.tanHalfAngle_ = vertical;
  // A point p is inside a side plane when Dot(p - eye, normal) >= 0: |Dot(p - eye, u)| at most
  // vertical * depth for the top and bottom planes, |Dot(p - eye, r)| at most horizontal * depth
  // for the right and left ones.
  frustum.normals_[0] = Unit(Plus(Times(s, vertical), Times(u, -1.0)));    // top
  frustum.normals_[1] = Unit(Plus(Times(s, vertical), u));                 // bottom
  frustum.normals_[2] = Unit(Plus(Times(s, horizontal), Times(r, -1.0)));  // right
  frustum.normals_[3] = Unit(Plus(Times(s, horizontal), r));               // left
  for (unsigned i = 0; i < 4; ++i) {
    const double side = (i & 1U) != 0 ? horizontal : -horizontal;
    const double height = (i & 2U) != 0 ? vertical : -vertical;
    frustum.corners_[i] = Plus(s, Plus(Times(r, side), Times(u, height)));
  }
  return frustum;
}

// For each plane, the corner of the box farthest on its inner side (max on the axes where the
// normal is positive) decides: the box is outside when even that corner is. The rounded value is
// monotonic in each coordinate, so that corner is the largest of the eight rounded values too.
//
// Without a near plane this is conservative behind the eye as well. The four side half-spaces
// meet only in front of the eye (|v| <= tan * depth forces depth >= 0), so a point behind the eye
// is outside the top or the bottom plane, or both: a box behind the eye that lies within the
// backward extension of the pyramid (both) or wholly above or below it is excluded. A box behind
// the eye that is wide enough to straddle that extension, with corners above it and below it and
// left and right of it, has no single plane it lies wholly outside of and is not excluded,
// although it does not meet the pyramid.
bool Frustum::Excludes(const Box& box) const noexcept {
  for (const auto& n : normals_) {
    const KUVMathVector d{(n.x >= 0.0 ? box.max.x : box.min.x) - eye_.x,
                          (n.y >= 0.0 ? box.max.y : box.min.y) - eye_.y,
                          (n.z >= 0.0 ? box.max.z : box.min.z) - eye_.z};
    // The unit normal carries a rounding of a few units relative to 1 on every component.
    const double tolerance = kRelativeTolerance * (std::abs(d.x) + std::abs(d.y) + std::abs(d.z));
    if (Dot(d, n) < -tolerance) return true;
  }
  return false;
}

double Frustum::ProjectedSize(const Box& box, double screenHeight) const noexcept {
  const double depth = Dot(Minus(box.Center(), eye_), sight_);
  if (!(depth > 0.0)) return kInfinity;
  return screenHeight * box.Diagonal() / (2.0 * depth * tanHalfAngle_);
}

// A depth that is not positive (or NaN) gives the box of the eye alone; an infinite depth gives
// infinite bounds on the axes the pyramid opens along.
Box Frustum::Bounds(double depth) const noexcept {
  Box bounds{eye_, eye_};
  if (!(depth > 0.0)) return bounds;
  const auto reach = [depth](double from, double along) {
    return along == 0.0 ? from : from + depth * along;
  };
  for (const auto& c : corners_) {
    const KUVMathPoint p{reach(eye_.x, c.x), reach(eye_.y, c.y), reach(eye_.z, c.z)};
    bounds.Enclose({p, p});
  }
  return bounds;
}

}  // namespace refindex
