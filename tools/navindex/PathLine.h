#pragma once
// A path as navindex prints it: its ids and what the reading tells of it.
#include <cstddef>
#include <span>
#include <string_view>

#include "navindex/KUVMath.h"

namespace navindex {

struct PathLine {
  std::span<const std::string_view> ids;
  std::size_t matrices = 0;  // how many of its elements place with a matrix
  std::string_view url;
  int timeStamp = 0;
  std::string_view type;
  std::span<const KUVMathPoint> minCorners;
  std::span<const KUVMathPoint> maxCorners;
};

}  // namespace navindex
