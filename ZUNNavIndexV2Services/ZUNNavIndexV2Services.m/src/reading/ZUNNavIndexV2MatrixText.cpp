#include "reading/ZUNNavIndexV2MatrixText.h"

#include <locale.h>

#include <array>
#include <bit>
#include <cerrno>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

#include "reading/ZUNNavIndexV2Intrinsics.h"

namespace zun_navindex {
namespace {

// The classic locale's white space, which the stream skips before every number and separator.
// All of it lies at or below the space, where digits, signs and separators do not: one comparison
// settles those.
bool IsBlank(char c) noexcept {
  return static_cast<unsigned char>(c) <= ' ' && (c == ' ' || (c >= '\t' && c <= '\r'));
}

bool IsDigit(char c) noexcept {
  return c >= '0' && c <= '9';
}

const char* SkipBlanks(const char* p, const char* end) noexcept {
  while (p != end && IsBlank(*p)) ++p;
  return p;
}

// The stream converts what it collected with the C library in the "C" locale. from_chars agrees
// with it except out of range, where it leaves the value alone: there the C library tells
// overflow (a failure for the stream) from underflow (a zero or denormal it accepts).
bool ConvertOutOfRange(const char* first, const char* last, double& value) noexcept {
  static const locale_t classic = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  if (classic == static_cast<locale_t>(nullptr)) return false;
  try {
    const std::string text(first, last);
    value = strtod_l(text.c_str(), nullptr, classic);
  } catch (...) {
    return false;
  }
  return !std::isinf(value);
}

// Most numbers of a matrix text (0, 1, coordinates with a few decimals) have few digits and a small
// exponent: then the digits as an integer and the power of ten are both exact doubles, and one
// multiplication or division rounds correctly. Anything else goes to from_chars.
bool ConvertExactly(bool negative, std::uint64_t digits, std::int64_t exponent,
                    double& value) noexcept {
  static constexpr double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                       1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                       1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  constexpr std::uint64_t kExactDigits = std::uint64_t{1} << 53;
  constexpr std::int64_t kExactPower = 22;
  if (digits > kExactDigits || exponent < -kExactPower || exponent > kExactPower) return false;
  const double magnitude = static_cast<double>(digits);
  value = exponent >= 0 ? magnitude * kPowers[exponent] : magnitude / kPowers[-exponent];
  if (negative) value = -value;
  return true;
}

// std::bit_width as an int (it gives the argument's type before C++23).
constexpr int BitWidth(std::uint64_t value) noexcept {
  return static_cast<int>(std::bit_width(value));
}

// The same for a value known not to be 0: with a low bit set, which changes no width, the
// compiler needs no case for 0 (on the path of every long fraction).
constexpr int NonZeroBitWidth(std::uint64_t value) noexcept {
  return BitWidth(value | 1);
}

// Up to 19 significant digits over a power of ten up to 10^19 (the rotations and coordinates of
// the service's matrices, written with 17 digits): the quotient is computed exactly in 128 bits
// and rounded once to the nearest double, ties to even, as a correct conversion rounds. Only the
// few numbers that MultiplyByReciprocal below cannot settle come here.
bool DivideExactly(bool negative, std::uint64_t digits, std::int64_t exponent,
                   double& value) noexcept {
  static constexpr std::uint64_t kPowers[] = {1u,
                                              10u,
                                              100u,
                                              1000u,
                                              10000u,
                                              100000u,
                                              1000000u,
                                              10000000u,
                                              100000000u,
                                              1000000000u,
                                              10000000000u,
                                              100000000000u,
                                              1000000000000u,
                                              10000000000000u,
                                              100000000000000u,
                                              1000000000000000u,
                                              10000000000000000u,
                                              100000000000000000u,
                                              1000000000000000000u,
                                              10000000000000000000u};
  if (digits == 0 || exponent >= 0 || exponent < -19) return false;
  const std::uint64_t divisor = kPowers[-exponent];
  const int digitBits = BitWidth(digits);
  const int divisorBits = BitWidth(divisor);
  // The numerator takes 63 + divisorBits bits, so that the quotient has 63 or 64.
  const int shift = 63 + divisorBits - digitBits;
  std::uint64_t quotient = 0;
  std::uint64_t remainder = 0;
  Divide(ShiftLeft(digits, shift), divisor, quotient, remainder);
  const bool inexact = remainder != 0;
  // Keep 53 bits, rounding what is dropped (and what the division left) to the nearest.
  int dropped = NonZeroBitWidth(quotient) - 53;
  std::uint64_t mantissa = quotient >> dropped;
  const std::uint64_t rest = quotient & ((std::uint64_t{1} << dropped) - 1);
  const std::uint64_t half = std::uint64_t{1} << (dropped - 1);
  if (rest > half || (rest == half && (inexact || (mantissa & 1) != 0))) ++mantissa;
  if (mantissa == std::uint64_t{1} << 53) {
    mantissa >>= 1;
    ++dropped;
  }
  // mantissa * 2^(dropped - shift), a normal double (the quotient is at least 10^-19): its bits
  // are the biased exponent of the mantissa's leading bit and the 52 bits after it.
  const int biasedExponent = dropped - shift + 52 + 1023;
  const auto exponent2 = static_cast<std::uint64_t>(biasedExponent);
  const std::uint64_t bits = (static_cast<std::uint64_t>(negative) << 63) | (exponent2 << 52) |
                             (mantissa & ((std::uint64_t{1} << 52) - 1));
  value = std::bit_cast<double>(bits);
  return true;
}

// 2^(127 + bits) / 5^k rounded down, bits being the bit width of 5^k: a 128-bit reciprocal whose
// top bit is set. Computed at compile time by long division in 64-bit limbs.
struct Reciprocal {
  std::uint64_t high;
  std::uint64_t low;
  int bits;
};

constexpr Reciprocal ReciprocalOfFivePower(int k) {
  std::uint64_t power = 1;
  for (int i = 0; i < k; ++i) power *= 5;
  const int bits = BitWidth(power);
  std::uint64_t limbs[3] = {0, 0, 0};
  limbs[(127 + bits) / 64] = std::uint64_t{1} << ((127 + bits) % 64);
  std::uint64_t quotient[3] = {0, 0, 0};
  std::uint64_t remainder = 0;
  for (int i = 2; i >= 0; --i) DivideBitwise({remainder, limbs[i]}, power, quotient[i], remainder);
  return {quotient[1], quotient[0], bits};
}

constexpr std::array<Reciprocal, 20> kReciprocals = [] {
  std::array<Reciprocal, 20> table{};
  for (int k = 1; k < 20; ++k) table[static_cast<std::size_t>(k)] = ReciprocalOfFivePower(k);
  return table;
}();

// What DivideExactly computes, by a multiplication with the reciprocal of the power of five
// instead of a division, whose latency the service's long fractions each waited for. The 192-bit
// product falls short of the exact one by less than 2^64, so its top word is the quotient's unless
// a carry reaches it; false when that, or the dropped bits at exactly one half, could change the
// rounding, which DivideExactly then settles.
bool MultiplyByReciprocal(bool negative, std::uint64_t digits, std::int64_t exponent,
                          double& value) noexcept {
  if (digits == 0 || exponent >= 0 || exponent < -19) return false;
  const int k = static_cast<int>(-exponent);
  const Reciprocal& reciprocal = kReciprocals[static_cast<std::size_t>(k)];
  const int leading = std::countl_zero(digits);
  const std::uint64_t normalized = digits << leading;
  const Wide low = MultiplyAdd(normalized, reciprocal.low, 0);
  const Wide middle = MultiplyAdd(normalized, reciprocal.high, low.high);
  if (middle.low == ~std::uint64_t{0}) return false;
  // The product's top 64 bits: 63 or 64 of them significant.
  const std::uint64_t top = middle.high;
  int dropped = NonZeroBitWidth(top) - 53;
  std::uint64_t mantissa = top >> dropped;
  const std::uint64_t rest = top & ((std::uint64_t{1} << dropped) - 1);
  const std::uint64_t half = std::uint64_t{1} << (dropped - 1);
  if (rest == half) return false;
  if (rest > half) ++mantissa;
  if (mantissa == std::uint64_t{1} << 53) {
    mantissa >>= 1;
    ++dropped;
  }
  // digits / 10^k = top * 2^(1 - bits - leading - k), up to the fraction left out.
  const int biasedExponent = dropped + 1 - reciprocal.bits - leading - k + 52 + 1023;
  const auto exponent2 = static_cast<std::uint64_t>(biasedExponent);
  const std::uint64_t bits = (static_cast<std::uint64_t>(negative) << 63) | (exponent2 << 52) |
                             (mantissa & ((std::uint64_t{1} << 52) - 1));
  value = std::bit_cast<double>(bits);
  return true;
}

// Zeros before the first significant digit add nothing to the significand.
const char* SkipLeadingZeros(const char* p, const char* end, std::int64_t significant) noexcept {
  if (significant == 0) {
    while (p != end && *p == '0') ++p;
  }
  return p;
}

// Reads digits into significand, counting in significant those after the leading zeros; the
// significand is exact while at most 19 digits are significant. Leading zeros are passed first,
// so that the loop over the other digits does nothing but accumulate.
const char* ReadDigits(const char* p, const char* end, std::uint64_t& significand,
                       std::int64_t& significant) noexcept {
  p = SkipLeadingZeros(p, end, significant);
  const char* const first = p;
  for (; p != end && IsDigit(*p); ++p) {
    significand = significand * 10 + static_cast<unsigned>(*p - '0');
  }
  significant += p - first;
  return p;
}

// The value of eight digits at p, or false when the eight bytes are not all digits.
bool ReadEightDigits(const char* p, std::uint64_t& value) noexcept {
  constexpr std::uint64_t kHighNibbles = 0xF0F0F0F0F0F0F0F0u;
  constexpr std::uint64_t kZeros = 0x3030303030303030u;
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  // A digit's high nibble is 3 and adding 6 to it keeps it 3.
  if ((word & kHighNibbles) != kZeros || ((word + 0x0606060606060606u) & kHighNibbles) != kZeros) {
    return false;
  }
  // The first byte is the first digit: digits are combined two, four, then eight at a time.
  word -= kZeros;
  word = word * 10 + (word >> 8);
  value = (((word & 0x000000FF000000FFu) * (100 + (1000000ull << 32))) +
           (((word >> 16) & 0x000000FF000000FFu) * (1 + (10000ull << 32)))) >>
          32;
  return true;
}

// The digits after a decimal point, as ReadDigits reads them: the service writes 13 to 17 of
// them, so runs of eight are read at once first.
const char* ReadFraction(const char* p, const char* end, std::uint64_t& significand,
                         std::int64_t& significant) noexcept {
  p = SkipLeadingZeros(p, end, significant);
  const char* const first = p;
  std::uint64_t eight = 0;
  while (end - p >= 8 && ReadEightDigits(p, eight)) {
    significand = significand * 100000000u + eight;
    p += 8;
  }
  significant += p - first;
  return ReadDigits(p, end, significand, significant);
}

// One number as the stream's numeric extraction collects it: an optional sign, digits with at
// most one decimal point, and an exponent only after a digit. What it collected must then be a
// whole number: "-", "." or "1e" are failures.
const char* ReadNumber(const char* p, const char* end, double& value) noexcept {
  const char* const start = p;
  const bool negative = p != end && *p == '-';
  if (p != end && (*p == '+' || *p == '-')) ++p;
  std::uint64_t significand = 0;
  std::int64_t significant = 0;
  const char* const integer = p;
  p = ReadDigits(p, end, significand, significant);
  bool digits = p != integer;
  // The power of ten that the decimal point puts on the digits.
  std::int64_t scale = 0;
  if (p != end && *p == '.') {
    const char* const fraction = ++p;
    p = ReadFraction(p, end, significand, significant);
    scale = fraction - p;
    digits = digits || p != fraction;
  }
  if (!digits) return nullptr;
  constexpr std::int64_t kLongExponent = 100000;
  std::int64_t exponent = 0;
  bool longExponent = false;
  if (p != end && (*p == 'e' || *p == 'E')) {
    ++p;
    const bool negativeExponent = p != end && *p == '-';
    if (p != end && (*p == '+' || *p == '-')) ++p;
    const char* const exponentStart = p;
    // An exponent of many digits is left to from_chars.
    for (; p != end && IsDigit(*p); ++p) {
      if (exponent < kLongExponent) exponent = exponent * 10 + (*p - '0');
    }
    if (p == exponentStart) return nullptr;
    longExponent = exponent >= kLongExponent;
    if (negativeExponent) exponent = -exponent;
  }
  constexpr std::int64_t kExactSignificant = 19;
  if (significant <= kExactSignificant && !longExponent &&
      (ConvertExactly(negative, significand, exponent + scale, value) ||
       MultiplyByReciprocal(negative, significand, exponent + scale, value) ||
       DivideExactly(negative, significand, exponent + scale, value))) {
    return p;
  }
  // from_chars takes no plus sign.
  const char* const first = *start == '+' ? start + 1 : start;
  const auto [last, error] = std::from_chars(first, p, value);
  if (error == std::errc::result_out_of_range) {
    return ConvertOutOfRange(first, p, value) ? p : nullptr;
  }
  return error == std::errc() && last == p ? p : nullptr;
}

}  // namespace

bool ReadMatrixText(std::string_view text, std::array<double, 12>& values) noexcept {
  const char* p = text.data();
  const char* const end = p + text.size();
  for (double& value : values) {
    // Most coefficients of the service's matrices are a digit and a comma (the zeros and ones of
    // rotations): read as the general reading would read them, in two bytes.
    if (end - p >= 2 && IsDigit(p[0]) && p[1] == ',') {
      value = static_cast<double>(p[0] - '0');
      p += 2;
      continue;
    }
    p = SkipBlanks(p, end);
    if (p == end) return false;
    p = ReadNumber(p, end, value);
    if (!p) return false;
    // The separator: any character that is not white space. None left only ends the reading,
    // which is no failure after the last number.
    p = SkipBlanks(p, end);
    if (p != end) ++p;
  }
  return true;
}

}  // namespace zun_navindex
