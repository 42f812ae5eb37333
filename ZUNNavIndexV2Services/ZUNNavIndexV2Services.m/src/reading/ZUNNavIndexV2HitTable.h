#pragma once
// The table of an answer's hits that the view reading and the streamed reading fill and read
// alike: hits made from results by one rule, kept in blocks, found through an open-addressing
// table, and the walk that turns paths into what a ZUNNavIndexV2PathVisitor is shown.
#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "navindex/KUVOmxIOUtils.h"
#include "navindex/ZUNNavIndexV2AnswerView.h"
#include "reading/ZUNNavIndexV2IdHash.h"
#include "reading/ZUNNavIndexV2Intrinsics.h"
#include "reading/ZUNNavIndexV2PathLookAhead.h"
#include "reading/ZUNNavIndexV2ReadingRules.h"
#include "reading/ZUNNavIndexV2ResultMembers.h"

namespace zun_navindex {

// Hits live in blocks that double from the first to the largest: a small answer does not pay for
// a large block, a large one allocates once per kLargestBlock hits.
constexpr std::size_t kFirstBlock = 16;
constexpr std::size_t kLargestBlock = 16384;

// A slot is one cache line and holds the hit's id itself when it is short (ids are mostly 32 hex
// digits): a look-up compares in the line it loaded, instead of waiting for the id's text
// elsewhere in the answer, a second miss per path element on a large answer. It also holds what
// the path walk reads of the hit for every element, so that the walk loads one line per element,
// and the hit's own lines only for its corners and, once per path, for the address and type.
constexpr std::size_t kSlotIdBytes = 39;

struct alignas(64) Slot {
  std::uint64_t hash = 0;
  const ZUNNavIndexV2HitView* hit = nullptr;  // null: a free slot
  std::uint32_t length = 0;
  int timeStamp = 0;
  // What the hit has: a bit each of kMatrix, kBox, kUrl and kType.
  std::uint8_t has = 0;
  char id[kSlotIdBytes];  // the id's first bytes, up to length

  static constexpr std::uint8_t kMatrix = 1;
  static constexpr std::uint8_t kBox = 2;
  static constexpr std::uint8_t kUrl = 4;
  static constexpr std::uint8_t kType = 8;

