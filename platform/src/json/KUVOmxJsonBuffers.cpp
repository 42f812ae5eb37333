#include "KUVOmxJsonBuffers.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>

#include "../http/KUVOmxHttpBudget.h"
#include "navindex/KUVOmxJsonView.h"

namespace kuv_json_detail {
namespace {

// At most this many buffers in the pool; their bytes, with the threads' parsers and tapes, stay
// within KeptMemoryLimit().
constexpr std::size_t kKeptCount = 8;

// The bytes the threads keep in their parsers and tapes, and readings in their own storage.
std::atomic<std::size_t> gKeptByThreads{0};

// Kept buffers up to this many bytes in all stay as they are; beyond it, each is marked for the
// kernel to take when memory is short (MADV_FREE). The mark is not free: the call walks the
// buffer's page table and flushes its translations, and the next answer's writes set every page's
// dirty bit again, which made parsing a 7 MB answer a tenth to a third slower. Answers of up to
// tens of megabytes so reuse their buffers at no cost, and what cannot be reclaimed cheaply stays
// small, as the C library keeps up to 32 MiB of freed memory of its own.
constexpr std::size_t kResidentBytes = std::size_t{64} << 20;

// Gives the advice to the whole units (a power of two: pages, huge pages) that lie within the
// block. The aligned start is an offset into the block, so that the pointer keeps its provenance.
void AdviseWholeUnits(const void* start, std::size_t bytes, std::uintptr_t unit,
                      int advice) noexcept {
  const auto address = reinterpret_cast<std::uintptr_t>(start);
  const std::uintptr_t first = (address + unit - 1) & ~(unit - 1);
  const std::uintptr_t last = (address + bytes) & ~(unit - 1);
  if (last > first)
    madvise(const_cast<char*>(static_cast<const char*>(start)) + (first - address), last - first,
            advice);
}

// Documents may go on another thread than the one that parsed them.
struct Pool {
  struct Kept {
    Buffer buffer;
    std::size_t counted = 0;
    bool resident = false;  // not marked: its counted bytes are in residentBytes
  };
  std::mutex mutex;
  std::array<Kept, kKeptCount> kept{};
  std::size_t count = 0;
  std::size_t bytes = 0;          // counted
  std::size_t residentBytes = 0;  // counted, of the resident ones
};

// Never destroyed: a document held by a static may go after every static destructor has run, and
// the kept buffers stay reachable from it until the process ends.
Pool& ThePool() {
  static Pool* const pool = new Pool;
  return *pool;
}

}  // namespace

Buffer TakeBuffer(std::size_t bytes) {
  {
    Pool& pool = ThePool();
    const std::lock_guard<std::mutex> lock(pool.mutex);
    // A kept buffer far larger than asked for stays for the large answer it fits: a small answer
    // in it would leave that one to fault fresh memory in.
    const std::size_t largest = bytes > (std::size_t{1} << 40) ? bytes : bytes * 8 + (1u << 20);
    std::size_t best = pool.count;
    for (std::size_t at = 0; at < pool.count; ++at) {
      const std::size_t size = pool.kept[at].buffer.bytes;
      if (size >= bytes && size <= largest &&
          (best == pool.count || size < pool.kept[best].buffer.bytes))
        best = at;
    }
    if (best != pool.count) {
      const Pool::Kept kept = pool.kept[best];
      pool.kept[best] = pool.kept[--pool.count];
      pool.bytes -= kept.counted;
      if (kept.resident) pool.residentBytes -= kept.counted;
      return kept.buffer;
    }
  }
  Buffer buffer{new std::uint8_t[bytes], bytes};
  AdviseHugePages(buffer.data, bytes);
  return buffer;
}

void GiveBack(Buffer buffer) noexcept {
  GiveBack(buffer, buffer.bytes);
}

void GiveBack(Buffer buffer, std::size_t touched) noexcept {
  if (!buffer.data) return;
  if (buffer.bytes > 0) {
    const std::size_t counted = std::min(touched, buffer.bytes);
    Pool& pool = ThePool();
    const std::lock_guard<std::mutex> lock(pool.mutex);
    const std::size_t kept = pool.bytes + gKeptByThreads.load(std::memory_order_relaxed);
    if (pool.count < kKeptCount && kept + counted <= KeptMemoryLimit()) {
      const bool resident = pool.residentBytes + counted <= kResidentBytes;
      if (resident) {
        pool.residentBytes += counted;
      } else {
        GiveBackLazily(buffer.data, counted);
      }
      pool.kept[pool.count++] = {buffer, counted, resident};
      pool.bytes += counted;
      return;
    }
  }
  delete[] buffer.data;
}

std::size_t KeptMemoryLimit() noexcept {
  return static_cast<std::size_t>(kuv::http::CurrentKeptMemoryCap());
}

bool MayKeep(std::size_t bytes) noexcept {
  Pool& pool = ThePool();
  const std::lock_guard<std::mutex> lock(pool.mutex);
  const std::size_t kept = pool.bytes + gKeptByThreads.load(std::memory_order_relaxed);
  if (kept + bytes > KeptMemoryLimit()) return false;
  gKeptByThreads.fetch_add(bytes, std::memory_order_relaxed);
  return true;
}

void Forget(std::size_t bytes) noexcept {
  gKeptByThreads.fetch_sub(bytes, std::memory_order_relaxed);
}

std::size_t KeptBytes() noexcept {
  Pool& pool = ThePool();
  const std::lock_guard<std::mutex> lock(pool.mutex);
  return pool.bytes + gKeptByThreads.load(std::memory_order_relaxed);
}

void GiveBackLazily(const void* start, std::size_t bytes) noexcept {
  // Small buffers live among other allocations: only whole pages of large ones are advised.
  constexpr std::size_t kLarge = std::size_t{1} << 20;
  if (bytes < kLarge) return;
  AdviseWholeUnits(start, bytes, static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE)), MADV_FREE);
}

void AdviseHugePages(const void* start, std::size_t bytes) noexcept {
  AdviseWholeUnits(start, bytes, std::uintptr_t{2} << 20, MADV_HUGEPAGE);
}

bool GrowingText::Reserve(std::size_t capacity, std::size_t used) noexcept {
  if (buffer_.data && capacity <= Capacity()) return true;
  if (capacity > std::numeric_limits<std::size_t>::max() - KUVOmxJson::kPadding) return false;
  try {
    const Buffer grown = TakeBuffer(capacity + KUVOmxJson::kPadding);
    if (used > 0) std::memcpy(grown.data, buffer_.data, used);
    GiveBack(buffer_);
    buffer_ = grown;
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

Buffer GrowingText::Take(std::size_t size) noexcept {
  if (buffer_.data) std::memset(buffer_.data + size, 0, KUVOmxJson::kPadding);
  const Buffer taken = buffer_;
  buffer_ = {};
  return taken;
}

Document::~Document() {
  // Most of a tape's capacity is only reserved: it counts by the words this document took.
  GiveBack({reinterpret_cast<std::uint8_t*>(tape), tapeBytes}, tapeWords * sizeof(std::uint64_t));
  GiveBack({strings, stringBytes});
}

}  // namespace kuv_json_detail
