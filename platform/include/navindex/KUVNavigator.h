#pragma once
// Objects of the navigator: occurrences of a product structure, the PLM components behind them,
// and the filters an occurrence carries. Interfaces are found with QueryInterface by IID; the
// concrete classes below let a host (or a test) make such objects.
//
// Thread safety of an interface is its implementation's: the library calls it on the thread of
// the operation that uses it. The concrete classes tell their own.
#include "navindex/KUVBaseUnknown.h"
#include "navindex/KUVHandle.h"
#include "navindex/KUVIPLMQuorviV2Filter.h"
#include "navindex/KUVLists.h"
#include "navindex/KUVPLMID.h"
#include "navindex/KUVPlatformExport.h"

KUV_PLATFORM_API extern const KUVIID IID_KUVIImmOccurrenceNavigate;
KUV_PLATFORM_API extern const KUVIID IID_KUVIPLMComponent;
KUV_PLATFORM_API extern const KUVIID IID_KUVIImmFilteredObject;
KUV_PLATFORM_API extern const KUVIID IID_KUVIImmQuorviV2FilteredObject;

// Navigation from an occurrence to the object it shows.
class KUV_PLATFORM_API KUVIImmOccurrenceNavigate : public virtual KUVBaseUnknown {
public:
  static const KUVIID& InterfaceId() noexcept { return IID_KUVIImmOccurrenceNavigate; }
  // The object behind the occurrence, with a reference for the caller (null when none).
  virtual HRESULT GetPLMObject(KUVBaseUnknown*& object) = 0;
};

// A PLM object: something with a PLM identifier.
class KUV_PLATFORM_API KUVIPLMComponent : public virtual KUVBaseUnknown {
public:
  static const KUVIID& InterfaceId() noexcept { return IID_KUVIPLMComponent; }
  virtual KUVPLMID GetPLMIdentifier() const = 0;
};

// The filter an occurrence is shown with.
class KUV_PLATFORM_API KUVIImmFilteredObject : public virtual KUVBaseUnknown {
public:
  static const KUVIID& InterfaceId() noexcept { return IID_KUVIImmFilteredObject; }
  // first: the filtering context (a reference for the caller, may be null); filter: the current
  // filter (a reference for the caller, null when none); texts: a list made for the caller (may be
  // null), which the caller deletes.
  virtual HRESULT GetFilter(KUVBaseUnknown*& first, KUVBaseUnknown*& filter,
                            KUVListValKUVUnicodeString*& texts) = 0;
};

// An occurrence that can carry a filter in the index service's form.
class KUV_PLATFORM_API KUVIImmQuorviV2FilteredObject : public virtual KUVBaseUnknown {
public:
  static const KUVIID& InterfaceId() noexcept { return IID_KUVIImmQuorviV2FilteredObject; }
  // Keeps its own reference to filter (null clears it).
  virtual HRESULT SetQuorviV2Filter(KUVIPLMQuorviV2Filter* filter) = 0;
};

using KUVIImmFilteredObject_var = KUVHandle<KUVIImmFilteredObject>;
using KUVIImmQuorviV2FilteredObject_var = KUVHandle<KUVIImmQuorviV2FilteredObject>;
using KUVIPLMQuorviV2Filter_var = KUVHandle<KUVIPLMQuorviV2Filter>;

// Thread safety: any thread; calls may overlap (no state).
class KUV_PLATFORM_API KUVWBXNavPLMServices {
public:
  // The PLM identifier of a component. The two flags are accepted for the callers' sake.
  // E_INVALIDARG without a component, E_FAIL (id untouched) when its identifier is null.
  static HRESULT GetPLMID(KUVIPLMComponent* component, KUVPLMID& id, unsigned char flag1,
                          unsigned char flag2);
};

// A PLM component with a fixed identifier.
// Thread safety: any thread; calls may overlap (nothing changes after it is made).
class KUV_PLATFORM_API KUVPLMComponentObject : public KUVIPLMComponent {
public:
  explicit KUVPLMComponentObject(const KUVPLMID& id) : id_(id) {}
  HRESULT QueryInterface(const KUVIID& iid, void** object) noexcept override;
  KUVPLMID GetPLMIdentifier() const override { return id_; }

private:
  ~KUVPLMComponentObject() override;
  KUVPLMID id_;
};

// An occurrence of the navigator. Which of its interfaces it answers to is chosen when it is
// made; it keeps its own references to the object behind it and to its filters.
// Thread safety: QueryInterface, GetPLMObject and GetFilter on any thread, overlapping (they read
// what was fixed when it was made); SetQuorviV2Filter and the two readers of what it set are not
// locked: one thread at a time, and none of them while another thread sets the filter.
class KUV_PLATFORM_API KUVImmOccurrence : public KUVIImmOccurrenceNavigate,
                                          public KUVIImmFilteredObject,
                                          public KUVIImmQuorviV2FilteredObject {
public:
  struct Interfaces {
    bool navigate = true;
    bool filtered = true;
    bool quorviV2Filtered = true;
  };
  KUVImmOccurrence(KUVBaseUnknown* plmObject, KUVBaseUnknown* currentFilter, Interfaces interfaces);
  KUVImmOccurrence(KUVBaseUnknown* plmObject, KUVBaseUnknown* currentFilter)
      : KUVImmOccurrence(plmObject, currentFilter, Interfaces{}) {}

  HRESULT QueryInterface(const KUVIID& iid, void** object) noexcept override;
  HRESULT GetPLMObject(KUVBaseUnknown*& object) override;
  HRESULT GetFilter(KUVBaseUnknown*& first, KUVBaseUnknown*& filter,
                    KUVListValKUVUnicodeString*& texts) override;
  HRESULT SetQuorviV2Filter(KUVIPLMQuorviV2Filter* filter) override;

  // The filter last set with SetQuorviV2Filter (no reference added), and how often it was set.
  KUVIPLMQuorviV2Filter* GetQuorviV2Filter() const noexcept { return quorviV2Filter_; }
  int QuorviV2FilterSetCount() const noexcept { return setCount_; }

private:
  ~KUVImmOccurrence() override;
  KUVBaseUnknown* plmObject_;
  KUVBaseUnknown* currentFilter_;
  Interfaces interfaces_;
  KUVIPLMQuorviV2Filter* quorviV2Filter_ = nullptr;
  int setCount_ = 0;
};