  // The hit's id: the copy held here when it is whole.
  std::string_view Id() const noexcept {
    return length <= kSlotIdBytes ? std::string_view(id, length) : hit->physicalId;
  }
  // Whether the slot, one in use, holds this id of this hash.
  bool Names(std::uint64_t wantedHash, std::string_view wanted) const noexcept {
    return hash == wantedHash && length == wanted.size() && Holds(wanted);
  }
  bool Holds(std::string_view wanted) const noexcept {
    if (wanted.size() <= kSlotIdBytes) return SameIdBytes(id, wanted.data(), length);
    return SameIdBytes(id, wanted.data(), kSlotIdBytes) &&
           SameIdBytes(hit->physicalId.data() + kSlotIdBytes, wanted.data() + kSlotIdBytes,
                       length - kSlotIdBytes);
  }
};
static_assert(sizeof(Slot) == 64);
static_assert(offsetof(ZUNNavIndexV2HitView, url) + sizeof(std::string_view) <= 64);

// The most memory one result of the view reading takes: a hit, its hash and its share of the
// table, which is sized once at 2 to 4 slots per result.
constexpr long long kWorstBytesPerHit = static_cast<long long>(sizeof(ZUNNavIndexV2HitView)) +
                                        static_cast<long long>(sizeof(std::uint64_t)) +
                                        4 * static_cast<long long>(sizeof(Slot));

// Hits are trivially destroyed: a block only gives its memory back.
static_assert(std::is_trivially_destructible_v<ZUNNavIndexV2HitView>);
struct FreeBlock {
  void operator()(ZUNNavIndexV2HitView* hits) const noexcept {
    ::operator delete(hits, std::align_val_t(alignof(ZUNNavIndexV2HitView)));
  }
};
using Block = std::unique_ptr<ZUNNavIndexV2HitView[], FreeBlock>;

// A block of room for size hits, a large one on huge pages (asked for before its first write):
// the walk of a large answer lands on hits all over them. Each hit is made in it when it is read
// (NewHit), so that room never used is never touched.
inline Block NewBlock(std::size_t size) {
  const std::size_t bytes = size * sizeof(ZUNNavIndexV2HitView);
  void* memory = ::operator new(bytes, std::align_val_t(alignof(ZUNNavIndexV2HitView)));
  KUVOmxIOUtils::AdviseHugePages(memory, bytes);
  return Block(static_cast<ZUNNavIndexV2HitView*>(memory));
}

// The sizes of blocks below the largest, kFirstBlock doubled 0, 1, ... times.
constexpr std::size_t kBlockClasses = std::bit_width(kLargestBlock / kFirstBlock) - 1;
constexpr std::size_t BlockClass(std::size_t size) noexcept {
  return std::bit_width(size / kFirstBlock) - 1;
}
static_assert(BlockClass(kFirstBlock) == 0 && BlockClass(kLargestBlock / 2) == kBlockClasses - 1);

// A path of a parsed answer, or the first length elements of one (a matching length).
struct Path {
  KUVOmxView elements;
  int length;
};

// Paths of a parsed answer as the path walk reads them.
struct ViewPaths {
  const std::vector<Path>& paths;
  std::size_t Count() const noexcept { return paths.size(); }
  int Length(std::size_t at) const noexcept { return paths[at].length; }
  std::string_view IdAt(std::size_t at, int position) const noexcept {
    return paths[at].elements[position].StringView();
  }
};

// The memory of an answer's reading that outlives it: its hit blocks, the table, the hits'
// hashes and the path list. The next answer takes it over, so that answer after answer fills memory
// already touched instead of faulting fresh pages in, and a small answer makes no block at all
// (blocks are aligned to the cache line, which the C library's heap is slow to hand out).
struct Storage {
  // One block of each size below the largest, by BlockClass.
  std::array<Block, kBlockClasses> smallBlocks;
  std::vector<Block> largeBlocks;
  std::vector<Slot> slots;
  std::vector<Path> paths;
  std::vector<std::uint64_t> hashes;

  std::size_t Bytes() const noexcept {
    std::size_t hits = largeBlocks.size() * kLargestBlock;
    for (std::size_t at = 0; at < smallBlocks.size(); ++at) {
      if (smallBlocks[at]) hits += kFirstBlock << at;
    }
    return hits * sizeof(ZUNNavIndexV2HitView) + slots.capacity() * sizeof(Slot) +
           paths.capacity() * sizeof(Path) + hashes.capacity() * sizeof(std::uint64_t);
  }

