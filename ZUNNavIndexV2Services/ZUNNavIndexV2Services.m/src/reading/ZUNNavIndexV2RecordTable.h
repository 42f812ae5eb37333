#pragma once
// The parsed records of one answer by physical id. Open addressing over a power-of-two table
// whose slots hold each id's hash and bytes: a look-up (four per path of an answer, millions on
// large ones) touches one slot and, on a hash match, the id's text, never a chain of nodes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

#include "navindex/ZUNNavIndexV23DParsedObject.h"
#include "reading/ZUNNavIndexV2IdHash.h"
#include "reading/ZUNNavIndexV2Intrinsics.h"
#include "reading/ZUNNavIndexV2TextArena.h"

namespace zun_navindex {

class RecordTable {
public:
  RecordTable() = default;
  RecordTable(const RecordTable&) = delete;
  RecordTable& operator=(const RecordTable&) = delete;
  ~RecordTable() {
    // In the order they were made: the blocks are walked through, not jumped about.
    std::size_t left = count_;
    for (const std::unique_ptr<Cell[]>& block : blocks_) {
      for (std::size_t at = 0; at < kCellsPerBlock && left > 0; ++at, --left) {
        std::launder(reinterpret_cast<ZUNNavIndexV23DParsedObject*>(block[at].bytes))
            ->~ZUNNavIndexV23DParsedObject();
      }
    }
  }

  bool Empty() const noexcept { return count_ == 0; }

  // Sizes the table for records records at once, instead of doubling it on the way there.
  void Reserve(std::size_t records) {
    const std::size_t capacity = IdTableSlotsFor(records);
    if (capacity > slots_.size()) Grow(capacity);
  }

  ZUNNavIndexV23DParsedObject* Find(std::string_view id) const noexcept {
    return Find(id, IdHash(id));
  }

  // The same with the id's hash already known (a reading needs it for more than the look-up).
  ZUNNavIndexV23DParsedObject* Find(std::string_view id, std::uint64_t hash) const noexcept {
    if (slots_.empty()) return nullptr;
    for (std::size_t at = hash & mask_;; at = (at + 1) & mask_) {
      const Slot& slot = slots_[at];
      if (!slot.record) return nullptr;
      if (slot.hash == hash && slot.length == id.size() &&
          SameIdBytes(slot.text, id.data(), id.size())) {
        return slot.record;
      }
    }
  }

  // Look-ups of a path's elements go in three passes, so that their waits for memory overlap
  // instead of following one another: the first starts loading each id's slot, the second each
  // found slot's id text and record, the third (Find) reads them.
  void PrefetchSlot(std::uint64_t hash) const noexcept {
    if (!slots_.empty()) Prefetch(&slots_[hash & mask_]);
  }
  // Path: length and operator[](1..length), each with a hash.
  template <class Path>
  void PrefetchRecords(const Path& path) const noexcept {
    for (int position = 1; position <= path.length; ++position) PrefetchRecord(path[position].hash);
  }

  // Makes a record in the table's own blocks (one allocation per many records, not one each)
  // under a physical id (of the given hash) known not to be held yet, and gives it.
  template <class... Arguments>
  ZUNNavIndexV23DParsedObject* Emplace(std::uint64_t hash, Arguments&&... arguments) {
    if ((count_ + 1) * 2 > slots_.size()) Grow(slots_.empty() ? 16 : slots_.size() * 2);
    // Cells are raw storage: no need to clear them.
    if (count_ % kCellsPerBlock == 0)
      blocks_.push_back(std::unique_ptr<Cell[]>(new Cell[kCellsPerBlock]));
    auto* record = new (blocks_.back()[count_ % kCellsPerBlock].bytes)
        ZUNNavIndexV23DParsedObject(std::forward<Arguments>(arguments)...);
    // The slot refers to the record's own id, which lives exactly as long as the record.
    const std::string_view id = record->PhysicalId().ToString();
    Place({hash, id.data(), id.size(), record});
    ++count_;
    return record;
  }

  // A copy of text that lives as long as the table (and so as the records).
  std::string_view KeepText(std::string_view text) { return texts_.Keep(text); }

private:
  void PrefetchRecord(std::uint64_t hash) const noexcept {
    if (slots_.empty()) return;
    const Slot& slot = slots_[hash & mask_];
    // A free slot has hash 0, which an empty id hashes to as well.
    if (slot.hash != hash || !slot.record) return;
    Prefetch(slot.text);
    // The path walk reads nearly all of the record (its id, matrix, texts and corners): every
    // line of it.
    const auto* bytes = reinterpret_cast<const char*>(slot.record);
    for (std::size_t at = 0; at < sizeof(ZUNNavIndexV23DParsedObject); at += 64)
      Prefetch(bytes + at);
    Prefetch(bytes + sizeof(ZUNNavIndexV23DParsedObject) - 1);
  }

  struct Slot {
    std::uint64_t hash = 0;
    const char* text = nullptr;
    std::size_t length = 0;
    ZUNNavIndexV23DParsedObject* record = nullptr;  // null: a free slot
  };

  void Place(const Slot& slot) noexcept {
    std::size_t at = slot.hash & mask_;
    while (slots_[at].record) at = (at + 1) & mask_;
    slots_[at] = slot;
  }

  void Grow(std::size_t capacity) {
    std::vector<Slot> old(capacity);
    old.swap(slots_);
    mask_ = capacity - 1;
    for (const Slot& slot : old) {
      if (slot.record) Place(slot);
    }
  }

  struct Cell {
    alignas(ZUNNavIndexV23DParsedObject) std::byte bytes[sizeof(ZUNNavIndexV23DParsedObject)];
  };
  static constexpr std::size_t kCellsPerBlock = 256;

  // Records 0 to count_ - 1, in the order they were made.
  std::vector<std::unique_ptr<Cell[]>> blocks_;
  TextArena texts_;
  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  std::size_t count_ = 0;
};

}  // namespace zun_navindex
