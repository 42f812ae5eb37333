#include "requests/ZUNNavIndexV2FixedPointText.h"

#include <array>
#include <charconv>

namespace zun_navindex {

KUVUnicodeString FixedPointText(double value) {
  // The largest double has 309 integer digits; with the sign, the point and 14 decimals it fits.
  std::array<char, 330> text{};
  const auto [end, error] =
      std::to_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed, 14);
  if (error != std::errc()) return {};
  return KUVUnicodeString(
      std::string_view(text.data(), static_cast<std::size_t>(end - text.data())));
}

}  // namespace zun_navindex