  // A kept block of size hits, or null.
  Block Take(std::size_t size) noexcept {
    if (size < kLargestBlock) return std::move(smallBlocks[BlockClass(size)]);
    if (largeBlocks.empty()) return nullptr;
    Block block = std::move(largeBlocks.back());
    largeBlocks.pop_back();
    return block;
  }
  void Keep(Block block, std::size_t size) {
    if (size < kLargestBlock) {
      smallBlocks[BlockClass(size)] = std::move(block);
    } else {
      largeBlocks.push_back(std::move(block));
    }
  }
};

// One element of "results": an object with a "resourceid" is a hit, whose code readHit(members)
// gives the result; any other object a path, for readPath(members), which gives false when the
// budget refuses the answer (E_OUTOFMEMORY, and the reading ends: false); anything else is neither
// and leaves the result as it was.
template <class ReadHit, class ReadPath>
bool ReadResult(const KUVOmxView& element, HRESULT& result, ReadHit&& readHit,
                ReadPath&& readPath) {
  if (!element.IsMap()) return true;
  ResultMembers members;
  ReadMembers(element, members);
  if (!members.resourceId().empty()) {
    result = readHit(members);
    return true;
  }
  result = readPath(members) ? S_OK : E_OUTOFMEMORY;
  return result == S_OK;
}

// The entries a path result gives: none unless it holds a path; else the path, then in the box
// reading the cut paths of its matching lengths, each as add(path, length, cut), which gives
// false when the budget refuses the entry (false then).
template <class Add>
bool ReadPathEntries(const ResultMembers& members, bool boxes, Add&& add) {
  const KUVOmxView path = members.path();
  if (!IsPath(path)) return true;
  const int length = path.Size();
  if (!add(path, length, false)) return false;
  if (!boxes) return true;
  const KUVOmxView matchingLengths = members.matchingLengths();
  if (!matchingLengths.IsArray()) return true;
  return ForEachMatchingLength(matchingLengths, length,
                               [&](int kept) { return add(path, kept, true); });
}

// The walk's own buffers, reused from path to path (and, by a reading that walks paths batch by
// batch, from batch to batch): sized to a path before its walk, then written by position. The 3D
// reading gives every element the origin as corners: those of a path are the first of origins,
// which is never written.
struct PathBuffers {
  std::vector<std::string_view> ids;
  std::vector<const ZUNNavIndexV2Coefficients*> matrices;
  std::vector<KUVMathPoint> minCorners;
  std::vector<KUVMathPoint> maxCorners;
  std::vector<KUVMathPoint> origins;
};

// The hits of one answer. A reading that knows its count of results takes room for their hashes
// (BeginHits) and places every hit after reading them (PlaceAll), in a table sized once for the
// hits made; one that reads results as they come places each hit at once (PlaceNow), the table
// growing.
struct HitTable {
  // What an earlier answer left, taken over.
  Storage storage;
  std::vector<Block> blocks;
  std::vector<std::size_t> blockSizes;
  std::vector<std::uint64_t> hashes;  // of the hits made, in their order
  std::size_t lastBlockSize = 0;
  std::size_t usedInLastBlock = 0;
  std::vector<Slot> slots;
  std::size_t mask = 0;
  std::size_t count = 0;
  // Of the answer, as BeginHits was told.
  std::size_t resultCount = 0;
  // Read with the box reading: hits may have corners.
  bool boxes = false;

  // The kept hash list, with room for the hashes of results results.
  void BeginHits(std::size_t results) {
    resultCount = results;
    hashes.swap(storage.hashes);
    hashes.clear();
    hashes.reserve(results);
  }

  // The slot of a hit, null when the answer has none of that id.
  const Slot* FindSlot(std::string_view id, std::uint64_t hash) const noexcept {
    if (slots.empty()) return nullptr;
    for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
      const Slot& slot = slots[at];
      if (!slot.hit) return nullptr;
      if (slot.Names(hash, id)) return &slot;
    }
  }
  const ZUNNavIndexV2HitView* Find(std::string_view id, std::uint64_t hash) const noexcept {
    const Slot* slot = FindSlot(id, hash);
    return slot ? slot->hit : nullptr;
  }

  // A new hit, filled by the caller, its hash in hashes, placed in the table by PlaceAll.
  ZUNNavIndexV2HitView& NewHit() {
    if (usedInLastBlock == lastBlockSize) {
      const std::size_t size =
          blocks.empty() ? kFirstBlock : std::min(lastBlockSize * 2, kLargestBlock);
      blockSizes.reserve(blocks.size() + 1);
      Block kept = storage.Take(size);
      blocks.push_back(kept ? std::move(kept) : NewBlock(size));
      blockSizes.push_back(size);
      lastBlockSize = size;
      usedInLastBlock = 0;
    }
    // Made anew, also over an earlier answer's hit in a kept block.
    return *new (&blocks.back()[usedInLastBlock++]) ZUNNavIndexV2HitView();
  }

