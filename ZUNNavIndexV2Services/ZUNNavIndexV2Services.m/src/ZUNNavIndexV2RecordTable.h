#pragma once
// The parsed records of one answer by physical id. Open addressing over a power-of-two table
// whose slots hold each id's hash and bytes: a look-up (four per path of an answer, millions on
// large ones) touches one slot and, on a hash match, the id's text, never a chain of nodes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "ZUNNavIndexV23DParsedObject.h"

namespace zun_navindex {

class RecordTable {
public:
  RecordTable() = default;
  RecordTable(const RecordTable&) = delete;
  RecordTable& operator=(const RecordTable&) = delete;
  ~RecordTable() {
    for (const Slot& slot : slots_) delete slot.record;
  }

  bool Empty() const noexcept { return count_ == 0; }

  ZUNNavIndexV23DParsedObject* Find(std::string_view id) const noexcept {
    if (slots_.empty()) return nullptr;
    const std::uint64_t hash = Hash(id);
    for (std::size_t at = hash & mask_;; at = (at + 1) & mask_) {
      const Slot& slot = slots_[at];
      if (!slot.record) return nullptr;
      if (slot.hash == hash && slot.length == id.size() &&
          std::memcmp(slot.text, id.data(), id.size()) == 0) {
        return slot.record;
      }
    }
  }

  // Takes the record; false (the record deleted) when its physical id is held already.
  bool Insert(std::unique_ptr<ZUNNavIndexV23DParsedObject> record) {
    // The slot refers to the record's own id, which lives exactly as long as the record.
    const std::string_view id = record->PhysicalId().ToString();
    if (Find(id)) return false;
    if ((count_ + 1) * 2 > slots_.size()) Grow(slots_.empty() ? 16 : slots_.size() * 2);
    Place({Hash(id), id.data(), id.size(), record.release()});
    ++count_;
    return true;
  }

private:
  struct Slot {
    std::uint64_t hash = 0;
    const char* text = nullptr;
    std::size_t length = 0;
    ZUNNavIndexV23DParsedObject* record = nullptr;  // null: a free slot
  };

  static std::uint64_t Hash(std::string_view id) noexcept { return std::hash<std::string_view>{}(id); }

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

  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  std::size_t count_ = 0;
};

}  // namespace zun_navindex
