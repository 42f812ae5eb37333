#pragma once
// Reference-counting handles (the `_var` types): a handle holds one reference to an object of
// the object model and releases it when it lets go.
#include <utility>

#include "navindex/KUVBaseUnknown.h"

// The interface identifier of T: T::InterfaceId() for interfaces, IID_KUVBaseUnknown for the base.
template <class T>
const KUVIID& KUVInterfaceIdOf() {
  return T::InterfaceId();
}
template <>
inline const KUVIID& KUVInterfaceIdOf<KUVBaseUnknown>() {
  return IID_KUVBaseUnknown;
}

// Thread safety: one thread at a time per handle; handles to one object on distinct threads are
// independent (AddRef and Release are atomic). What the object itself allows is its own.
template <class T>
class KUVHandle {
public:
  KUVHandle() noexcept = default;
  // Takes a reference of its own to object (which may be null).
  explicit KUVHandle(T* object) noexcept : object_(object) {
    if (object_) object_->AddRef();
  }
  KUVHandle(const KUVHandle& other) noexcept : KUVHandle(other.object_) {}
  KUVHandle(KUVHandle&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  KUVHandle& operator=(KUVHandle other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~KUVHandle() { Reset(); }

  // Adopts a reference the caller already holds.
  static KUVHandle Attach(T* object) noexcept {
    KUVHandle handle;
    handle.object_ = object;
    return handle;
  }
  // The object's T interface, or an empty handle when it has none (or object is null).
  static KUVHandle Cast(KUVBaseUnknown* object) noexcept {
    KUVHandle handle;
    handle.QueryFrom(object);
    return handle;
  }
  // Lets go of what the handle holds and asks object for its T interface: the code of the
  // query (E_POINTER for a null object); the handle stays empty unless it succeeds.
  HRESULT QueryFrom(KUVBaseUnknown* object) noexcept {
    Reset();
    if (object == nullptr) return E_POINTER;
    void* found = nullptr;
    const HRESULT result = object->QueryInterface(KUVInterfaceIdOf<T>(), &found);
    if (SUCCEEDED(result)) object_ = static_cast<T*>(found);
    return result;
  }

  void Reset() noexcept {
    if (T* object = std::exchange(object_, nullptr)) object->Release();
  }
  // Releases what the handle holds and gives the slot to a function that stores a new
  // reference into a T*&.
  T*& ResetAndGetSlot() noexcept {
    Reset();
    return object_;
  }

  T* operator->() const noexcept { return object_; }
  T* get() const noexcept { return object_; }
  bool IsNull() const noexcept { return object_ == nullptr; }
  explicit operator bool() const noexcept { return object_ != nullptr; }

private:
  T* object_ = nullptr;
};

using KUVBaseUnknown_var = KUVHandle<KUVBaseUnknown>;
