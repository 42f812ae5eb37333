#pragma once
// What both readings do with the paths of an answer before they give them out: their elements'
// look-ups, read ahead across paths so that their waits for memory overlap, and the rule that a
// path through one id twice goes nowhere.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <unordered_set>

#include "reading/ZUNNavIndexV2IdHash.h"

namespace zun_navindex {

// A path element's physical id (a view into the answer) and its hash in the readings' tables. Not
// cleared when made (no string_view member, which would be): the arrays of them below are
// written before they are read.
struct PathElement {
  std::uint64_t hash;
  const char* bytes;
  std::size_t length;

  static PathElement Of(std::string_view id) noexcept { return {IdHash(id), id.data(), id.size()}; }
  std::string_view id() const noexcept { return {bytes, length}; }
};

// Paths are short: up to this many elements, their look-ups are read ahead and repeats are found
// by a scan.
inline constexpr int kShortPath = 16;

// The elements of a short path, read ahead of its walk; length 0 for a long path (or one of no
// element), whose elements the walk reads as it goes.
struct ShortPathElements {
  std::array<PathElement, kShortPath> elements;
  int length = 0;

  // position 1..length.
  const PathElement& operator[](int position) const noexcept {
    return elements[static_cast<std::size_t>(position - 1)];
  }
};

// Reads the paths of an answer ahead of their walk. Each look-up waits for two loads, one after
// the other: the id's slot, then what the slot names. The walk asks for the paths in order;
// meanwhile the slots of the path kSlotsAhead further start loading, and what they name for the
// one kRecordsAhead further (distances tried on the benchmark's answers).
//
// Table: PrefetchSlot(hash), PrefetchRecords(const ShortPathElements&). Paths: Count(),
// Length(at) and IdAt(at, position) for the paths at 0..Count() - 1, elements 1..Length(at).
template <class Table, class Paths>
class PathLookAhead {
public:
  PathLookAhead(const Table& table, const Paths& paths)
      : table_(table), paths_(paths), count_(paths.Count()) {
    for (std::size_t at = 0; at < kSlotsAhead && at < count_; ++at) Load(at);
    for (std::size_t at = 0; at < kRecordsAhead && at < count_; ++at) PrefetchRecords(at);
  }
  PathLookAhead(const PathLookAhead&) = delete;
  PathLookAhead& operator=(const PathLookAhead&) = delete;

  // The elements of path at, read ahead (at = 0, 1, ... in turn); valid until the next call.
  const ShortPathElements& Next(std::size_t at) {
    if (at + kSlotsAhead < count_) Load(at + kSlotsAhead);
    if (at + kRecordsAhead < count_) PrefetchRecords(at + kRecordsAhead);
    return ahead_[at % kRing];
  }

private:
  static constexpr std::size_t kSlotsAhead = 4;
  static constexpr std::size_t kRecordsAhead = 2;
  static constexpr std::size_t kRing = kSlotsAhead + 1;

  void Load(std::size_t at) {
    ShortPathElements& ahead = ahead_[at % kRing];
    const int length = paths_.Length(at);
    ahead.length = length <= kShortPath ? length : 0;
    for (int position = 1; position <= ahead.length; ++position) {
      PathElement& element = ahead.elements[static_cast<std::size_t>(position - 1)];
      element = PathElement::Of(paths_.IdAt(at, position));
      table_.PrefetchSlot(element.hash);
    }
  }
  void PrefetchRecords(std::size_t at) noexcept { table_.PrefetchRecords(ahead_[at % kRing]); }

  const Table& table_;
  const Paths& paths_;
  const std::size_t count_;
  std::array<ShortPathElements, kRing> ahead_;
};

// Finds an element whose id came before in the path: a short path's by a scan (hashes first), a
// long one's with a set, so that a hostile answer cannot make the reading quadratic.
class RepeatFinder {
public:
  explicit RepeatFinder(bool shortPath) noexcept : scan_(shortPath) {}

  // true when the element's id came before; the element is counted as seen otherwise.
  bool Repeated(const PathElement& element) {
    if (!scan_) return !set_.insert(element.id()).second;
    for (int at = 0; at < count_; ++at) {
      const PathElement& before = seen_[static_cast<std::size_t>(at)];
      if (before.hash == element.hash && before.id() == element.id()) return true;
    }
    seen_[static_cast<std::size_t>(count_++)] = element;
    return false;
  }

private:
  bool scan_;
  // An int: a count of the type of the elements' words would be read again after every store
  // into them.
  int count_ = 0;
  std::array<PathElement, kShortPath> seen_;
  std::unordered_set<std::string_view> set_;
};

}  // namespace zun_navindex
