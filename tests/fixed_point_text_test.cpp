// The fixed-point text of numbers (14 decimals) against what a fresh classic-locale stream with
// fixed notation and precision 14 writes, on many random doubles and floats.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <locale>
#include <random>
#include <sstream>

#include "requests/ZUNNavIndexV2FixedPointText.h"

namespace {

// The expected text. The classic locale is set explicitly because a new stream takes the global
// locale, which could bring another decimal sign or digit grouping.
std::string StreamText(double value) {
  std::ostringstream stream;
  stream.imbue(std::locale::classic());
  stream.setf(std::ios::fixed, std::ios::floatfield);
  stream.precision(14);
  stream << value;
  return stream.str();
}

// Compares texts, not numbers, so that -0.0 and NaN are checked too. A failure prints the value in
// hexadecimal, which shows the double exactly. The ASSERT leaves only this helper, so a caller's
// loop goes on with its next value.
void ExpectSameText(double value) {
  ASSERT_EQ(zun_navindex::FixedPointText(value).str(), StreamText(value)) << std::hexfloat << value;
}

// Texts written out by hand, independent of the stream. 0.1F widened to double is
// 0.100000001490116..., hence the digits after the zeros, and 1e20 needs 21 digits before the
// point.
TEST(FixedPointText, Examples) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {{1.5, "1.50000000000000"},
                        {-12, "-12.00000000000000"},
                        {1.0 / 3.0, "0.33333333333333"},
                        {0, "0.00000000000000"},
                        {static_cast<double>(0.1F), "0.10000000149012"},
                        {1e20, "100000000000000000000.00000000000000"}};
  for (const Case& c : cases) EXPECT_EQ(zun_navindex::FixedPointText(c.value).str(), c.text);
}

// Covers both ends of the double range, the signs of zero, infinity and NaN, and values near half
// a unit of the 14th decimal, where the stored double decides the rounding.
TEST(FixedPointText, SpecialValuesMatchTheStream) {
  for (const double value :
       {-0.0, std::numeric_limits<double>::max(), std::numeric_limits<double>::lowest(),
        std::numeric_limits<double>::min(), std::numeric_limits<double>::denorm_min(),
        std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
        std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN(),
        0.5e-14, 1.5e-14, 2.5e-14, -0.5e-14, 0.000000000000005, 0.000000000000015})
    ExpectSameText(value);
}

TEST(FixedPointText, RandomDoublesAndFloatsMatchTheStream) {
  // A fixed seed, so a failing value comes back on the next run.
  std::mt19937_64 random(20250203);
  std::uniform_int_distribution<std::uint64_t> bits;
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::uniform_int_distribution<int> exponent(-20, 25);
  std::uniform_int_distribution<std::int64_t> ticks(-(std::int64_t{1} << 40),
                                                    std::int64_t{1} << 40);
  for (int i = 0; i < 100000; ++i) {
    // Every bit pattern: huge, tiny, subnormal and special values.
    const std::uint64_t raw = bits(random);
    double anyDouble;
    // Copying the bytes reinterprets the bits without breaking the aliasing rules.
    std::memcpy(&anyDouble, &raw, sizeof anyDouble);
    ExpectSameText(anyDouble);
    // Coordinates of everyday magnitudes.
    ExpectSameText(unit(random) * std::pow(10.0, exponent(random)));
    // Exact halfway cases at the 15th decimal: multiples of 2^-50 lie on the rounding boundary.
    ExpectSameText(std::ldexp(static_cast<double>(ticks(random)), -50) + 0.5e-14);
    // Up to 2^40 steps of 2^-48, so magnitudes reach 2^-8, about 0.0039.
    ExpectSameText(std::ldexp(static_cast<double>(ticks(random)), -48));
    // Floats, widened first.
    const auto rawFloat = static_cast<std::uint32_t>(raw >> 32);
    float anyFloat;
    std::memcpy(&anyFloat, &rawFloat, sizeof anyFloat);
    ExpectSameText(static_cast<double>(anyFloat));
    ExpectSameText(static_cast<double>(static_cast<float>(unit(random) * 5000.0)));
  }
}

}  // namespace
