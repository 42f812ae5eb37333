/*
 * Gives reference-counted objects their lifetime, interface look-up and run-time class names.
 * AddRef and Release move one atomic count, and the release that brings it to zero deletes the
 * object. A successful QueryInterface adds a reference, which the caller must release. Class names
 * are checked against meta objects linked by parent, starting at the one GetMetaObject returns.
 */
#include "navindex/KUVBaseUnknown.h"

#include <cstring>

const KUVIID IID_KUVBaseUnknown = {0x00000000u, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

KUVBaseUnknown::~KUVBaseUnknown() = default;

HRESULT KUVBaseUnknown::QueryInterface(const KUVIID& iid, void** object) noexcept {
  if (!object) return E_POINTER;
  *object = nullptr;
  // KUVPLMComponentObject and KUVImmOccurrence test their own ids first and come here for the
  // rest.
  if (!(iid == IID_KUVBaseUnknown)) return E_NOINTERFACE;
  AddRef();
  *object = this;
  return S_OK;
}

unsigned long KUVBaseUnknown::AddRef() noexcept {
  // A new reference is always made from one already held, so nothing needs ordering here.
  return refs_.fetch_add(1, std::memory_order_relaxed) + 1;
}

unsigned long KUVBaseUnknown::Release() noexcept {
  // acq_rel: the thread that drops the last reference must see every write made through the
  // others before it deletes the object.
  const unsigned long left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  // With a count of 1 before the call, left is 0 and the object goes; after this line only the
  // local may be read.
  if (left == 0) delete this;
  return left;
}

HRESULT KUVBaseUnknown::GetTypeInfoCount(unsigned int* count) noexcept {
  if (!count) return E_POINTER;
  *count = 0;
  return S_OK;
}

HRESULT KUVBaseUnknown::GetTypeInfo(unsigned int, unsigned long, void** info) noexcept {
  if (info) *info = nullptr;
  return E_NOTIMPL;
}

HRESULT KUVBaseUnknown::GetIDsOfNames(const KUVIID&, char**, unsigned int, unsigned long,
                                      long*) noexcept {
  return E_NOTIMPL;
}

HRESULT KUVBaseUnknown::Invoke(long, const KUVIID&, unsigned long, unsigned short, void*, void*,
                               void*, unsigned int*) noexcept {
  return E_NOTIMPL;
}

// Matches a class name instead of an interface id. A parent's name succeeds too, and the pointer
// handed out is a KUVBaseUnknown*, whatever name was asked for.
HRESULT KUVBaseUnknown::QueryInterface(const char* name, void** object) const noexcept {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (!name || !IsAKindOf(name)) return E_NOINTERFACE;
  // The reference count is not part of the object's value: a const object still hands out
  // references.
  auto* self = const_cast<KUVBaseUnknown*>(this);
  self->AddRef();
  *object = self;
  return S_OK;
}

const KUVMetaObject& KUVBaseUnknown::ClassMetaObject() noexcept {
  static const KUVMetaObject meta{"KUVBaseUnknown", nullptr};
  return meta;
}

const KUVMetaObject* KUVBaseUnknown::GetMetaObject() const noexcept {
  return &ClassMetaObject();
}

// Compares just the object's own class name; IsAKindOf accepts parents as well.
int KUVBaseUnknown::IsA(const char* name) const noexcept {
  const KUVMetaObject* meta = GetMetaObject();
  return name && meta && std::strcmp(meta->name, name) == 0 ? 1 : 0;
}

int KUVBaseUnknown::IsAKindOf(const char* name) const noexcept {
  if (!name) return 0;
  // The walk ends at KUVBaseUnknown, whose parent is null.
  for (const KUVMetaObject* meta = GetMetaObject(); meta; meta = meta->parent) {
    if (std::strcmp(meta->name, name) == 0) return 1;
  }
  return 0;
}

KUVBaseUnknown* KUVBaseUnknown::GetImpl(int) noexcept {
  return this;
}

int KUVBaseUnknown::IsNull() const noexcept {
  return 0;
}

// Identity, not value: equal means that GetImpl leads both to the same object. Null gives 0.
int KUVBaseUnknown::IsEqual(const KUVBaseUnknown* other) const noexcept {
  return other && const_cast<KUVBaseUnknown*>(other)->GetImpl() ==
                      const_cast<KUVBaseUnknown*>(this)->GetImpl()
             ? 1
             : 0;
}

HRESULT KUVBaseUnknown::ChangeComponentState(int, int, const KUVBaseUnknown*) noexcept {
  return E_NOTIMPL;
}
