#pragma once
// The platform's reference-counted object base. An object starts with one reference, held by
// whoever made it; Release deletes it when the last reference goes.
//
// The virtual operations keep the object model's slot order: interface query by identifier,
// AddRef, Release, the four type-information operations (stubs: this platform has no type
// libraries), interface query by name, the destructor, then the meta-object operations.
#include <atomic>
#include <cstdint>

#include "navindex/KUVPlatformExport.h"
#include "navindex/KUVResult.h"

// An interface identifier. Thread safety: a plain value.
struct KUVIID {
  std::uint32_t data1;
  std::uint16_t data2;
  std::uint16_t data3;
  std::uint8_t data4[8];
  friend bool operator==(const KUVIID&, const KUVIID&) = default;
};

KUV_PLATFORM_API extern const KUVIID IID_KUVBaseUnknown;

// The class of an object: its name and the class it derives from (null for the base).
// Thread safety: constant data, read on any thread.
struct KUVMetaObject {
  const char* name;
  const KUVMetaObject* parent;
};

// Thread safety: AddRef and Release on any thread; calls may overlap (the count is atomic, and the
// last Release deletes the object on its own thread). The other operations only read what never
// changes; what a derived class adds tells its own.
class KUV_PLATFORM_API KUVBaseUnknown {
public:
  KUVBaseUnknown() noexcept = default;
  // A copy is a new object with its own single reference.
  KUVBaseUnknown(const KUVBaseUnknown&) noexcept {}
  KUVBaseUnknown& operator=(const KUVBaseUnknown&) noexcept { return *this; }

  // S_OK with the object (and a new reference) when it implements the interface; E_NOINTERFACE
  // with null otherwise. E_POINTER without an out pointer.
  virtual HRESULT QueryInterface(const KUVIID& iid, void** object) noexcept;
  virtual unsigned long AddRef() noexcept;
  virtual unsigned long Release() noexcept;
  // No type information: a count of 0, E_NOTIMPL for the rest.
  virtual HRESULT GetTypeInfoCount(unsigned int* count) noexcept;
  virtual HRESULT GetTypeInfo(unsigned int index, unsigned long locale, void** info) noexcept;
  virtual HRESULT GetIDsOfNames(const KUVIID& iid, char** names, unsigned int count,
                                unsigned long locale, long* ids) noexcept;
  virtual HRESULT Invoke(long id, const KUVIID& iid, unsigned long locale, unsigned short flags,
                         void* parameters, void* result, void* exception,
                         unsigned int* argumentError) noexcept;
  // By the name of a class or interface the object is a kind of (its meta-object chain).
  virtual HRESULT QueryInterface(const char* name, void** object) const noexcept;

protected:
  virtual ~KUVBaseUnknown();

public:
  virtual const KUVMetaObject* GetMetaObject() const noexcept;
  // 1 when the object's own class has this name.
  virtual int IsA(const char* name) const noexcept;
  // 1 when the object's class or one it derives from has this name.
  virtual int IsAKindOf(const char* name) const noexcept;
  // The object that implements this one (itself here).
  virtual KUVBaseUnknown* GetImpl(int flag = 0) noexcept;
  virtual int IsNull() const noexcept;
  // 1 when both are the same implementation object.
  virtual int IsEqual(const KUVBaseUnknown* other) const noexcept;
  // Components here have no state machine: E_NOTIMPL.
  virtual HRESULT ChangeComponentState(int from, int to, const KUVBaseUnknown* context) noexcept;

  static const KUVMetaObject& ClassMetaObject() noexcept;

  // The number of references held, for diagnostics and tests.
  unsigned long RefCount() const noexcept { return refs_.load(std::memory_order_relaxed); }

private:
  std::atomic<unsigned long> refs_{1};
};
