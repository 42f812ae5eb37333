#pragma once
// Bodies held in memory, shared between an entity and the streams made over it, so that an answer
// of hundreds of MB exists once however many readers it has.
#include <cstddef>
#include <memory>

#include "../json/KUVOmxJsonBuffers.h"
#include "navindex/KUVOmxHttp.h"

namespace kuv::http {

// Bytes that nobody changes any more, with shared ownership.
struct SharedBytes {
  std::shared_ptr<const char> data;  // null when size is 0
  std::size_t size = 0;
  // KUVOmxJson::kPadding readable bytes follow the size bytes, so the JSON parser can read
  // them in place.
  bool padded = false;
};

// A stream that reads shared bytes from a position.
class MemoryStream final : public KUVIOmxInputStream {
public:
  explicit MemoryStream(SharedBytes bytes) noexcept : bytes_(std::move(bytes)) {}

  int GetState() const noexcept override { return 0; }
  HRESULT Read(char* buffer, long long capacity, long long& read) noexcept override;
  long long Remaining() const noexcept override;
  bool IsPadded() const noexcept { return bytes_.padded; }
  // What is left, without a copy; the stream is then at its end.
  SharedBytes TakeRest() noexcept;

private:
  ~MemoryStream() override = default;
  SharedBytes bytes_;
  std::size_t position_ = 0;
};

// A stream over bytes, with a reference for the caller; S_OK or E_OUTOFMEMORY (stream null).
HRESULT NewMemoryStream(SharedBytes bytes, KUVIOmxInputStream*& stream) noexcept;

// The body of a response: a malloc'd buffer taken over without a copy.
class BufferEntity final : public KUVOmxHttpEntity {
public:
  explicit BufferEntity(SharedBytes bytes) noexcept : bytes_(std::move(bytes)) {}

  HRESULT GetContent(KUVIOmxInputStream*& stream) noexcept override;
  long long GetContentLength() const noexcept override;

private:
  ~BufferEntity() override = default;
  SharedBytes bytes_;
};

// The body of an answer that the answer memory budget refused while it arrived: none of it is
// kept. It tells the size the body had come to, and its streams read nothing, so that a reading
// refuses it as it refuses a whole answer of that size (KUVOmxIOUtils::ParseJson's budget check).
class RefusedEntity final : public KUVOmxHttpEntity {
public:
  explicit RefusedEntity(long long bytes) noexcept : bytes_(bytes) {}

  HRESULT GetContent(KUVIOmxInputStream*& stream) noexcept override;
  long long GetContentLength() const noexcept override { return bytes_; }

private:
  ~RefusedEntity() override = default;
  long long bytes_;
};

// Takes over a buffer of the JSON layer's pool whose first size bytes are the body, followed by
// KUVOmxJson::kPadding readable bytes (given back to the pool with the last share of it, also on
// failure). Null when out of memory.
BufferEntity* NewBufferEntity(kuv_json_detail::Buffer buffer, std::size_t size) noexcept;

}  // namespace kuv::http
