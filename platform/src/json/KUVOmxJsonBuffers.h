#pragma once
// The large buffers of parsing (the parser's tape and string buffer, answer bodies): a
// document gives them back when it goes, and the next parse takes them again, so that answer after
// answer is parsed into memory already touched instead of faulting fresh pages in every time.
#include <cstddef>
#include <cstdint>

#include "navindex/KUVOmxJson.h"

namespace kuv_json_detail {

struct Buffer {
  std::uint8_t* data = nullptr;  // allocated with new[], as simdjson's own buffers are
  std::size_t bytes = 0;
};

// A buffer of at least bytes: the smallest kept one that is large enough and not far larger (at
// most eight times and 1 MiB more), else a new one. Throws std::bad_alloc.
Buffer TakeBuffer(std::size_t bytes);

// Keeps the buffer for a later TakeBuffer, within the pool's bounds and the kept-memory limit, as
// it is while the pool's unmarked buffers stay within 64 MiB, else with its pages given back
// lazily (the kernel takes them only when it needs memory); frees it otherwise (always when its
// size is given as 0: unknown).
void GiveBack(Buffer buffer) noexcept;
// The same for a buffer whose use touched only its first touched bytes (the rest was only
// reserved, and takes no memory): only they count, and only they are given back lazily.
void GiveBack(Buffer buffer, std::size_t touched) noexcept;

// What parsing may keep between answers, by all threads together (the pool's buffers and each
// thread's parser and tape): the kept-memory cap (KUVOmxHttpSettings::KeptMemoryCap).
std::size_t KeptMemoryLimit() noexcept;

// A thread's parser and tape, or a reading's own storage, kept between answers: whether bytes
// more may be kept within the limit (they are then counted until Forget).
bool MayKeep(std::size_t bytes) noexcept;
void Forget(std::size_t bytes) noexcept;
// What is kept now: the pool's buffers and what MayKeep counts.
std::size_t KeptBytes() noexcept;

// Tells the kernel that the pages of a kept buffer may go when memory is short; untouched, they
// stay, and the next answer fills them without faulting.
void GiveBackLazily(const void* start, std::size_t bytes) noexcept;

// Asks for huge pages on the aligned part of a large buffer that is filled front to back, so that
// filling it does not fault once every 4 KiB.
void AdviseHugePages(const void* start, std::size_t bytes) noexcept;

// A text read in pieces (an answer's body), in buffers of the pool, so that answer after answer
// is received into memory already touched: for a large answer, the allocator would map fresh
// pages every time. Room for KUVOmxJson::kPadding bytes always follows its capacity.
class GrowingText {
public:
  GrowingText() = default;
  GrowingText(const GrowingText&) = delete;
  GrowingText& operator=(const GrowingText&) = delete;
  ~GrowingText() { GiveBack(buffer_); }

  // Room for at least capacity bytes, the first used ones kept; false (unchanged) when memory is
  // short.
  bool Reserve(std::size_t capacity, std::size_t used) noexcept;
  char* Data() const noexcept { return reinterpret_cast<char*>(buffer_.data); }
  std::size_t Capacity() const noexcept {
    return buffer_.bytes > KUVOmxJson::kPadding ? buffer_.bytes - KUVOmxJson::kPadding : 0;
  }
  // The buffer, with zeros in the padding after size bytes; the text is then empty.
  Buffer Take(std::size_t size) noexcept;

private:
  Buffer buffer_;
};

}  // namespace kuv_json_detail
