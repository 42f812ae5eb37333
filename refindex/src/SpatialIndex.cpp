#include "refindex/SpatialIndex.h"

#include <boost/geometry.hpp>
#include <boost/geometry/index/rtree.hpp>
#include <boost/iterator/transform_iterator.hpp>

namespace refindex {

namespace bg = boost::geometry;
namespace bgi = boost::geometry::index;

namespace {

using Point = bg::model::point<double, 3, bg::cs::cartesian>;
using TreeBox = bg::model::box<Point>;
using Segment = bg::model::segment<Point>;
using Value = std::pair<TreeBox, std::uint32_t>;

Point ToPoint(const KUVMathPoint& p) {
  return Point(p.x, p.y, p.z);
}
TreeBox ToTreeBox(const Box& box) {
  return TreeBox(ToPoint(box.min), ToPoint(box.max));
}

// Receives the values a query finds and keeps their numbers: the tree's own output-iterator
// query runs without the type erasure of its query iterators.
struct NumberSink {
  std::vector<std::uint32_t>* found;
  NumberSink& operator*() { return *this; }
  NumberSink& operator++() { return *this; }
  NumberSink operator++(int) { return *this; }
  NumberSink& operator=(const Value& value) {
    found->push_back(value.second);
    return *this;
  }
};

// Makes the tree's value of a number as the packing reads it, from the box where it lies.
struct ValueOfNumber {
  const std::function<const Box*(std::uint32_t)>* boxOf;
  Value operator()(std::uint32_t number) const { return {ToTreeBox(*(*boxOf)(number)), number}; }
};

}  // namespace

// R*-tree nodes of 16 entries: a good balance of depth and node scan for static data.
struct SpatialIndex::Tree {
  bgi::rtree<Value, bgi::rstar<16>> rtree;
};

SpatialIndex::SpatialIndex() : tree_(std::make_unique<Tree>()) {}
SpatialIndex::~SpatialIndex() = default;
SpatialIndex::SpatialIndex(SpatialIndex&&) noexcept = default;
SpatialIndex& SpatialIndex::operator=(SpatialIndex&&) noexcept = default;

void SpatialIndex::Build(std::uint32_t count,
                         const std::function<const Box*(std::uint32_t)>& boxOf) {
  std::vector<std::uint32_t> numbers;
  numbers.reserve(count);
  for (std::uint32_t number = 0; number < count; ++number) {
    if (boxOf(number) != nullptr) numbers.push_back(number);
  }
  // The range constructor packs the tree (bulk loading): fuller nodes and fewer overlaps than
  // inserting one box after the other. It reads each value twice, through the numbers, so that
  // no table of values exists beside the tree.
  const ValueOfNumber valueOf{&boxOf};
  tree_->rtree =
      bgi::rtree<Value, bgi::rstar<16>>(boost::make_transform_iterator(numbers.cbegin(), valueOf),
                                        boost::make_transform_iterator(numbers.cend(), valueOf));
}

void SpatialIndex::Meeting(const Box& region, std::vector<std::uint32_t>& found) const {
  tree_->rtree.query(bgi::intersects(ToTreeBox(region)), NumberSink{&found});
}

void SpatialIndex::Meeting(const KUVMathPoint& a, const KUVMathPoint& b,
                           std::vector<std::uint32_t>& found) const {
  const Segment segment(ToPoint(a), ToPoint(b));
  tree_->rtree.query(bgi::intersects(segment), NumberSink{&found});
}

std::size_t SpatialIndex::Size() const noexcept {
  return tree_->rtree.size();
}

}  // namespace refindex
