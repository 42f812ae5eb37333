#pragma once
// A static spatial index over numbered boxes: built once from all of them (bulk loading packs the
// tree), then asked which boxes meet a region or a segment. It hides the R-tree behind it.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "refindex/Geometry.h"

namespace refindex {

class SpatialIndex {
public:
  SpatialIndex();
  ~SpatialIndex();
  SpatialIndex(SpatialIndex&&) noexcept;
  SpatialIndex& operator=(SpatialIndex&&) noexcept;

  // Replaces the content with the boxes of the numbers 0 to count - 1 that boxOf gives a box
  // (nullptr: that number is left out). The boxes are read where they are, not copied: building
  // costs the tree and a small array per box, not a second table of boxes.
  void Build(std::uint32_t count, const std::function<const Box*(std::uint32_t)>& boxOf);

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