  // What the path look-ahead loads: an element's first slot, then of the hits the slots of a
  // path name, what the walk and its visitor read there: the corners of those with a box (the
  // hit's first line), the matrix of those with one (the two lines it spans), the address and type
  // of the last with either (its first two). The visitor reads each matrix it is handed, as a
  // processor that places parts does: unfetched, that was its first touch of a line that missed.
  void PrefetchSlot(std::uint64_t hash) const noexcept {
    if (!slots.empty()) Prefetch(&slots[hash & mask]);
  }
  void PrefetchRecords(const ShortPathElements& path) const noexcept {
    if (slots.empty()) return;
    const ZUNNavIndexV2HitView* last = nullptr;
    for (int position = 1; position <= path.length; ++position) {
      const Slot& slot = slots[path[position].hash & mask];
      // A free slot has hash 0, which an empty id hashes to as well.
      if (slot.hash != path[position].hash || !slot.hit) continue;
      if ((slot.has & Slot::kBox) != 0) Prefetch(slot.hit);
      if ((slot.has & Slot::kMatrix) != 0) {
        Prefetch(slot.hit->matrix.data());
        Prefetch(slot.hit->matrix.data() + slot.hit->matrix.size() - 1);
      }
      if ((slot.has & (Slot::kUrl | Slot::kType)) != 0) last = slot.hit;
    }
    if (last) {
      Prefetch(last);
      Prefetch(&last->type);
    }
  }

  // Places the hits in the table once the results are read, in their order, with the slots of
  // the hits kPlaceAhead further loading meanwhile: placed as each was read, a hit waited for its
  // slot, which the walk over a result's members could not hide on a large answer. The first hit
  // of a physical id stays; a later one stays unplaced in its block. The table is made for the
  // hits made, not for every result: about half the results of an answer are paths.
  void PlaceAll() {
    MakeTable(hashes.size());
    constexpr std::size_t kPlaceAhead = 16;
    const std::size_t made = hashes.size();
    for (std::size_t at = 0; at < kPlaceAhead && at < made; ++at) PrefetchSlot(hashes[at]);
    std::size_t next = 0;
    for (std::size_t block = 0; block < blocks.size(); ++block) {
      const std::size_t used = block + 1 == blocks.size() ? usedInLastBlock : blockSizes[block];
      for (std::size_t at = 0; at < used; ++at, ++next) {
        if (next + kPlaceAhead < made) PrefetchSlot(hashes[next + kPlaceAhead]);
        Place(blocks[block][at], hashes[next]);
      }
    }
  }
  // Unless the table holds the id already. The table holds at least twice as many slots as the
  // answer has hits (MakeTable): it never fills.
  void Place(const ZUNNavIndexV2HitView& hit, std::uint64_t hash) noexcept {
    std::size_t at = hash & mask;
    for (; slots[at].hit; at = (at + 1) & mask) {
      if (slots[at].Names(hash, hit.physicalId)) return;
    }
    Slot& slot = slots[at];
    slot.hash = hash;
    slot.hit = &hit;
    slot.length = static_cast<std::uint32_t>(hit.physicalId.size());
    slot.timeStamp = hit.timeStamp;
    slot.has = static_cast<std::uint8_t>(
        (hit.hasMatrix ? Slot::kMatrix : 0) | (hit.hasBox ? Slot::kBox : 0) |
        (hit.url.empty() ? 0 : Slot::kUrl) | (hit.type.empty() ? 0 : Slot::kType));
    std::memcpy(slot.id, hit.physicalId.data(), std::min(hit.physicalId.size(), kSlotIdBytes));
    ++count;
  }

  // Places the hit made last, growing the table to twice as many slots as hits; false when the
  // table holds its id already (the first hit of an id stays).
  bool PlaceNow() {
    if ((count + 1) * 2 > slots.size()) Grow();
    const std::size_t before = count;
    Place(blocks.back()[usedInLastBlock - 1], hashes.back());
    return count != before;
  }

