/*
 * Implements the objects a navigator exposes: components with an identifier, and occurrences that
 * link to an object and its filters. Callers reach the interfaces through QueryInterface, where an
 * occurrence offers those switched on in its Interfaces flags. Stored pointers hold a reference
 * until they are replaced or the occurrence goes, and those handed out need a matching Release.
 */
#include "navindex/KUVNavigator.h"

const KUVIID IID_KUVIImmOccurrenceNavigate = {
    0x6a1f0c01u, 0x2b3d, 0x4e51, {0x91, 0x0a, 0, 0, 0, 0, 0, 0x01}};
const KUVIID IID_KUVIPLMComponent = {
    0x6a1f0c02u, 0x2b3d, 0x4e51, {0x91, 0x0a, 0, 0, 0, 0, 0, 0x02}};
const KUVIID IID_KUVIImmFilteredObject = {
    0x6a1f0c03u, 0x2b3d, 0x4e51, {0x91, 0x0a, 0, 0, 0, 0, 0, 0x03}};
const KUVIID IID_KUVIImmQuorviV2FilteredObject = {
    0x6a1f0c04u, 0x2b3d, 0x4e51, {0x91, 0x0a, 0, 0, 0, 0, 0, 0x04}};

namespace {
// Hands out an interface of an object with a new reference.
template <class Interface>
HRESULT Hand(Interface* self, void** object) noexcept {
  self->AddRef();
  *object = self;
  return S_OK;
}
}  // namespace

HRESULT KUVWBXNavPLMServices::GetPLMID(KUVIPLMComponent* component, KUVPLMID& id,
                                       unsigned char /*flag1*/, unsigned char /*flag2*/) {
  if (component == nullptr) return E_INVALIDARG;
  // Checked in a local first, so a failing call leaves the caller's id untouched.
  KUVPLMID found = component->GetPLMIdentifier();
  if (found.IsNull()) return E_FAIL;
  id = std::move(found);
  return S_OK;
}

KUVPLMComponentObject::~KUVPLMComponentObject() = default;

HRESULT KUVPLMComponentObject::QueryInterface(const KUVIID& iid, void** object) noexcept {
  if (object == nullptr) return E_POINTER;
  // Naming the interface converts this before it becomes a void pointer; with several bases, each
  // may have its own address.
  if (iid == IID_KUVIPLMComponent) return Hand<KUVIPLMComponent>(this, object);
  return KUVBaseUnknown::QueryInterface(iid, object);
}

KUVImmOccurrence::KUVImmOccurrence(KUVBaseUnknown* plmObject, KUVBaseUnknown* currentFilter,
                                   Interfaces interfaces)
    : plmObject_(plmObject), currentFilter_(currentFilter), interfaces_(interfaces) {
  if (plmObject_) plmObject_->AddRef();
  if (currentFilter_) currentFilter_->AddRef();
}

KUVImmOccurrence::~KUVImmOccurrence() {
  if (plmObject_) plmObject_->Release();
  if (currentFilter_) currentFilter_->Release();
  if (quorviV2Filter_) quorviV2Filter_->Release();
}

HRESULT KUVImmOccurrence::QueryInterface(const KUVIID& iid, void** object) noexcept {
  if (object == nullptr) return E_POINTER;
  // An interface that is switched off falls through to the base, which answers E_NOINTERFACE.
  if (interfaces_.navigate && iid == IID_KUVIImmOccurrenceNavigate)
    return Hand<KUVIImmOccurrenceNavigate>(this, object);
  if (interfaces_.filtered && iid == IID_KUVIImmFilteredObject)
    return Hand<KUVIImmFilteredObject>(this, object);
  if (interfaces_.quorviV2Filtered && iid == IID_KUVIImmQuorviV2FilteredObject)
    return Hand<KUVIImmQuorviV2FilteredObject>(this, object);
  return KUVBaseUnknown::QueryInterface(iid, object);
}

HRESULT KUVImmOccurrence::GetPLMObject(KUVBaseUnknown*& object) {
  // Succeeds with a null object too, so callers must test the pointer.
  object = plmObject_;
  if (object) object->AddRef();
  return S_OK;
}

HRESULT KUVImmOccurrence::GetFilter(KUVBaseUnknown*& first, KUVBaseUnknown*& filter,
                                    KUVListValKUVUnicodeString*& texts) {
  // The first result is this occurrence itself, with a reference added for the caller.
  first = static_cast<KUVIImmFilteredObject*>(this);
  first->AddRef();
  filter = currentFilter_;
  if (filter) filter->AddRef();
  // A new empty list for each call, which the caller owns.
  texts = new KUVListValKUVUnicodeString();
  return S_OK;
}

HRESULT KUVImmOccurrence::SetQuorviV2Filter(KUVIPLMQuorviV2Filter* filter) {
  // Adding first matters when the same filter is set again: a count of 1 goes to 2 and back,
  // instead of reaching 0 and deleting it.
  if (filter) filter->AddRef();
  if (quorviV2Filter_) quorviV2Filter_->Release();
  quorviV2Filter_ = filter;
  // Counts each call, including those that pass null or the filter already held.
  ++setCount_;
  return S_OK;
}
