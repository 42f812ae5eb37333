// Geometry of the reference index service: boxes, placed boxes, rays and the view pyramid, against
// answers worked out by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <optional>
#include <string>

#include "navindex/KUVMath.h"
#include "refindex/Geometry.h"

namespace {

using refindex::Box;
using refindex::Frustum;
using refindex::OrientedBox;

constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kHalfRoot2 = std::sqrt(0.5);  // cos 45° = sin 45°

void ExpectBoxNear(const Box& actual, const Box& expected, double tolerance = 1e-12) {
  EXPECT_NEAR(actual.min.x, expected.min.x, tolerance);
  EXPECT_NEAR(actual.min.y, expected.min.y, tolerance);
  EXPECT_NEAR(actual.min.z, expected.min.z, tolerance);
  EXPECT_NEAR(actual.max.x, expected.max.x, tolerance);
  EXPECT_NEAR(actual.max.y, expected.max.y, tolerance);
  EXPECT_NEAR(actual.max.z, expected.max.z, tolerance);
}

// A rotation by angle about z, then a translation.
KUVMathTransformation RotationZ(double angle, KUVMathVector translation = {}) {
  const double c = std::cos(angle);
  const double s = std::sin(angle);
  return KUVMathTransformation(std::array<double, 12>{c, s, 0, -s, c, 0, 0, 0, 1, translation.x,
                                                      translation.y, translation.z});
}

// The cube [-0.5, 0.5]^3 turned by 45° about z: in plan a square with its vertices on the axes at
// ±sqrt(1/2) and its faces on x ± y = ±sqrt(1/2).
OrientedBox TurnedCube() {
  std::string error;
  auto box = OrientedBox::Make({-0.5, -0.5, -0.5}, {0.5, 0.5, 0.5}, RotationZ(std::numbers::pi / 4),
                               error);
  EXPECT_TRUE(box) << error;
  return *box;
}

// --- Boxes ---

TEST(GeometryBox, MeasuresAndGrows) {
  const Box box{{0, 0, 0}, {2, 4, 4}};
  EXPECT_EQ(box.Center(), (KUVMathPoint{1, 2, 2}));
  EXPECT_DOUBLE_EQ(box.Diagonal(), 6.0);

  Box enclosing = box;
  enclosing.Enclose({{-1, 1, 1}, {1, 5, 2}});
  EXPECT_EQ(enclosing.min, (KUVMathPoint{-1, 0, 0}));
  EXPECT_EQ(enclosing.max, (KUVMathPoint{2, 5, 4}));

  const Box grown = box.Grown(1);
  EXPECT_EQ(grown.min, (KUVMathPoint{-1, -1, -1}));
  EXPECT_EQ(grown.max, (KUVMathPoint{3, 5, 5}));
  // Shrinking by more than half the width collapses that axis to its middle.
  const Box shrunk = box.Grown(-1.5);
  EXPECT_EQ(shrunk.min, (KUVMathPoint{1, 1.5, 1.5}));
  EXPECT_EQ(shrunk.max, (KUVMathPoint{1, 2.5, 2.5}));
}

TEST(GeometryBox, MeetingAndWithin) {
  const Box unit{{0, 0, 0}, {1, 1, 1}};
  EXPECT_TRUE(Intersects(unit, Box{{1, 1, 1}, {2, 2, 2}}));  // a corner in common
  EXPECT_TRUE(Intersects(unit, Box{{0.5, 0.5, 0.5}, {3, 3, 3}}));
  EXPECT_FALSE(Intersects(unit, Box{{1, 0, 1.5}, {2, 1, 2}}));
  EXPECT_TRUE(Within(Box{{0, 0.5, 0}, {1, 1, 0.5}}, unit));  // touching the sides
  EXPECT_FALSE(Within(Box{{0, 0.5, 0}, {1, 1.5, 0.5}}, unit));
}

TEST(GeometryBox, Distances) {
  const Box unit{{0, 0, 0}, {1, 1, 1}};
  struct Case {
    const char* name;
    Box other;
    double distance;
  } const cases[] = {
      {"3-4-5 gap", {{4, 5, 0}, {5, 6, 1}}, 5.0},
      {"3-4-5 gap on the low side", {{-4, -5, 0.5}, {-3, -4, 2}}, 5.0},
      {"one axis apart", {{0.2, 0.2, 3}, {0.4, 0.4, 4}}, 2.0},
      {"touching a face", {{1, 0, 0}, {2, 1, 1}}, 0.0},
      {"overlapping", {{0.5, 0.5, 0.5}, {2, 2, 2}}, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DOUBLE_EQ(Distance(unit, c.other), c.distance);
    EXPECT_DOUBLE_EQ(Distance(c.other, unit), c.distance);
  }
  EXPECT_DOUBLE_EQ(Distance(KUVMathPoint{4, 5, 0.5}, unit), 5.0);
  EXPECT_DOUBLE_EQ(Distance(KUVMathPoint{0.5, 0.5, 0.5}, unit), 0.0);
  // The farthest corner of [-1, 3] x [-4, 2] x [0, 0] from the origin is (3, -4, 0).
  EXPECT_DOUBLE_EQ(FarthestDistance({0, 0, 0}, Box{{-1, -4, 0}, {3, 2, 0}}), 5.0);
}

TEST(GeometryBox, PlaceBoxOfRotations) {
  // A quarter turn about z then 10 along x: (x, y, z) goes to (10 - y, x, z), exactly.
  const KUVMathTransformation quarter(std::array<double, 12>{0, 1, 0, -1, 0, 0, 0, 0, 1, 10, 0, 0});
  const Box placed = PlaceBox(quarter, Box{{0, 0, 0}, {1, 2, 3}});
  EXPECT_EQ(placed.min, (KUVMathPoint{8, 0, 0}));
  EXPECT_EQ(placed.max, (KUVMathPoint{10, 1, 3}));

  // An eighth of a turn: the unit cube's box widens to ±sqrt(1/2) in x and y.
  ExpectBoxNear(PlaceBox(RotationZ(std::numbers::pi / 4, {1, 2, 3}),
                         Box{{-0.5, -0.5, -0.5}, {0.5, 0.5, 0.5}}),
                Box{{1 - kHalfRoot2, 2 - kHalfRoot2, 2.5}, {1 + kHalfRoot2, 2 + kHalfRoot2, 3.5}});
}

// --- Rays ---

TEST(GeometryRay, EntryTable) {
  const Box unit{{0, 0, 0}, {1, 1, 1}};
  struct Case {
    const char* name;
    KUVMathPoint origin;
    KUVMathVector direction;
    std::optional<double> entry;
  } const cases[] = {
      {"from outside along x", {-1, 0.5, 0.5}, {1, 0, 0}, 1.0},
      {"direction not normalised", {-1, 0.5, 0.5}, {2, 0, 0}, 0.5},
      {"from the far side", {3, 0.5, 0.5}, {-1, 0, 0}, 2.0},
      {"diagonal through a corner", {-1, -1, -1}, {1, 1, 1}, 1.0},
      {"oblique into a face", {-1, 0.5, -0.25}, {2, 0, 1}, 0.5},  // enters at (0, 0.5, 0.25)
      {"origin inside", {0.5, 0.5, 0.5}, {1, 0, 0}, 0.0},
      {"origin on a face, leaving", {0, 0.5, 0.5}, {-1, 0, 0}, 0.0},
      {"pointing away", {-1, 0.5, 0.5}, {-1, 0, 0}, std::nullopt},
      {"passing beside", {-1, 0.5, 0.5}, {1, 2, 0}, std::nullopt},
      {"grazing an edge", {-1, 0, 0.5}, {1, 1, 0}, 1.0},
      {"grazing a face", {-1, 0.5, 1}, {1, 0, 0}, 1.0},
      {"zero components, inside the slabs", {0.25, -2, 0.75}, {0, 4, 0}, 0.5},
      {"zero component, outside its slab", {-1, 0.5, 1.5}, {1, 0, 0}, std::nullopt},
      {"zero direction, origin inside", {0.5, 1, 0.5}, {0, 0, 0}, 0.0},
      {"zero direction, origin outside", {0.5, 2, 0.5}, {0, 0, 0}, std::nullopt},
      {"non-finite direction", {-1, 0.5, 0.5}, {kNaN, 0, 0}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto entry = refindex::RayEntry(c.origin, c.direction, unit);
    ASSERT_EQ(entry.has_value(), c.entry.has_value());
    if (entry) {
      EXPECT_DOUBLE_EQ(*entry, *c.entry);
    }
  }
}

// --- The view pyramid ---

TEST(GeometryFrustum, ExcludesTable) {
  // The eye at the origin looking along +x with z up: right is -y. A 90° vertical opening sees
  // |z| <= depth; the ratio sets |y| <= ratio * depth.
  struct Case {
    const char* name;
    KUVMathVector sight;
    KUVMathVector up;
    double ratio;
    Box box;
    bool excluded;
  } const cases[] = {
      {"straight ahead", {1, 0, 0}, {0, 0, 1}, 1, {{9, -1, -1}, {11, 1, 1}}, false},
      {"holding the eye", {1, 0, 0}, {0, 0, 1}, 1, {{-1, -1, -1}, {1, 1, 1}}, false},
      {"behind the eye", {1, 0, 0}, {0, 0, 1}, 1, {{-11, -1, -1}, {-9, 1, 1}}, true},
      {"behind the eye and above", {1, 0, 0}, {0, 0, 1}, 1, {{-11, -1, 5}, {-9, 1, 6}}, true},
      {"beside, ratio 1", {1, 0, 0}, {0, 0, 1}, 1, {{9, 12, -1}, {11, 14, 1}}, true},
      {"beside, ratio 3", {1, 0, 0}, {0, 0, 1}, 3, {{9, 12, -1}, {11, 14, 1}}, false},
      {"above, ratio 3", {1, 0, 0}, {0, 0, 1}, 3, {{9, -1, 12}, {11, 1, 14}}, true},
      {"touching the left plane", {1, 0, 0}, {0, 0, 1}, 1, {{8, 10, -1}, {10, 11, 1}}, false},
      {"just beyond the left plane", {1, 0, 0}, {0, 0, 1}, 1, {{8, 10.001, -1}, {10, 11, 1}}, true},
      // Sight along x = y, up (1, 1, 1) made orthogonal to it: z. A point (a, a, z) lies at depth
      // a * sqrt(2) and is seen when |z| <= a * sqrt(2).
      {"skew sight, ahead", {1, 1, 0}, {1, 1, 1}, 1, {{9, 9, 12}, {10, 10, 13}}, false},
      {"skew sight, above", {1, 1, 0}, {1, 1, 1}, 1, {{9, 9, 15}, {10, 10, 16}}, true},
      // Conservative behind the eye: this box does not meet the pyramid, but it has corners
      // above, below, left and right of its backward extension, so no single side plane has
      // it wholly outside (see Frustum::Excludes).
      {"behind the eye and straddling",
       {1, 0, 0},
       {0, 0, 1},
       1,
       {{-2, -10, -10}, {-1, 10, 10}},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    const auto frustum =
        Frustum::Make({0, 0, 0}, c.sight, c.up, std::numbers::pi / 2, c.ratio, error);
    ASSERT_TRUE(frustum) << error;
    EXPECT_EQ(frustum->Excludes(c.box), c.excluded);
  }
}

TEST(GeometryFrustum, ProjectedSize) {
  std::string error;
  // The eye at (1, 2, 3) looking along -z (sight not normalised), y up, 90° opening.
  const auto frustum =
      Frustum::Make({1, 2, 3}, {0, 0, -5}, {0, 1, 0}, std::numbers::pi / 2, 1.5, error);
  ASSERT_TRUE(frustum) << error;
  // Diagonal 1 (a 0.6 by 0.8 rectangle), centre at depth 10: 1000 * 1 / (2 * 10 * tan 45°).
  EXPECT_NEAR(frustum->ProjectedSize(Box{{0.7, 1.6, -7}, {1.3, 2.4, -7}}, 1000), 50.0, 1e-9);
  // Twice as far, half the size; off the axis only the depth counts.
  EXPECT_NEAR(frustum->ProjectedSize(Box{{4.7, 1.6, -17}, {5.3, 2.4, -17}}, 1000), 25.0, 1e-9);
  // A 60° opening: 1000 / (2 * 10 * tan 30°) = 50 * sqrt(3).
  const auto narrow =
      Frustum::Make({1, 2, 3}, {0, 0, -5}, {0, 1, 0}, std::numbers::pi / 3, 1.5, error);
  ASSERT_TRUE(narrow) << error;
  EXPECT_NEAR(narrow->ProjectedSize(Box{{0.7, 1.6, -7}, {1.3, 2.4, -7}}, 1000),
              50.0 * std::sqrt(3.0), 1e-9);
  // Centre behind or level with the eye.
  EXPECT_EQ(frustum->ProjectedSize(Box{{0, 0, 12}, {1, 1, 14}}, 1000), kInfinity);
  EXPECT_EQ(frustum->ProjectedSize(Box{{0, 0, 2}, {1, 1, 4}}, 1000), kInfinity);
}

TEST(GeometryFrustum, Bounds) {
  std::string error;
  const auto frustum =
      Frustum::Make({1, 0, 0}, {1, 0, 0}, {0, 0, 1}, std::numbers::pi / 2, 2, error);
  ASSERT_TRUE(frustum) << error;
  // At depth 10 the cross-section reaches ±20 across and ±10 up.
  ExpectBoxNear(frustum->Bounds(10), Box{{1, -20, -10}, {11, 20, 10}});
  ExpectBoxNear(frustum->Bounds(0), Box{{1, 0, 0}, {1, 0, 0}}, 0.0);
}

TEST(GeometryFrustum, MakeRefusals) {
  struct Case {
    const char* name;
    KUVMathPoint eye;
    KUVMathVector sight;
    KUVMathVector up;
    double angle;
    double ratio;
  } const cases[] = {
      {"zero sight", {0, 0, 0}, {0, 0, 0}, {0, 0, 1}, 1, 1},
      {"up along the sight", {0, 0, 0}, {1, 2, 3}, {-2, -4, -6}, 1, 1},
      {"zero up", {0, 0, 0}, {1, 0, 0}, {0, 0, 0}, 1, 1},
      {"zero angle", {0, 0, 0}, {1, 0, 0}, {0, 0, 1}, 0, 1},
      {"angle pi", {0, 0, 0}, {1, 0, 0}, {0, 0, 1}, std::numbers::pi, 1},
      {"negative angle", {0, 0, 0}, {1, 0, 0}, {0, 0, 1}, -1, 1},
      {"zero ratio", {0, 0, 0}, {1, 0, 0}, {0, 0, 1}, 1, 0},
      {"negative ratio", {0, 0, 0}, {1, 0, 0}, {0, 0, 1}, 1, -2},
      {"infinite ratio", {0, 0, 0}, {1, 0, 0}, {0, 0, 1}, 1, kInfinity},
      {"NaN eye", {kNaN, 0, 0}, {1, 0, 0}, {0, 0, 1}, 1, 1},
      {"NaN angle", {0, 0, 0}, {1, 0, 0}, {0, 0, 1}, kNaN, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    EXPECT_FALSE(Frustum::Make(c.eye, c.sight, c.up, c.angle, c.ratio, error));
    EXPECT_FALSE(error.empty());
  }
}

// --- Oriented boxes ---

TEST(GeometryOrientedBox, TurnedCubeIntersects) {
  const OrientedBox turned = TurnedCube();
  ExpectBoxNear(turned.Bounds(),
                Box{{-kHalfRoot2, -kHalfRoot2, -0.5}, {kHalfRoot2, kHalfRoot2, 0.5}});
  const double h = kHalfRoot2 / 2;  // (h, h) lies on the face x + y = sqrt(1/2)
  const double vertex = turned.Bounds().max.x;
  EXPECT_NEAR(vertex, kHalfRoot2, 1e-15);
  struct Case {
    const char* name;
    Box box;
    bool boundsMeet;
    bool meets;
  } const cases[] = {
      // In the corner of the bounds beyond the face x + y = sqrt(1/2): only the exact test sees it.
      {"in the corner gap", {{0.4, 0.4, -0.5}, {1, 1, 0.5}}, true, false},
      {"across the face", {{0.3, 0.3, -0.5}, {1, 1, 0.5}}, true, true},
      {"touching the face with a corner edge", {{h, h, -0.5}, {1, 1, 0.5}}, true, true},
      // The vertical edge at (sqrt(1/2), 0), as computed: beyond Bounds() nothing meets.
      {"touching the vertex edge", {{vertex, -0.1, -0.5}, {2, 0.1, 0.5}}, true, true},
      {"beyond the vertex edge", {{vertex + 1e-6, -0.1, -0.5}, {2, 0.1, 0.5}}, false, false},
      {"touching the top face", {{-0.1, -0.1, 0.5}, {0.1, 0.1, 1}}, true, true},
      {"above the top face", {{-0.1, -0.1, 0.6}, {0.1, 0.1, 1}}, false, false},
      {"inside", {{-0.1, -0.1, -0.1}, {0.1, 0.1, 0.1}}, true, true},
      {"around", {{-5, -5, -5}, {5, 5, 5}}, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Intersects(turned.Bounds(), c.box), c.boundsMeet);
    EXPECT_EQ(turned.Intersects(c.box), c.meets);
  }
}

TEST(GeometryOrientedBox, TouchingFarFromTheOrigin) {
  // The same touching face, 1000 away: the tolerance follows the size of the coordinates.
  std::string error;
  const auto far = OrientedBox::Make({-0.5, -0.5, -0.5}, {0.5, 0.5, 0.5},
                                     RotationZ(std::numbers::pi / 4, {1000, -1000, 1000}), error);
  ASSERT_TRUE(far) << error;
  const double h = kHalfRoot2 / 2;
  EXPECT_TRUE(far->Intersects(Box{{1000 + h, -1000 + h, 999.5}, {1001, -999, 1000.5}}));
  EXPECT_FALSE(far->Intersects(Box{{1000.4, -999.6, 999.5}, {1001, -999, 1000.5}}));
}

TEST(GeometryOrientedBox, ShearedIntersects) {
  // The unit cube sheared by the columns (1, 0, 1), (1, 1, 0), (0, 1, 1) (determinant 2). Local
  // coordinates: u = (x - y + z) / 2, v = (x + y - z) / 2, w = (-x + y + z) / 2, each in [0, 1].
  // The face u = 0 has the normal (1, -1, 1), which is neither an edge, nor a world axis, nor the
  // cross product of an edge with one: only the cofactor normal separates a box just beyond it.
  std::string error;
  const auto sheared = OrientedBox::Make(
      {0, 0, 0}, {1, 1, 1},
      KUVMathTransformation(std::array<double, 12>{1, 0, 1, 1, 1, 0, 0, 1, 1, 0, 0, 0}), error);
  ASSERT_TRUE(sheared) << error;
  ExpectBoxNear(sheared->Bounds(), Box{{0, 0, 0}, {2, 2, 2}}, 0.0);
  // Boxes about the middle (1/2, 1, 1/2) of the face u = 0, moved outward along (-1, 1, -1).
  struct Case {
    const char* name;
    Box box;
    bool meets;
  } const cases[] = {
      {"beyond the face", {{0.35, 1.05, 0.35}, {0.45, 1.15, 0.45}}, false},  // u at most -0.075
      {"touching the face", {{0.4, 1.0, 0.4}, {0.5, 1.1, 0.5}}, true},       // u at most 0
      {"across the face", {{0.45, 0.95, 0.45}, {0.55, 1.05, 0.55}}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(Intersects(sheared->Bounds(), c.box));
    EXPECT_EQ(sheared->Intersects(c.box), c.meets);
  }
  // The corners of this box have u and v in [0.4, 0.65], w in [0.3, 0.55].
  EXPECT_TRUE(sheared->Contains(Box{{0.9, 0.9, 0.9}, {1.2, 1, 1}}));
  // The point (1.6, 0.6, 1) has u = 1, v = 0.6, w = 0: on two faces; (1.7, 0.6, 1) has u = 1.05.
  EXPECT_TRUE(sheared->Contains(Box{{1.6, 0.6, 1}, {1.6, 0.6, 1}}));
  EXPECT_FALSE(sheared->Contains(Box{{1.6, 0.6, 1}, {1.7, 0.6, 1}}));
}

TEST(GeometryOrientedBox, Contains) {
  const OrientedBox turned = TurnedCube();
  const double h =
      kHalfRoot2 / 2;  // the largest axis-aligned square in the turned one is [-h, h]^2
  struct Case {
    const char* name;
    Box box;
    bool contained;
  } const cases[] = {
      {"small, in the middle", {{-0.2, -0.2, -0.2}, {0.2, 0.2, 0.2}}, true},
      {"touching the faces with its corners", {{-h, -h, -0.5}, {h, h, 0.5}}, true},
      {"a corner beyond a face", {{-0.4, -0.4, -0.2}, {0.4, 0.4, 0.2}}, false},
      {"above the top face", {{-h, -h, -0.5}, {h, h, 0.6}}, false},
      {"around", {{-1, -1, -1}, {1, 1, 1}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(turned.Contains(c.box), c.contained);
  }
}

TEST(GeometryOrientedBox, IdentityAndFlat) {
  std::string error;
  const Box box{{1, 2, 3}, {4, 6, 8}};
  const auto same = OrientedBox::Make(box.min, box.max, KUVMathTransformation(), error);
  ASSERT_TRUE(same) << error;
  EXPECT_EQ(same->Bounds().min, box.min);
  EXPECT_EQ(same->Bounds().max, box.max);
  EXPECT_TRUE(same->Contains(box));
  EXPECT_TRUE(same->Intersects(Box{{4, 6, 8}, {5, 7, 9}}));  // a corner in common
  EXPECT_FALSE(same->Contains(Box{{1, 2, 3}, {4, 6, 8.5}}));

  // cornerMin equal to cornerMax on z is allowed: the square z = 0, turned by 45°.
  const auto flat =
      OrientedBox::Make({-0.5, -0.5, 0}, {0.5, 0.5, 0}, RotationZ(std::numbers::pi / 4), error);
  ASSERT_TRUE(flat) << error;
  ExpectBoxNear(flat->Bounds(), Box{{-kHalfRoot2, -kHalfRoot2, 0}, {kHalfRoot2, kHalfRoot2, 0}});
  EXPECT_TRUE(flat->Intersects(Box{{-0.1, -0.1, 0}, {0.1, 0.1, 1}}));  // touching from above
  EXPECT_FALSE(flat->Intersects(Box{{-0.1, -0.1, 0.1}, {0.1, 0.1, 1}}));
  EXPECT_FALSE(
      flat->Intersects(Box{{0.4, 0.4, -1}, {1, 1, 1}}));  // the corner gap, through the plane
  EXPECT_TRUE(flat->Contains(Box{{-0.2, -0.2, 0}, {0.2, 0.2, 0}}));
  EXPECT_FALSE(flat->Contains(Box{{-0.2, -0.2, 0}, {0.2, 0.2, 0.1}}));
}

TEST(GeometryOrientedBox, MakeRefusals) {
  const KUVMathTransformation identity;
  struct Case {
    const char* name;
    KUVMathPoint cornerMin;
    KUVMathPoint cornerMax;
    KUVMathTransformation placement;
  } const cases[] = {
      {"cornerMin above cornerMax on y", {0, 2, 0}, {1, 1, 1}, identity},
      {"NaN corner", {0, 0, kNaN}, {1, 1, 1}, identity},
      {"third column the sum of the others",
       {0, 0, 0},
       {1, 1, 1},
       KUVMathTransformation(std::array<double, 12>{1, 0, 0, 0, 1, 0, 1, 1, 0, 0, 0, 0})},
      {"zero column",
       {0, 0, 0},
       {1, 1, 1},
       KUVMathTransformation(std::array<double, 12>{1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0})},
      {"nearly flat",
       {0, 0, 0},
       {1, 1, 1},
       KUVMathTransformation(std::array<double, 12>{1, 0, 0, 0, 1, 0, 1, 1, 1e-13, 0, 0, 0})},
      {"infinite translation",
       {0, 0, 0},
       {1, 1, 1},
       KUVMathTransformation(std::array<double, 12>{1, 0, 0, 0, 1, 0, 0, 0, 1, kInfinity, 0, 0})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    EXPECT_FALSE(OrientedBox::Make(c.cornerMin, c.cornerMax, c.placement, error));
    EXPECT_FALSE(error.empty());
  }
  // Singular relative to the scale: a uniformly tiny placement is as regular as the identity.
  std::string error;
  const auto tiny = OrientedBox::Make({0, 0, 0}, {1, 1, 1},
                                      KUVMathTransformation(std::array<double, 12>{
                                          1e-100, 0, 0, 0, 1e-100, 0, 0, 0, 1e-100, 0, 0, 0}),
                                      error);
  ASSERT_TRUE(tiny) << error;
  EXPECT_TRUE(tiny->Intersects(Box{{1e-100, 1e-100, 1e-100}, {2e-100, 2e-100, 2e-100}}));
  EXPECT_FALSE(tiny->Intersects(Box{{1.5e-100, 0, 0}, {2e-100, 1e-100, 1e-100}}));
}

}  // namespace