  // Reads a result that has a "resourceid" into a new hit, its texts given by keep(text): views
  // into the parsed answer for a reading that keeps it, copies for one that does not. E_FAIL, and
  // no hit, for a matrix text that does not read.
  template <class Keep>
  HRESULT AddHit(const ResultMembers& members, bool cloud, Keep&& keep) {
    ZUNNavIndexV2Coefficients matrix;
    const Matrix reading = ReadMatrix(members, matrix);
    if (reading == Matrix::Refused) return E_FAIL;
    ZUNNavIndexV2HitView& hit = NewHit();
    hashes.push_back(IdHash(members.resourceId()));
    hit.physicalId = keep(members.resourceId());
    hit.majorId = keep(members.majorId());
    hit.logicalId = keep(members.logicalId());
    hit.typeName = keep(members.type());
    hit.hasMatrix = reading == Matrix::Read;
    if (hit.hasMatrix) hit.matrix = matrix;
    hit.type = kRepresentationType;
    if (boxes) {
      if (members.boundingBox().IsMap()) {
        const std::optional<KUVMathPoint> maxCorner = Corner(members.boundingBox(), "max");
        const std::optional<KUVMathPoint> minCorner = Corner(members.boundingBox(), "min");
        // Half a box is no box.
        hit.hasBox = minCorner && maxCorner;
        if (hit.hasBox) {
          hit.minCorner = *minCorner;
          hit.maxCorner = *maxCorner;
        }
      }
    } else {
      const Representation representation = RepresentationOf(members, cloud);
      hit.url = keep(representation.url);
      hit.timeStamp = TimeStamp(representation.stamp);
    }
    return S_OK;
  }

