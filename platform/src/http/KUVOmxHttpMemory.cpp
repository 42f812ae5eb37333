#include "KUVOmxHttpMemory.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

#include "../json/KUVOmxJsonBuffers.h"
#include "../json/KUVOmxJsonDetail.h"
#include "KUVOmxHttpLastError.h"
#include "navindex/KUVOmxJson.h"

namespace kuv::http {

HRESULT MemoryStream::Read(char* buffer, long long capacity, long long& read) noexcept {
  read = 0;
  if (capacity < 0) return E_INVALIDARG;
  if (capacity > 0 && buffer == nullptr) return E_POINTER;
  const std::size_t count = std::min(bytes_.size - position_, static_cast<std::size_t>(capacity));
  if (count > 0) std::memcpy(buffer, bytes_.data.get() + position_, count);
  position_ += count;
  read = static_cast<long long>(count);
  return S_OK;
}

long long MemoryStream::Remaining() const noexcept {
  return static_cast<long long>(bytes_.size - position_);
}

SharedBytes MemoryStream::TakeRest() noexcept {
  SharedBytes rest;
  rest.size = bytes_.size - position_;
  // The rest ends where the whole ends: its padding is the same.
  rest.padded = bytes_.padded;
  if (rest.size > 0)
    rest.data = std::shared_ptr<const char>(bytes_.data, bytes_.data.get() + position_);
  position_ = bytes_.size;
  return rest;
}

HRESULT NewMemoryStream(SharedBytes bytes, KUVIOmxInputStream*& stream) noexcept {
  stream = new (std::nothrow) MemoryStream(std::move(bytes));
  return stream ? S_OK : E_OUTOFMEMORY;
}

HRESULT BufferEntity::GetContent(KUVIOmxInputStream*& stream) noexcept {
  return NewMemoryStream(bytes_, stream);
}

long long BufferEntity::GetContentLength() const noexcept {
  return static_cast<long long>(bytes_.size);
}

BufferEntity* NewBufferEntity(kuv_json_detail::Buffer buffer, std::size_t size) noexcept {
  try {
    SharedBytes bytes;
    bytes.data =
        std::shared_ptr<const char>(reinterpret_cast<const char*>(buffer.data),
                                    [buffer](const char*) { kuv_json_detail::GiveBack(buffer); });
    bytes.size = size;
    bytes.padded = buffer.data != nullptr;
    return new BufferEntity(std::move(bytes));
  } catch (const std::bad_alloc&) {
    // shared_ptr's constructor has already given the buffer back when its own allocation failed.
    return nullptr;
  }
}

}  // namespace kuv::http

namespace {

constexpr std::size_t kPadding = KUVOmxJson::kPadding;
// First size, and least growth, for a stream that does not tell its size.
constexpr std::size_t kUnknownSizeStart = std::size_t{64} << 10;

// A text grown with realloc, for callers that free it with free().
struct MallocText {
  char* data = nullptr;
  std::size_t capacity = 0;

  MallocText() = default;
  MallocText(const MallocText&) = delete;
  MallocText& operator=(const MallocText&) = delete;
  ~MallocText() { std::free(data); }

  // Room for capacity bytes and the padding; false (buffer kept) when memory is short.
  bool Reserve(std::size_t wanted, std::size_t /*used: realloc keeps all*/) noexcept {
    if (wanted > std::numeric_limits<std::size_t>::max() - kPadding) return false;
    char* grown = static_cast<char*>(std::realloc(data, wanted + kPadding));
    if (!grown) return false;
    data = grown;
    capacity = wanted;
    return true;
  }
  char* Data() const noexcept { return data; }
  std::size_t Capacity() const noexcept { return capacity; }
};

// Reads what is left of a stream into text (Reserve, Data and Capacity as GrowingText's), and
// tells its size; a negative code on failure.
template <class Text>
HRESULT ReadAll(KUVIOmxInputStream* stream, Text& text, std::size_t& size) {
  if (!stream) return E_POINTER;
  if (stream->GetState() != 0) return E_FAIL;

  const long long remaining = stream->Remaining();
  if (remaining >= 0 &&
      static_cast<unsigned long long>(remaining) > std::numeric_limits<std::size_t>::max()) {
    return E_OUTOFMEMORY;
  }
  // A known size is read into one allocation; an unknown one grows geometrically.
  if (!text.Reserve(remaining >= 0 ? static_cast<std::size_t>(remaining) : kUnknownSizeStart, 0))
    return E_OUTOFMEMORY;

  size = 0;
  for (;;) {
    // When the buffer is full, the padding takes one more read: 0 confirms the end without
    // growing a buffer whose size was right.
    const std::size_t capacity = text.Capacity();
    const std::size_t room = size < capacity ? capacity - size : kPadding;
    long long got = 0;
    const HRESULT hr = stream->Read(text.Data() + size, static_cast<long long>(room), got);
    if (FAILED(hr) || got < 0 || static_cast<unsigned long long>(got) > room)
      return FAILED(hr) ? hr : E_FAIL;
    if (got == 0) break;
    size += static_cast<std::size_t>(got);
    if (size > capacity) {
      const std::size_t wanted = std::max(size + kUnknownSizeStart, capacity * 2);
      if (wanted < capacity || !text.Reserve(wanted, size)) return E_OUTOFMEMORY;
    }
  }
  return S_OK;
}

}  // namespace

