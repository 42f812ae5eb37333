#include "PathHandOff.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace navindex {

namespace {

// A path's record in a block: this head, its corners unless they are all zero, the lengths of its
// ids, then the bytes of its ids, its address and its type, the whole padded to a multiple of 16.
// The 3D readings' corners are the origins: left out, they leave a record of about a third.
// Counts of elements fit in 32 bits: a path's length is an int.
struct RecordHead {
  std::uint32_t ids;
  std::uint32_t minCorners;
  std::uint32_t maxCorners;
  std::uint32_t matrices;
  std::int32_t timeStamp;
  bool zeroCorners;  // every coordinate +0.0, none stored
  std::size_t urlBytes;
  std::size_t typeBytes;
  std::size_t textBytes;  // of the ids, the address and the type
};

constexpr std::size_t Padded(std::size_t size) {
  return (size + 15) & ~std::size_t{15};
}

// Copies size bytes (a multiple of 16, to a multiple of 16) past the caches where the processor
// can: the printing thread reads the block from another core, and ordinary stores into lines that
// core had read took each line back from it, which slowed the reading by a fifth.
void StreamTo(std::byte* to, const std::byte* from, std::size_t size) {
#if defined(__SSE2__)
  for (std::size_t at = 0; at < size; at += 16) {
    _mm_stream_si128(reinterpret_cast<__m128i*>(to + at),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + at)));
  }
#else
  std::memcpy(to, from, size);
#endif
}

// Makes the streamed stores visible before the block is handed over.
void StreamsDone() {
#if defined(__SSE2__)
  _mm_sfence();
#endif
}

std::size_t CornerBytes(const RecordHead& head) {
  return head.zeroCorners ? 0 : (head.minCorners + head.maxCorners) * sizeof(KUVMathPoint);
}

std::size_t RecordBytes(const RecordHead& head) {
  return Padded(sizeof(RecordHead) + CornerBytes(head) + head.ids * sizeof(std::size_t) +
                head.textBytes);
}

// Whether every byte of the points is zero: +0.0 everywhere (-0.0 prints otherwise).
bool AllZero(std::span<const KUVMathPoint> points) {
  std::uint64_t any = 0;
  for (const KUVMathPoint& point : points) {
    for (const double coordinate : {point.x, point.y, point.z}) {
      std::uint64_t bits;
      std::memcpy(&bits, &coordinate, sizeof bits);
      any |= bits;
    }
  }
  return any == 0;
}

std::byte* Put(std::byte* at, const void* data, std::size_t size) {
  if (size != 0) std::memcpy(at, data, size);
  return at + size;
}

}  // namespace

PathHandOff::PathHandOff(Print print) : printing_{std::move(print), {}, {}} {}

PathHandOff::~PathHandOff() {
  try {
    Drain();
  } catch (...) {
    // The printing failed and nobody drained to hear it: what it had not printed is dropped.
  }
}

void PathHandOff::Add(const ZUNNavIndexV2PathView& path) {
  RecordHead head{};
  head.ids = static_cast<std::uint32_t>(path.ids.size());
  head.minCorners = static_cast<std::uint32_t>(path.minCorners.size());
  head.maxCorners = static_cast<std::uint32_t>(path.maxCorners.size());
  head.matrices = static_cast<std::uint32_t>(path.matrices.size());
  head.urlBytes = path.url.size();
  head.typeBytes = path.type.size();
  head.timeStamp = path.timeStamp;
  head.textBytes = head.urlBytes + head.typeBytes;
  head.zeroCorners = AllZero(path.minCorners) && AllZero(path.maxCorners);
  for (const std::string_view id : path.ids) head.textBytes += id.size();

  const std::size_t size = RecordBytes(head);
  if (staging_.size() < size) staging_.resize(size);
  std::byte* at = Put(staging_.data(), &head, sizeof head);
  if (!head.zeroCorners) {
    at = Put(at, path.minCorners.data(), path.minCorners.size_bytes());
    at = Put(at, path.maxCorners.data(), path.maxCorners.size_bytes());
  }
  for (const std::string_view id : path.ids) {
    const std::size_t length = id.size();
    at = Put(at, &length, sizeof length);
  }
  for (const std::string_view id : path.ids) at = Put(at, id.data(), id.size());
  at = Put(at, path.url.data(), path.url.size());
  Put(at, path.type.data(), path.type.size());
  StreamTo(Room(size), staging_.data(), size);
}

