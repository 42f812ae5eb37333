#pragma once
// The hash and the compare of physical ids, and the size of a table of them: the same for both
// readings' tables, and for the path look-ahead that fills their look-ups.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace zun_navindex {

inline std::uint64_t IdWord(const char* bytes) noexcept {
  std::uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

// The last left (1 to 7) bytes of an id of size bytes, as the low bytes of a word. Read by whole
// loads that overlap bytes already read, instead of a copy of left bytes into a word: a load of a
// word just written a byte at a time waits until those stores have landed, which made the tail a
// third of the path walk's time on ids like "PART.149".
inline std::uint64_t IdTail(const char* bytes, std::size_t left, std::size_t size) noexcept {
  if constexpr (std::endian::native == std::endian::little) {
    if (size >= 8) return IdWord(bytes + left - 8) >> ((8 - left) * 8);
    if (left >= 4) {
      std::uint32_t low;
      std::uint32_t high;
      std::memcpy(&low, bytes, sizeof low);
      std::memcpy(&high, bytes + left - 4, sizeof high);
      return low | (static_cast<std::uint64_t>(high) << ((left - 4) * 8));
    }
    const auto byte = [bytes](std::size_t at) {
      return static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[at])) << (at * 8);
    };
    return byte(0) | byte(left / 2) | byte(left - 1);
  } else {
    std::uint64_t tail = 0;
    std::memcpy(&tail, bytes, left);
    return tail;
  }
}

// Ids are mostly 32 hex digits: they are mixed eight bytes at a time, inline, and the whole is
// finished so that the low bits (the slot) depend on every byte.
inline std::uint64_t IdHash(std::string_view id) noexcept {
  constexpr std::uint64_t kMultiplier = 0x9E3779B97F4A7C15u;
  const char* bytes = id.data();
  std::size_t left = id.size();
  std::uint64_t hash = id.size() * kMultiplier;
  for (; left >= 8; left -= 8, bytes += 8) hash = (hash ^ IdWord(bytes)) * kMultiplier;
  if (left > 0) hash = (hash ^ IdTail(bytes, left, id.size())) * kMultiplier;
  hash ^= hash >> 29;
  hash *= 0xBF58476D1CE4E5B9u;
  return hash ^ (hash >> 32);
}

// Two ids of one length compared eight bytes at a time inline (the last word overlapping),
// rather than a call per compare.
inline bool SameIdBytes(const char* a, const char* b, std::size_t length) noexcept {
  if (length < 8) return std::memcmp(a, b, length) == 0;
  for (std::size_t at = 0; at + 8 < length; at += 8) {
    if (IdWord(a + at) != IdWord(b + at)) return false;
  }
  return IdWord(a + length - 8) == IdWord(b + length - 8);
}

// The slots of a table for entries entries: a power of two, at least twice as many, so that
// look-ups stay short.
inline std::size_t IdTableSlotsFor(std::size_t entries) noexcept {
  std::size_t capacity = 16;
  while (capacity < entries * 2) capacity *= 2;
  return capacity;
}

}  // namespace zun_navindex
