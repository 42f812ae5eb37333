// Fuzzes the matrix-text reading against the reading it replaces: a classic-locale
// std::istringstream doing `>> double >> char` twelve times. Both must accept the same texts and,
// when they do, give the same twelve doubles to the bit (or both NaN).
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "matrix_stream_reading.h"
#include "reading/ZUNNavIndexV2MatrixText.h"

namespace {

using Values = std::array<double, 12>;

bool Same(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return std::memcmp(&a, &b, sizeof a) == 0;
}

[[noreturn]] void Disagree(const std::string& text, const char* what) {
  std::fprintf(stderr, "matrix text [%s]: %s\n", text.c_str(), what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  Values expected{};
  Values actual{};
  const bool streamAccepts = navtest::StreamMatrixReading(text, expected);
  const bool accepts = zun_navindex::ReadMatrixText(std::string_view(text), actual);
  if (accepts != streamAccepts) {
    Disagree(text, streamAccepts ? "the stream accepts it, the library refuses it"
                                 : "the library accepts it, the stream refuses it");
  }
  if (!accepts) return 0;
  for (std::size_t i = 0; i < 12; ++i) {
    if (Same(expected[i], actual[i])) continue;
    std::fprintf(stderr, "number %zu: stream %.17g, library %.17g\n", i + 1, expected[i],
                 actual[i]);
    Disagree(text, "the readings give different values");
  }
  return 0;
}