std::byte* PathHandOff::Room(std::size_t size) {
  if (filling_.bytes.size() - filling_.used < size) {
    if (filling_.used != 0) HandOver();
    // A path larger than a block takes a block of its own size.
    if (filling_.bytes.size() < size) filling_.bytes.resize(std::max(size, kBlockBytes));
  }
  std::byte* at = filling_.bytes.data() + filling_.used;
  filling_.used += size;
  return at;
}

void PathHandOff::HandOver() {
  StreamsDone();
  std::unique_lock lock(mutex_);
  if (!printer_.joinable()) printer_ = std::thread([this] { PrintLoop(); });
  full_.push_back(std::move(filling_));
  filling_ = Block{};
  changed_.notify_all();
  if (blocks_ < kBlocks) {
    ++blocks_;
    return;
  }
  changed_.wait(lock, [this] { return !free_.empty(); });
  filling_ = std::move(free_.front());
  free_.pop_front();
  filling_.used = 0;
}

void PathHandOff::Drain() {
  if (!printer_.joinable()) {
    // Nothing was handed over: the paths held print here.
    Block held = std::move(filling_);
    filling_ = Block{};
    PrintAll(held);
    filling_ = std::move(held);
    filling_.used = 0;
    return;
  }
  if (filling_.used != 0) HandOver();
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
    changed_.notify_all();
  }
  printer_.join();
  std::exception_ptr failure;
  {
    std::lock_guard lock(mutex_);
    closing_ = false;
    full_.clear();
    failure = std::exchange(failure_, nullptr);
  }
  if (failure) std::rethrow_exception(failure);
}

void PathHandOff::PrintAll(const Block& block) {
  const std::byte* at = block.bytes.data();
  const std::byte* const end = at + block.used;
  while (at < end) {
    RecordHead head;
    std::memcpy(&head, at, sizeof head);
    const std::byte* next = at + sizeof head;
    PathLine line;
    line.matrices = head.matrices;
    line.timeStamp = head.timeStamp;
    if (head.zeroCorners) {
      const std::size_t most = std::max(head.minCorners, head.maxCorners);
      if (printing_.origins.size() < most) printing_.origins.resize(most);
      line.minCorners = {printing_.origins.data(), head.minCorners};
      line.maxCorners = {printing_.origins.data(), head.maxCorners};
    } else {
      // Corners lie at a multiple of 8 in the block, as their doubles need.
      line.minCorners = {reinterpret_cast<const KUVMathPoint*>(next), head.minCorners};
      next += head.minCorners * sizeof(KUVMathPoint);
      line.maxCorners = {reinterpret_cast<const KUVMathPoint*>(next), head.maxCorners};
      next += head.maxCorners * sizeof(KUVMathPoint);
    }
    const std::byte* lengths = next;
    const char* text = reinterpret_cast<const char*>(next + head.ids * sizeof(std::size_t));
    printing_.ids.resize(head.ids);
    for (std::size_t i = 0; i < head.ids; ++i) {
      std::size_t length;
      std::memcpy(&length, lengths + i * sizeof length, sizeof length);
      printing_.ids[i] = {text, length};
      text += length;
    }
    line.ids = printing_.ids;
    line.url = {text, head.urlBytes};
    line.type = {text + head.urlBytes, head.typeBytes};
    printing_.print(line);
    at += RecordBytes(head);
  }
}

void PathHandOff::PrintLoop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return !full_.empty() || closing_; });
    if (full_.empty()) return;
    Block block = std::move(full_.front());
    full_.pop_front();
    if (!failure_) {
      lock.unlock();
      try {
        PrintAll(block);
      } catch (...) {
        lock.lock();
        failure_ = std::current_exception();
        lock.unlock();
      }
      lock.lock();
    }
    free_.push_back(std::move(block));
    changed_.notify_all();
  }
}

}  // namespace navindex