  // Walks paths (Count(), Length(at), IdAt(at, position)) and shows the visitor each that goes
  // somewhere; S_OK, or the visitor's first failure, which ends the walk. With kStopAtMissing, the
  // walk also stops before the first such path that names an id without a hit. walked tells how
  // many paths were walked, the visitor's failing one included.
  template <bool kStopAtMissing, class Paths>
  HRESULT WalkPaths(const Paths& paths, ZUNNavIndexV2PathVisitor& visitor, PathBuffers& buffers,
                    std::size_t& walked) const {
    const HitTable& state = *this;
    // The walk of one path writes through pointers into the buffers and counts in its own members,
    // which stay in registers: the walk itself is never seen outside this function.
    struct Walk {
      using Hit [[maybe_unused]] = Slot;
      const HitTable& state;
      PathBuffers& buffers;
      const Paths& paths;
      std::size_t at = 0;
      std::string_view* ids = nullptr;
      const ZUNNavIndexV2Coefficients** matrices = nullptr;
      KUVMathPoint* minCorners = nullptr;
      KUVMathPoint* maxCorners = nullptr;
      std::size_t found = 0;
      std::size_t matrixCount = 0;

      void Begin(int size) {
        const auto length = static_cast<std::size_t>(size);
        if (buffers.ids.size() < length) {
          buffers.ids.resize(length);
          buffers.matrices.resize(length);
          if (state.boxes) {
            buffers.minCorners.resize(length);
            buffers.maxCorners.resize(length);
          } else {
            buffers.origins.resize(length);
          }
        }
        ids = buffers.ids.data();
        matrices = buffers.matrices.data();
        minCorners = buffers.minCorners.data();
        maxCorners = buffers.maxCorners.data();
        found = 0;
        matrixCount = 0;
      }
      std::string_view IdAt(int position) const noexcept { return paths.IdAt(at, position); }
      const Slot* Find(const PathElement& element) const noexcept {
        return state.FindSlot(element.id(), element.hash);
      }
      static bool HasMatrix(const Slot& slot) noexcept { return (slot.has & Slot::kMatrix) != 0; }
      static bool HasBox(const Slot& slot) noexcept { return (slot.has & Slot::kBox) != 0; }
      static bool HasUrl(const Slot& slot) noexcept { return (slot.has & Slot::kUrl) != 0; }
      static bool HasType(const Slot& slot) noexcept { return (slot.has & Slot::kType) != 0; }
      static int TimeStamp(const Slot& slot) noexcept { return slot.timeStamp; }
      static const KUVMathPoint& MinCorner(const Slot& slot) noexcept {
        return slot.hit->minCorner;
      }
      static const KUVMathPoint& MaxCorner(const Slot& slot) noexcept {
        return slot.hit->maxCorner;
      }
      void TakeId(const Slot& slot) noexcept { ids[found++] = slot.Id(); }
      void TakeMatrix(const Slot& slot) noexcept { matrices[matrixCount++] = &slot.hit->matrix; }
      static void UrlChosen(const Slot&) noexcept {}
      // The 3D reading's hits have no box: their corners are the origins.
      void TakeCorners(const KUVMathPoint& minCorner, const KUVMathPoint& maxCorner) noexcept {
        if (!state.boxes) return;
        minCorners[found - 1] = minCorner;
        maxCorners[found - 1] = maxCorner;
      }
    } walk{state, buffers, paths};

    PathLookAhead ahead(state, paths);
    const std::size_t pathCount = paths.Count();
    for (std::size_t at = 0; at < pathCount; ++at) {
      const ShortPathElements& read = ahead.Next(at);
      walk.at = at;
      const int length = paths.Length(at);
      const PathWalk<Slot> result = WalkPath(length, read, walk);
      if (!GoesSomewhere(result.records)) continue;
      // A path through one id twice goes nowhere whatever hits come: only one that goes somewhere
      // waits for its missing hits.
      if constexpr (kStopAtMissing) {
        if (walk.found != static_cast<std::size_t>(length)) {
          walked = at;
          return S_OK;
        }
      }
      ZUNNavIndexV2PathView view;
      view.ids = {walk.ids, walk.found};
      view.matrices = {walk.matrices, walk.matrixCount};
      view.url = result.urlFrom ? result.urlFrom->hit->url : std::string_view();
      view.timeStamp = result.timeStamp;
      view.type = result.typeFrom ? result.typeFrom->hit->type : std::string_view();
      const KUVMathPoint* mins = state.boxes ? walk.minCorners : buffers.origins.data();
      const KUVMathPoint* maxs = state.boxes ? walk.maxCorners : buffers.origins.data();
      view.minCorners = {mins, walk.found};
      view.maxCorners = {maxs, walk.found};
      if (const HRESULT visited = visitor.VisitPath(view); FAILED(visited)) {
        walked = at + 1;
        return visited;
      }
    }
    walked = pathCount;
    return S_OK;
  }

private:
  // A table for up to hits hits, of a power-of-two size at least three times that (or twice the
  // answer's results when that is less, which is what the budget counts), so that it never grows
  // while the hits are placed: the kept one when it is large enough, cleared. At two slots per hit
  // (half full for 1,000,000 hits) look-ups went on to a second slot, another miss, often enough
  // to slow the walk of a large answer. Once per answer, out of line: inlined into the walk over
  // the results, its clearing took 5 instructions a slot more.
  [[gnu::noinline]] void MakeTable(std::size_t hits) {
    const std::size_t capacity = IdTableSlotsFor(std::min(hits + hits / 2, resultCount));
    if (storage.slots.size() >= capacity && storage.slots.size() <= capacity * 4) {
      slots.swap(storage.slots);
      std::fill(slots.begin(), slots.end(), Slot{});
    } else {
      slots = NewSlots(capacity);
    }
    mask = slots.size() - 1;
  }

  // Free slots, a large table on huge pages, asked for before the first write: the look-ups of a
  // large answer land all over it.
  static std::vector<Slot> NewSlots(std::size_t capacity) {
    std::vector<Slot> made;
    made.reserve(capacity);
    KUVOmxIOUtils::AdviseHugePages(made.data(), capacity * sizeof(Slot));
    made.assign(capacity, Slot{});
    return made;
  }

  // Doubles the table and places every hit made again, in their order.
  void Grow() {
    slots = NewSlots(std::max<std::size_t>(slots.size() * 2, 16));
    mask = slots.size() - 1;
    count = 0;
    std::size_t next = 0;
    for (std::size_t block = 0; block < blocks.size(); ++block) {
      const std::size_t used = block + 1 == blocks.size() ? usedInLastBlock : blockSizes[block];
      // The hit being placed is the last one made: the others were placed before.
      for (std::size_t at = 0; at < used && next + 1 < hashes.size(); ++at, ++next) {
        Place(blocks[block][at], hashes[next]);
      }
    }
  }
};

}  // namespace zun_navindex
