#include "navindex/KUVOmxIOUtils.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

#include "../json/KUVOmxJsonBuffers.h"
#include "../json/KUVOmxJsonDetail.h"
#include "KUVOmxHttpBudget.h"
#include "KUVOmxHttpLastError.h"
#include "KUVOmxHttpMemory.h"
#include "navindex/KUVOmxHttp.h"
#include "navindex/KUVOmxJson.h"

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

std::size_t KUVOmxIOUtils::KeptBytes() noexcept {
  return kuv_json_detail::KeptBytes();
}

bool KUVOmxIOUtils::MayKeep(std::size_t bytes) noexcept {
  return kuv_json_detail::MayKeep(bytes);
}

void KUVOmxIOUtils::ForgetKept(std::size_t bytes) noexcept {
  kuv_json_detail::Forget(bytes);
}

long long kuv::http::AnswerBytesWithin(long long budget) noexcept {
  return budget / KUVOmxIOUtils::kWorstBytesPerAnswerByte;
}

kuv::http::BudgetRefusal kuv::http::RefusalOf(long long answerBytes, long long recordBytes,
                                              long long budget) noexcept {
  BudgetRefusal why{};
  if (recordBytes == 0) {
    std::snprintf(why.text, sizeof why.text,
                  "the answer of %lld bytes could take up to %lld times that to read, above the "
                  "answer memory budget of %lld bytes (NAVINDEX_ANSWER_MEMORY_BUDGET_BYTES)",
                  answerBytes, KUVOmxIOUtils::kWorstBytesPerAnswerByte, budget);
  } else {
    std::snprintf(why.text, sizeof why.text,
                  "the answer of %lld bytes could take up to %lld times that to read and %lld "
                  "bytes for its records, above the answer memory budget of %lld bytes "
                  "(NAVINDEX_ANSWER_MEMORY_BUDGET_BYTES)",
                  answerBytes, KUVOmxIOUtils::kWorstBytesPerAnswerByte, recordBytes, budget);
  }
  return why;
}

bool KUVOmxIOUtils::WithinAnswerBudget(long long answerBytes, long long recordBytes) noexcept {
  const long long budget = kuv::http::CurrentAnswerMemoryBudget();
  const long long answer = std::max(answerBytes, 0LL);
  const long long records = std::max(recordBytes, 0LL);
  // Compared by division, so that no product overflows.
  if (answer <= kuv::http::AnswerBytesWithin(budget) &&
      records <= budget - answer * kWorstBytesPerAnswerByte) {
    return true;
  }
  kuv::http::SetLastError(kuv::http::RefusalOf(answer, records, budget).text);
  return false;
}
