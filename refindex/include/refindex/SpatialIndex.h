#pragma once
// A static spatial index over numbered boxes: built once from all of them (bulk loading packs the
// tree), then asked which boxes meet a region or a segment. It hides the R-tree behind it.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "refindex/Geometry.h"

namespace refindex {

class SpatialIndex {
public:
  SpatialIndex();
  ~SpatialIndex();
  SpatialIndex(SpatialIndex&&) noexcept;
  SpatialIndex& operator=(SpatialIndex&&) noexcept;

  // Replaces the content with these boxes and their numbers.
  void Build(std::vector<std::pair<Box, std::uint32_t>> boxes);

  // Appends to found the numbers of the boxes that meet region (touching included), in no order.
  void Meeting(const Box& region, std::vector<std::uint32_t>& found) const;
  // The same for the segment from a to b.
  void Meeting(const KUVMathPoint& a, const KUVMathPoint& b,
               std::vector<std::uint32_t>& found) const;

  std::size_t Size() const noexcept;

private:
  struct Tree;
  std::unique_ptr<Tree> tree_;
};

}  // namespace refindex
