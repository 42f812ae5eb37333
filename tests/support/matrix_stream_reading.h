#pragma once
// The reading that the matrix-text reader replaces and must match: a classic-locale
// std::istringstream doing `>> double >> char` twelve times. The tests and the fuzz target hold
// the reader against it.
#include <array>
#include <cstddef>
#include <locale>
#include <sstream>
#include <string>

namespace navtest {

// true with the twelve values when the stream read all twelve numbers.
inline bool StreamMatrixReading(const std::string& text, std::array<double, 12>& values) {
  std::istringstream stream(text);
  stream.imbue(std::locale::classic());
  int read = 0;
  for (; read < 12; ++read) {
    if (!(stream >> values[static_cast<std::size_t>(read)])) break;
    char separator = 0;
    stream >> separator;
  }
  return read == 12;
}

}  // namespace navtest
