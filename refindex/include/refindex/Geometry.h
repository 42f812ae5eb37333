#pragma once
// Geometry of the reference index service: axis-aligned boxes in world coordinates and the
// volumes that queries test them against. Matrices use the platform's layout (KUVMath.h): the
// 3x3 part column by column, then the translation; a point p goes to M*p + t.
//
// Every test counts touching as meeting: boxes that share only a face, an edge or a corner
// intersect, a box at exactly the distance is within it.
#include <array>
#include <cstddef>
#include <optional>
#include <string>

#include "navindex/KUVMath.h"

namespace refindex {

// An axis-aligned box, min not above max on any axis.
struct Box {
  KUVMathPoint min;
  KUVMathPoint max;

  KUVMathPoint Center() const noexcept;
  double Diagonal() const noexcept;
  // This box grown by the other, so that it holds both.
  void Enclose(const Box& other) noexcept;
  // This box grown by distance on every side.
  Box Grown(double distance) const noexcept;
};

// The axis-aligned box of the eight corners of box placed by placement.
Box PlaceBox(const KUVMathTransformation& placement, const Box& box) noexcept;

// true when the two boxes meet (touching included).
bool Intersects(const Box& a, const Box& b) noexcept;
// true when inner lies wholly within outer (touching the sides included).
bool Within(const Box& inner, const Box& outer) noexcept;
// Euclidean distance between a point and a box (0 inside), and between two boxes (0 when they
// meet).
double Distance(const KUVMathPoint& point, const Box& box) noexcept;
double Distance(const Box& a, const Box& b) noexcept;
// Distance from a point to the farthest corner of a box: a box lies wholly within a sphere
// exactly when this is at most the radius.
double FarthestDistance(const KUVMathPoint& point, const Box& box) noexcept;

// The box from cornerMin to cornerMax placed by placement: an oriented box, or for a placement
// that is not a rotation a parallelepiped.
class OrientedBox {
public:
  // nullopt, with the reason in error, when a corner lies above the other on an axis or the
  // placement's 3x3 part is singular (the volume would be flat).
  static std::optional<OrientedBox> Make(const KUVMathPoint& cornerMin,
                                         const KUVMathPoint& cornerMax,
                                         const KUVMathTransformation& placement,
                                         std::string& error);

  // Exact test by separating axes: the three axes of each box and the nine cross products of
  // their edges.
  bool Intersects(const Box& box) const noexcept;
  // true when every corner of box lies in this volume.
  bool Contains(const Box& box) const noexcept;
  // The axis-aligned box around this volume.
  const Box& Bounds() const noexcept { return bounds_; }

private:
  // A candidate separating axis with the projection of this volume on it.
  struct Axis {
    KUVMathVector direction;  // unit
    double centre = 0.0;      // projection of the volume's centre
    double radius = 0.0;      // half the width of the volume's projection
    double scale = 0.0;       // size of the terms behind centre, which sets the rounding tolerance
  };
  static constexpr std::size_t kFaceAxes = 3;  // axes_[0, kFaceAxes): the face normals
  static constexpr std::size_t kMaxAxes = 12;

  OrientedBox() = default;
  // The volume's three face normals, then those of the nine cross products of its edge
  // directions with the world axes that are not nearly zero. The world axes are bounds_.
  std::array<Axis, kMaxAxes> axes_{};
  std::size_t axisCount_ = 0;
  Box bounds_;
};

// The parameter t >= 0 at which the ray origin + t * direction first meets box (0 when the origin
// lies in it), or nullopt when the ray misses it. direction need not be normalised; a zero
// direction meets only a box holding the origin.
std::optional<double> RayEntry(const KUVMathPoint& origin, const KUVMathVector& direction,
                               const Box& box) noexcept;

// The view pyramid of a perspective camera: apex at the eye, opening along the sight, with no
// near or far plane.
class Frustum {
public:
  // angle: the full vertical opening, in radians (0 < angle < pi); ratio: width over height of
  // the screen (> 0). nullopt, with the reason in error, for a zero sight, an up parallel to the
  // sight, an angle or a ratio out of range, or non-finite values.
  static std::optional<Frustum> Make(const KUVMathPoint& eye, const KUVMathVector& sight,
                                     const KUVMathVector& up, double angle, double ratio,
                                     std::string& error);

  // true when the box lies wholly outside one of the four side planes.
  bool Excludes(const Box& box) const noexcept;
  // Height in pixels of the box on a screen of screenHeight pixels: screenHeight * diagonal /
  // (2 * depth of the centre * tan(angle / 2)). Infinite when the centre is not in front of the
  // eye.
  double ProjectedSize(const Box& box, double screenHeight) const noexcept;
  // The box of the part of the pyramid within this distance of the eye along the sight, which
  // a spatial index can be asked for before the exact test.
  Box Bounds(double depth) const noexcept;

private:
  Frustum() = default;
  KUVMathPoint eye_;
  KUVMathVector sight_;       // unit
  KUVMathVector normals_[4];  // inward unit normals of the side planes through the eye
  KUVMathVector corners_[4];  // unit-depth directions of the four edges of the pyramid
  double tanHalfAngle_ = 0.0;
};

}  // namespace refindex
