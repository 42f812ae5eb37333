// Index status: whether the index knows a root, and when it was last updated.
#include <utility>

#include "ZUNNavIndexV2ExceptionGuard.h"
#include "navindex/KUVHandle.h"
#include "navindex/KUVNavigator.h"
#include "navindex/KUVOmxIOUtils.h"
#include "navindex/ZUNNavIndexV2QueryServices.h"
#include "requests/ZUNNavIndexV2QueryServicesInternal.h"
#include "services/ZUNNavIndexV2BoundingBoxAnswer.h"

namespace {

// A box whose diagonal is not longer than this is no box: the root counts as not indexed.
constexpr double kIndexedDiagonal = 0.001;

// Reads and parses what is left of the stream in one step (KUVOmxIOUtils::ParseJson, in place for
// the platform's entities), which takes the stream's reference over and lets it go once read.
HRESULT ParseJson(KUVHandle<KUVIOmxInputStream> stream, KUVOmxAny& document, HRESULT& read) {
  // The handle has no way to give its reference up: ParseJson gets one of its own, and the
  // handle's goes first, so that ParseJson's is the last.
  KUVIOmxInputStream* handedOver = stream.get();
  if (handedOver != nullptr) handedOver->AddRef();
  stream.Reset();
  return KUVOmxIOUtils::ParseJson(handedOver, document, read);
}

}  // namespace

HRESULT ZUNNavIndexV2QueryServices::AreAllRootsIndexed(KUVBaseUnknown_var& root,
                                                       unsigned char& allIndexed) {
  return zun_navindex::GuardedResult([&]() -> HRESULT {
    allIndexed = 0;
    if (root.IsNull()) return E_INVALIDARG;

    KUVHandle<KUVIImmOccurrenceNavigate> navigate;
    if (FAILED(navigate.QueryFrom(root.get())) || navigate.IsNull()) return E_FAIL;

    KUVBaseUnknown_var object;
    HRESULT result = navigate->GetPLMObject(object.ResetAndGetSlot());
    if (FAILED(result) || object.IsNull()) return result;

    KUVHandle<KUVIPLMComponent> component;
    result = component.QueryFrom(object.get());
    if (FAILED(result) || component.IsNull()) return result;

    KUVPLMID id = KUVPLMID_Null;
    if (FAILED(KUVWBXNavPLMServices::GetPLMID(component.get(), id, 1, 0))) return result;

    zun_navindex::BoundingBoxAnswer answer(id);
    if (!answer.IsParsed()) return answer.FailureCode(result);

    KUVPLMID_Any physicalId = id.GetPhysicalId();
    if (physicalId == KUVPLMID_Any_Null) return result;
    ZUNNavIndexV23DParsedObject* parsed = nullptr;
    result = answer.parser().GetParsed3DObject(physicalId, parsed);
    if (FAILED(result) || parsed == nullptr) return result;

    KUVMathPoint minCorner;
    KUVMathPoint maxCorner;
    int count = 0;
    if (FAILED(parsed->GetBoundingBoxAndCount(minCorner, maxCorner, count))) return result;
    if (minCorner.DistanceTo(maxCorner) > kIndexedDiagonal) allIndexed = 1;
    return result;
  });
}

HRESULT ZUNNavIndexV2QueryServices::GetLastIndexUpdateDate(unsigned long long& date) {
  return zun_navindex::GuardedResult([&]() -> HRESULT {
    KUVUnicodeString base;
    const HRESULT found = zun_navindex::ReadApplicationArgument("Url", base);
    if (FAILED(found)) return found;
    // Without a base address there is no date to ask for: a failure, not the look-up's success.
    if (base.IsEmpty()) return E_FAIL;

    // The base address up to a NUL byte, if it holds one.
    const KUVUnicodeString url = KUVUnicodeString(base.ConvertToChar()) + "/qvservlet" +
                                 "/indexingdate" + "?SecurityContext=preferred";
    KUVOmxJsonArray services;
    services.PutString("EXPAND");
    KUVOmxJsonObject body;
    body.PutJsonArray("select_service", services);

    KUVHandle<KUVOmxHttpEntity> entity;
    if (FAILED(zun_navindex::PostHttpRequest(url, KUVOmxJson::ToString(body.AsKUVOmxAny()),
                                             entity.ResetAndGetSlot())) ||
        entity.IsNull())
      return E_FAIL;

    KUVHandle<KUVIOmxInputStream> stream;
    const HRESULT content = entity->GetContent(stream.ResetAndGetSlot());
    if (FAILED(content)) {
      zun_navindex::ReportToDeveloper(__LINE__, "the index-date answer has no readable content");
      return content;
    }
    if (stream.IsNull()) return E_FAIL;
    // The stream holds the body by itself: the answer goes before it is parsed.
    entity.Reset();

    KUVOmxAny document;
    HRESULT read = S_OK;
    const HRESULT parsed = ParseJson(std::move(stream), document, read);
    if (FAILED(read)) {
      zun_navindex::ReportToDeveloper(__LINE__, "the index-date answer cannot be read");
      return read;
    }
    // An answer without the date leaves the caller's value, and says so.
    KUVOmxJsonObject expand;
    long long value = 0;
    if (FAILED(parsed) || FAILED(KUVOmxJsonObject(document).GetJsonObject("EXPAND", expand)) ||
        FAILED(expand.GetLong("allvaultsacl", value)))
      return E_FAIL;
    date = static_cast<unsigned long long>(value);
    return S_OK;
  });
}
