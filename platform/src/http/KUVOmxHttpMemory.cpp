#include "KUVOmxHttpMemory.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "../json/KUVOmxJsonBuffers.h"

// The stream and entity interfaces that the bodies here implement, as the text entity does.
KUVIOmxInputStream::~KUVIOmxInputStream() = default;
KUVOmxHttpEntity::~KUVOmxHttpEntity() = default;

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

namespace {

// A stream over a body that was not kept: it tells the body's size and cannot be read.
class RefusedStream final : public KUVIOmxInputStream {
public:
  explicit RefusedStream(long long bytes) noexcept : bytes_(bytes) {}

  int GetState() const noexcept override { return 1; }
  HRESULT Read(char* /*buffer*/, long long /*capacity*/, long long& read) noexcept override {
    read = 0;
    return E_OUTOFMEMORY;
  }
  long long Remaining() const noexcept override { return bytes_; }

private:
  ~RefusedStream() override = default;
  long long bytes_;
};

}  // namespace

HRESULT RefusedEntity::GetContent(KUVIOmxInputStream*& stream) noexcept {
  stream = new (std::nothrow) RefusedStream(bytes_);
  return stream ? S_OK : E_OUTOFMEMORY;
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
