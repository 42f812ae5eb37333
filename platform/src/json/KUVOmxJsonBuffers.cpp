#include "KUVOmxJsonBuffers.h"

#include <sys/mman.h>

#include <mutex>
#include <new>
#include <vector>

#include "KUVOmxJsonView.h"

namespace kuv_json_detail {
namespace {

// Bounds on what the pool keeps, so that one huge answer does not pin gigabytes: no buffer above
// the single cap, at most kKeptCount buffers and kKeptBytes in all.
constexpr std::size_t kKeptSingle = std::size_t{256} << 20;
constexpr std::size_t kKeptBytes = std::size_t{512} << 20;
constexpr std::size_t kKeptCount = 8;

// Documents may go on another thread than the one that parsed them.
std::mutex gMutex;
std::vector<Buffer> gKept;
std::size_t gKeptBytes = 0;

}  // namespace

Buffer TakeBuffer(std::size_t bytes) {
  {
    const std::lock_guard<std::mutex> lock(gMutex);
    auto best = gKept.end();
    for (auto kept = gKept.begin(); kept != gKept.end(); ++kept) {
      if (kept->bytes >= bytes && (best == gKept.end() || kept->bytes < best->bytes)) best = kept;
    }
    if (best != gKept.end()) {
      const Buffer buffer = *best;
      gKept.erase(best);
      gKeptBytes -= buffer.bytes;
      return buffer;
    }
  }
  Buffer buffer{new std::uint8_t[bytes], bytes};
  AdviseHugePages(buffer.data, bytes);
  return buffer;
}

void GiveBack(Buffer buffer) noexcept {
  if (!buffer.data) return;
  if (buffer.bytes > 0 && buffer.bytes <= kKeptSingle) {
    const std::lock_guard<std::mutex> lock(gMutex);
    if (gKept.size() < kKeptCount && gKeptBytes + buffer.bytes <= kKeptBytes) {
      try {
        gKept.push_back(buffer);
        gKeptBytes += buffer.bytes;
        return;
      } catch (...) {
        // No room to note it: freed below.
      }
    }
  }
  delete[] buffer.data;
}

void AdviseHugePages(const void* start, std::size_t bytes) noexcept {
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  const auto first = (reinterpret_cast<std::uintptr_t>(start) + kHuge - 1) & ~(kHuge - 1);
  const auto last = (reinterpret_cast<std::uintptr_t>(start) + bytes) & ~(kHuge - 1);
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

Document::~Document() {
  GiveBack({reinterpret_cast<std::uint8_t*>(nodes), nodeBytes});
  GiveBack({reinterpret_cast<std::uint8_t*>(tags), tagBytes});
  GiveBack({strings, stringBytes});
}

}  // namespace kuv_json_detail
