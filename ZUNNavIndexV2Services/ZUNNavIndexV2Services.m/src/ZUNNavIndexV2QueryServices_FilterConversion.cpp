// Filter conversion for an occurrence, and the grouping services of tag-based navigation.
#include "KUVDialogs.h"
#include "KUVFilterConverter.h"
#include "KUVMsgCatalog.h"
#include "KUVNavigator.h"
#include "ZUNNavIndexV2QueryServices.h"

namespace {

// The catalog of the texts that a filter conversion shows the user.
const KUVString kConversionCatalog("KUVImmExpandAcceleratorCmd");

// The messages of the keys, in order, a blank line between two non-empty parts.
KUVUnicodeString NotificationText(const KUVListValKUVString& keys) {
  KUVUnicodeString text;
  for (int i = 1; i <= keys.Size(); ++i) {
    if (!text.IsEmpty()) text.Append("\n\n");
    text.Append(KUVMsgCatalog::BuildMessage(kConversionCatalog, keys[i], nullptr, 0, KUVUnicodeString(), nullptr));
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
    auto* dialog = new KUVDlgNotify(KUVApplication::MainApplication(), KUVString("POPUP"), 0x4000);
    dialog->DisplayBlocked(NotificationText(keys), KUVUnicodeString());
    dialog->RequestDelayedDestruction();
  }

  // Set even without a converted filter: the occurrence then carries none.
  if (const auto target = KUVIImmQuorviV2FilteredObject_var::Cast(occurrence))
    target->SetQuorviV2Filter(converted.get());
}

unsigned char ZUNNavIndexV2QueryServices::AreGroupingCriteriaDefinedForRootOfCurrentWindow() {
  const ZUNITBNGroupedObject_var grouped = GroupedObjectOfCurrentRoot();
  return grouped ? grouped->AreGroupingCriteriaDefined() : 0;
}

HRESULT ZUNNavIndexV2QueryServices::GetGroupingQuorviV2Builder(
    KUVListPtrKUVBaseUnknown& objects, int option, KUVIPLMQuorviV2Filter* filter,
    const KUVGroupingCriteria& firstPairs, const KUVGroupingCriteria& secondPairs,
    ZUNITBNGroupingQuorviV2Builder_var& builder) {
  if (!builder.IsNull()) return E_INVALIDARG;

  KUVGroupingCriteria criteria;
  if (const ZUNITBNGroupedObject_var grouped = GroupedObjectOfCurrentRoot())
    grouped->GetGroupingCriteria(criteria);
  if (criteria.IsEmpty()) return E_INVALIDARG;

  ZUNITBNFactory_var factory;
  ZUNTBNServices::CreateTagBaseNavigationFactory(factory);
  if (factory) factory->CreateGroupingQuorviV2Builder(builder);
  if (builder.IsNull()) return E_FAIL;
  builder->Initialize(objects, option, filter, firstPairs, secondPairs, criteria);
  return S_OK;
}
