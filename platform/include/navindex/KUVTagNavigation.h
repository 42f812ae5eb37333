#pragma once
// Tag-based navigation: grouping of a window's root by criteria (pairs of texts), and the builder
// that groups index answers. The factory comes from a function the host registers.
//
// Thread safety of an interface is its implementation's: the library calls it on the thread of
// the operation that uses it, and asks the registered function for a new factory each time.
#include <functional>

#include "navindex/KUVBaseUnknown.h"
#include "navindex/KUVHandle.h"
#include "navindex/KUVIPLMQuorviV2Filter.h"
#include "navindex/KUVLists.h"
#include "navindex/KUVPlatformExport.h"
#include "navindex/KUVText.h"

// A pair of values. Thread safety: a plain value.
template <class A, class B>
struct KUVOmxPair {
  A first{};
  B second{};
  friend bool operator==(const KUVOmxPair&, const KUVOmxPair&) = default;
};

// An array of values, positions from 1. Thread safety: as KUVListVal.
template <class T>
class KUVOmxArray : public KUVListVal<T> {
public:
  bool IsEmpty() const noexcept { return this->Size() == 0; }
};

using KUVGroupingCriteria = KUVOmxArray<KUVOmxPair<KUVUnicodeString, KUVUnicodeString>>;

KUV_PLATFORM_API extern const KUVIID IID_ZUNITBNGroupedObject;
KUV_PLATFORM_API extern const KUVIID IID_ZUNITBNGroupingQuorviV2Builder;
KUV_PLATFORM_API extern const KUVIID IID_ZUNITBNFactory;

// The root of the current window as grouped by tags.
class KUV_PLATFORM_API ZUNITBNGroupedObject : public virtual KUVBaseUnknown {
public:
  static const KUVIID& InterfaceId() noexcept { return IID_ZUNITBNGroupedObject; }
  virtual unsigned char AreGroupingCriteriaDefined() = 0;
  // Appends the criteria to criteria.
  virtual HRESULT GetGroupingCriteria(KUVGroupingCriteria& criteria) = 0;
};

// Groups the objects of index answers by criteria.
class KUV_PLATFORM_API ZUNITBNGroupingQuorviV2Builder : public virtual KUVBaseUnknown {
public:
  static const KUVIID& InterfaceId() noexcept { return IID_ZUNITBNGroupingQuorviV2Builder; }
  virtual HRESULT Initialize(KUVListPtrKUVBaseUnknown& objects, int option,
                             KUVIPLMQuorviV2Filter* filter, const KUVGroupingCriteria& firstPairs,
                             const KUVGroupingCriteria& secondPairs,
                             const KUVGroupingCriteria& criteria) = 0;
};

using ZUNITBNGroupedObject_var = KUVHandle<ZUNITBNGroupedObject>;
using ZUNITBNGroupingQuorviV2Builder_var = KUVHandle<ZUNITBNGroupingQuorviV2Builder>;

class KUV_PLATFORM_API ZUNITBNFactory : public virtual KUVBaseUnknown {
public:
  static const KUVIID& InterfaceId() noexcept { return IID_ZUNITBNFactory; }
  // The grouped object of the current window's root into object (empty when none).
  virtual HRESULT GetGroupedObject(ZUNITBNGroupedObject_var& object) = 0;
  // A new builder into builder (empty when none could be made).
  virtual HRESULT CreateGroupingQuorviV2Builder(ZUNITBNGroupingQuorviV2Builder_var& builder) = 0;
};

using ZUNITBNFactory_var = KUVHandle<ZUNITBNFactory>;

// Thread safety: any thread; calls may overlap (a lock guards the factory). The factory is called
// outside the lock, on the thread that asks for one, so it may run on several at once.
class KUV_PLATFORM_API ZUNTBNServices {
public:
  // Makes a new factory and hands over its one reference (null for none).
  using Factory = std::function<ZUNITBNFactory*()>;
  // A new factory into factory (replacing what it held); E_FAIL and an empty handle when none
  // is registered or it made none.
  static HRESULT CreateTagBaseNavigationFactory(ZUNITBNFactory_var& factory);
  static void SetFactory(Factory factory);
};
