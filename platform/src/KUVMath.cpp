/*
 * Measures distances, and combines and applies affine transformations. A transformation is twelve
 * numbers: a column-major 3x3 matrix, then a translation. The product a * b applies b first and
 * then a. Points take the translation, while vectors, being directions, take just the matrix.
 */
#include "navindex/KUVMath.h"

#include <algorithm>
#include <cmath>

double KUVMathPoint::DistanceTo(const KUVMathPoint& other) const noexcept {
  // hypot keeps the squares from overflowing or underflowing on the way.
  return std::hypot(x - other.x, y - other.y, z - other.z);
}

KUVMathTransformation::KUVMathTransformation() noexcept
    : coef_{1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0} {}

KUVMathTransformation::KUVMathTransformation(
    const double coefficients[kCoefficientCount]) noexcept {
  std::copy_n(coefficients, kCoefficientCount, coef_.begin());
}

void KUVMathTransformation::GetCoef(double* coefficients, int count) const noexcept {
  if (coefficients == nullptr) return;
  // The clamp keeps the copy inside the array: 9 gives the matrix alone, and a negative count
  // copies nothing.
  std::copy_n(coef_.begin(), std::clamp(count, 0, kCoefficientCount), coefficients);
}

void KUVMathTransformation::SetCoef(const double* coefficients, int count) noexcept {
  if (coefficients == nullptr) return;
  // A short count replaces the leading coefficients only, so 9 keeps the present translation.
  std::copy_n(coefficients, std::clamp(count, 0, kCoefficientCount), coef_.begin());
}

namespace {
// Column-major 3x3: element (row, column) is at column * 3 + row.
constexpr std::size_t At(std::size_t row, std::size_t column) {
  // Row 1, column 2 is at 2 * 3 + 1 = 7.
  return column * 3 + row;
}
}  // namespace

KUVMathTransformation operator*(const KUVMathTransformation& a,
                                const KUVMathTransformation& b) noexcept {
  const auto& ma = a.coef_;
  const auto& mb = b.coef_;
  std::array<double, KUVMathTransformation::kCoefficientCount> r{};
  for (std::size_t row = 0; row < 3; ++row) {
    for (std::size_t column = 0; column < 3; ++column) {
      double sum = 0.0;
      for (std::size_t k = 0; k < 3; ++k) sum += ma[At(row, k)] * mb[At(k, column)];
      r[At(row, column)] = sum;
    }
    // Translation: A applied to b's translation, plus a's translation.
    double t = ma[9 + row];
    // If a doubles and moves x by 5, and b moves x by 3, t becomes 5 + 2 * 3 = 11.
    for (std::size_t k = 0; k < 3; ++k) t += ma[At(row, k)] * mb[9 + k];
    r[9 + row] = t;
  }
  return KUVMathTransformation(r);
}

KUVMathPoint operator*(const KUVMathTransformation& t, const KUVMathPoint& p) noexcept {
  const auto& m = t.coef_;
  return {m[At(0, 0)] * p.x + m[At(0, 1)] * p.y + m[At(0, 2)] * p.z + m[9],
          m[At(1, 0)] * p.x + m[At(1, 1)] * p.y + m[At(1, 2)] * p.z + m[10],
          m[At(2, 0)] * p.x + m[At(2, 1)] * p.y + m[At(2, 2)] * p.z + m[11]};
}

KUVMathVector operator*(const KUVMathTransformation& t, const KUVMathVector& v) noexcept {
  const auto& m = t.coef_;
  return {m[At(0, 0)] * v.x + m[At(0, 1)] * v.y + m[At(0, 2)] * v.z,
          m[At(1, 0)] * v.x + m[At(1, 1)] * v.y + m[At(1, 2)] * v.z,
          m[At(2, 0)] * v.x + m[At(2, 1)] * v.y + m[At(2, 2)] * v.z};
}
