#pragma once
// Reads the "matrixtxt" of a hit: twelve numbers, each followed by one separator, read exactly
// as a classic-locale stream reads `>> double >> char` twelve times, but without a stream (this
// runs once per hit of answers that hold millions of them).
#include <array>
#include <string_view>

namespace zun_navindex {

// true with the twelve values when all twelve numbers could be read; false otherwise (values
// then unspecified).
bool ReadMatrixText(std::string_view text, std::array<double, 12>& values) noexcept;

}  // namespace zun_navindex
