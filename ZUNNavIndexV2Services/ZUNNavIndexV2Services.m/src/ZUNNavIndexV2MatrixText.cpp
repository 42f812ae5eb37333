#include "ZUNNavIndexV2MatrixText.h"

#include <cerrno>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <string>
#include <system_error>

#include <locale.h>

namespace zun_navindex {
namespace {

// The classic locale's white space, which the stream skips before every number and separator.
bool IsBlank(char c) noexcept {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsDigit(char c) noexcept { return c >= '0' && c <= '9'; }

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

// One number as the stream's numeric extraction collects it: an optional sign, digits with at
// most one decimal point, and an exponent only after a digit. What it collected must then be a
// whole number: "-", "." or "1e" are failures.
const char* ReadNumber(const char* p, const char* end, double& value) noexcept {
  const char* const start = p;
  if (p != end && (*p == '+' || *p == '-')) ++p;
  bool digits = false;
  bool point = false;
  for (; p != end; ++p) {
    if (IsDigit(*p)) {
      digits = true;
    } else if (*p == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (!digits) return nullptr;
  if (p != end && (*p == 'e' || *p == 'E')) {
    ++p;
    if (p != end && (*p == '+' || *p == '-')) ++p;
    const char* const exponent = p;
    while (p != end && IsDigit(*p)) ++p;
    if (p == exponent) return nullptr;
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
