#pragma once
// Points, vectors and rigid (or any affine) transformations in model coordinates.
//
// Coefficient layout of KUVMathTransformation, used everywhere (GetCoef/SetCoef, the 12 numbers
// of a transformation in requests, the matrix text of answers): positions 0..8 are the 3x3 matrix
// M stored column by column, so 0..2 are the image of the x axis, 3..5 of the y axis and 6..8 of
// the z axis; positions 9..11 are the translation t. A point p has the image M*p + t.
// The identity is 1,0,0, 0,1,0, 0,0,1, 0,0,0.
//
// Thread safety: every class here is a plain value: const use may overlap on any threads, a
// change excludes every other use of that object.
#include <array>

#include "navindex/KUVLists.h"
#include "navindex/KUVPlatformExport.h"

class KUV_PLATFORM_API KUVMathVector {
public:
  KUVMathVector() = default;
  KUVMathVector(double ix, double iy, double iz) noexcept : x(ix), y(iy), z(iz) {}
  friend bool operator==(const KUVMathVector&, const KUVMathVector&) = default;

  double x = 0.0;
  double y = 0.0;
  double z = 0.0;
};

class KUV_PLATFORM_API KUVMathPoint {
public:
  KUVMathPoint() = default;
  KUVMathPoint(double ix, double iy, double iz) noexcept : x(ix), y(iy), z(iz) {}

  // Euclidean distance between two points.
  double DistanceTo(const KUVMathPoint& other) const noexcept;

  friend bool operator==(const KUVMathPoint&, const KUVMathPoint&) = default;

  double x = 0.0;
  double y = 0.0;
  double z = 0.0;
};

class KUV_PLATFORM_API KUVMathTransformation {
public:
  static constexpr int kCoefficientCount = 12;

  KUVMathTransformation() noexcept;  // the identity
  explicit KUVMathTransformation(const double coefficients[kCoefficientCount]) noexcept;
  explicit KUVMathTransformation(const std::array<double, kCoefficientCount>& coefficients) noexcept
      : coef_(coefficients) {}

  // Copies the first count coefficients (at most 12) into coefficients, in the layout above.
  void GetCoef(double* coefficients, int count = kCoefficientCount) const noexcept;
  // Sets the first count coefficients (at most 12) from coefficients.
  void SetCoef(const double* coefficients, int count = kCoefficientCount) noexcept;

  const std::array<double, kCoefficientCount>& Coefficients() const noexcept { return coef_; }

  // Composition: (a * b) applied to p is a applied to (b applied to p).
  friend KUV_PLATFORM_API KUVMathTransformation operator*(const KUVMathTransformation& a,
                                                          const KUVMathTransformation& b) noexcept;
  friend KUV_PLATFORM_API KUVMathPoint operator*(const KUVMathTransformation& t,
                                                 const KUVMathPoint& p) noexcept;
  // A vector is turned by the matrix only.
  friend KUV_PLATFORM_API KUVMathVector operator*(const KUVMathTransformation& t,
                                                  const KUVMathVector& v) noexcept;

  friend bool operator==(const KUVMathTransformation&, const KUVMathTransformation&) = default;

private:
  std::array<double, kCoefficientCount> coef_;
};

using KUVListValKUVMathPoint = KUVListVal<KUVMathPoint>;

// Single-precision point and direction, as a 3D viewer reports its camera.
class KUV_PLATFORM_API KUVMathPointf {
public:
  KUVMathPointf() = default;
  KUVMathPointf(float ix, float iy, float iz) noexcept : x(ix), y(iy), z(iz) {}
  friend bool operator==(const KUVMathPointf&, const KUVMathPointf&) = default;

  float x = 0.0F;
  float y = 0.0F;
  float z = 0.0F;
};

class KUV_PLATFORM_API KUVMathDirectionf {
public:
  KUVMathDirectionf() = default;
  KUVMathDirectionf(float ix, float iy, float iz) noexcept : x(ix), y(iy), z(iz) {}
  friend bool operator==(const KUVMathDirectionf&, const KUVMathDirectionf&) = default;

  float x = 0.0F;
  float y = 0.0F;
  float z = 0.0F;
};