HRESULT KUVOmxIOUtils::ReadBytes(KUVIOmxInputStream* stream, char*& buffer, long long& length) {
  MallocText text;
  std::size_t size = 0;
  const HRESULT read = ReadAll(stream, text, size);
  if (FAILED(read)) return read;
  std::memset(text.data + size, 0, kPadding);
  buffer = std::exchange(text.data, nullptr);
  length = static_cast<long long>(size);
  return S_OK;
}

HRESULT KUVOmxIOUtils::ParseJson(KUVIOmxInputStream*& stream, KUVOmxAny& document, HRESULT& read) {
  read = S_OK;
  if (!stream) return read = E_POINTER;
  // The caller's reference is this function's from here on; it goes on every way out.
  struct Reference {
    KUVIOmxInputStream*& stream;
    void Release() noexcept {
      if (stream) stream->Release();
      stream = nullptr;
    }
    ~Reference() { Release(); }
  } reference{stream};

  if (!WithinAnswerBudget(stream->Remaining())) return E_OUTOFMEMORY;
  auto* memory = dynamic_cast<kuv::http::MemoryStream*>(stream);
  if (memory && memory->IsPadded()) {
    // The parser reads the body in place, held by this share of it; the stream's share goes
    // now, and this one as soon as the parser has its own copy of the strings, so that an
    // answer nobody else holds is gone before its document is built.
    kuv::http::SharedBytes body = memory->TakeRest();
    reference.Release();
    return kuv_json_detail::Parse(
        KUVOmxUTF8String(body.data.get(), static_cast<long long>(body.size),
                         KUVOmxUTF8String::Padded{}),
        document, [&body] { body.data.reset(); });
  }
  // Read into the pool's memory, which goes back there once the parser has its own copy of the
  // strings.
  kuv_json_detail::GrowingText text;
  std::size_t size = 0;
  read = ReadAll(stream, text, size);
  if (FAILED(read)) return read;
  reference.Release();
  // A stream of unknown length is measured once read.
  if (!WithinAnswerBudget(static_cast<long long>(size))) return E_OUTOFMEMORY;
  struct Taken {
    kuv_json_detail::Buffer buffer;
    ~Taken() { kuv_json_detail::GiveBack(buffer); }
  } taken{text.Take(size)};
  return kuv_json_detail::Parse(
      KUVOmxUTF8String(reinterpret_cast<const char*>(taken.buffer.data),
                       static_cast<long long>(size), KUVOmxUTF8String::Padded{}),
      document, [&taken] { kuv_json_detail::GiveBack(std::exchange(taken.buffer, {})); });
}

void KUVOmxIOUtils::AdviseHugePages(const void* start, std::size_t bytes) noexcept {
  kuv_json_detail::AdviseHugePages(start, bytes);
}

bool KUVOmxIOUtils::WithinAnswerBudget(long long answerBytes, long long recordBytes) noexcept {
  const long long budget = kuv::http::CurrentAnswerMemoryBudget();
  const long long answer = std::max(answerBytes, 0LL);
  const long long records = std::max(recordBytes, 0LL);
  // Compared by division, so that no product overflows.
  if (answer <= budget / kWorstBytesPerAnswerByte &&
      records <= budget - answer * kWorstBytesPerAnswerByte) {
    return true;
  }
  char why[320];
  if (records == 0) {
    std::snprintf(why, sizeof why,
                  "the answer of %lld bytes could take up to %lld times that to read, above the "
                  "answer memory budget of %lld bytes (NAVINDEX_ANSWER_MEMORY_BUDGET_BYTES)",
                  answer, kWorstBytesPerAnswerByte, budget);
  } else {
    std::snprintf(why, sizeof why,
                  "the answer of %lld bytes could take up to %lld times that to read and %lld "
                  "bytes for its records, above the answer memory budget of %lld bytes "
                  "(NAVINDEX_ANSWER_MEMORY_BUDGET_BYTES)",
                  answer, kWorstBytesPerAnswerByte, records, budget);
  }
  kuv::http::SetLastError(why);
  return false;
}
