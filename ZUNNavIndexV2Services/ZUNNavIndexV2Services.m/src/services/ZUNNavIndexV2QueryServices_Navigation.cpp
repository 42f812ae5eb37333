// The navigation services (the public header's block of that name) that ask the host rather than
// the index: the filter conversion of an occurrence, the grouping services of tag-based
// navigation, and whether the environment is a cloud one. Those that ask the index are in
// _IndexStatus.cpp and _BoundingBoxAndCount.cpp.
#include <atomic>
#include <utility>

#include "ZUNNavIndexV2ExceptionGuard.h"
#include "navindex/KUVDialogs.h"
#include "navindex/KUVFilterConverter.h"
#include "navindex/KUVMsgCatalog.h"
#include "navindex/KUVNavigator.h"
#include "navindex/KUVSystem.h"
#include "navindex/ZUNNavIndexV2QueryServices.h"

namespace {

// Read once, when the library is loaded: setting the variable later changes nothing.
const bool g_cloudOnPremise = KUVGetEnv("WBXNav_CloudOnPremise") != nullptr;

// Goes from 0 to 1 at most once.
std::atomic<unsigned char> g_cloud{0};

// The catalog of the texts that a filter conversion shows the user.
const KUVString kConversionCatalog("KUVImmExpandAcceleratorCmd");

// The messages of the keys, in order, a blank line between two non-empty parts.
KUVUnicodeString NotificationText(const KUVListValKUVString& keys) {
  KUVUnicodeString text;
  for (int i = 1; i <= keys.Size(); ++i) {
    if (!text.IsEmpty()) text.Append("\n\n");
    text.Append(KUVMsgCatalog::BuildMessage(kConversionCatalog, keys[i], nullptr, 0,
                                            KUVUnicodeString(), nullptr));
  }
  return text;
}

// The grouped object of the current window's root; empty without a factory or one.
ZUNITBNGroupedObject_var GroupedObjectOfCurrentRoot() {
  ZUNITBNFactory_var factory;
  ZUNTBNServices::CreateTagBaseNavigationFactory(factory);
  ZUNITBNGroupedObject_var grouped;
  if (factory) factory->GetGroupedObject(grouped);
  return grouped;
}

}  // namespace

void ZUNNavIndexV2QueryServices::ConvertAndSetFilterToOccurrence(KUVBaseUnknown* occurrence) {
  zun_navindex::GuardedAction([&] {
    KUVBaseUnknown_var current;
    if (const auto filtered = KUVIImmFilteredObject_var::Cast(occurrence)) {
      KUVBaseUnknown* context = nullptr;
      KUVListValKUVUnicodeString* texts = nullptr;
      filtered->GetFilter(context, current.ResetAndGetSlot(), texts);
      if (context) context->Release();
      delete texts;
    }
    if (current.IsNull()) return;

    KUVIPLMFilterConverter_var converter;
    KUVPLMFilterConverterService::CreateFilterConverter(converter);
    if (converter.IsNull()) return;
    converter->Convert(current.get());
    KUVIPLMQuorviV2Filter_var converted;
    converter->GetQuorviV2Filter(converted);
    const KUVListValKUVString keys = converter->GetMessageKeys();

    if (keys.Size() > 0) {
      auto* dialog =
          new KUVDlgNotify(KUVApplication::MainApplication(), KUVString("POPUP"), 0x4000);
      dialog->DisplayBlocked(NotificationText(keys), KUVUnicodeString());
      dialog->RequestDelayedDestruction();
    }

    // Set even without a converted filter: the occurrence then carries none.
    if (const auto target = KUVIImmQuorviV2FilteredObject_var::Cast(occurrence))
      target->SetQuorviV2Filter(converted.get());
  });
}

unsigned char ZUNNavIndexV2QueryServices::AreGroupingCriteriaDefinedForRootOfCurrentWindow() {
  return zun_navindex::GuardedFlag([]() -> unsigned char {
    const ZUNITBNGroupedObject_var grouped = GroupedObjectOfCurrentRoot();
    return grouped ? grouped->AreGroupingCriteriaDefined() : 0;
  });
}

HRESULT ZUNNavIndexV2QueryServices::GetGroupingQuorviV2Builder(
    KUVListPtrKUVBaseUnknown& objects, int option, KUVIPLMQuorviV2Filter* filter,
    const KUVGroupingCriteria& firstPairs, const KUVGroupingCriteria& secondPairs,
    ZUNITBNGroupingQuorviV2Builder_var& builder) {
  return zun_navindex::GuardedResult([&]() -> HRESULT {
    if (!builder.IsNull()) return E_INVALIDARG;

    KUVGroupingCriteria criteria;
    if (const ZUNITBNGroupedObject_var grouped = GroupedObjectOfCurrentRoot())
      grouped->GetGroupingCriteria(criteria);
    if (criteria.IsEmpty()) return E_INVALIDARG;

    // Made aside and handed over once initialised: a failure leaves the caller's handle empty.
    ZUNITBNGroupingQuorviV2Builder_var made;
    ZUNITBNFactory_var factory;
    ZUNTBNServices::CreateTagBaseNavigationFactory(factory);
    if (factory) factory->CreateGroupingQuorviV2Builder(made);
    if (made.IsNull()) return E_FAIL;
    made->Initialize(objects, option, filter, firstPairs, secondPairs, criteria);
    builder = std::move(made);
    return S_OK;
  });
}

unsigned char ZUNNavIndexV2QueryServices::IsCloudEnvironment() {
  return zun_navindex::GuardedFlag([]() -> unsigned char {
    if (g_cloud.load() == 1) return 1;
    bool cloud = false;
    HLMSysTenantData tenant;
    if (SUCCEEDED(HLMSysGetCurrentTenantData(tenant))) cloud = tenant.IsCloud() != 0;
    if (g_cloudOnPremise || cloud) g_cloud.store(1);
    return g_cloud.load();
  });
}
