// Index status: whether the index knows a root, and when it was last updated.
#include <cstdlib>

#include "KUVNavigator.h"
#include "KUVSystem.h"
#include "ZUNBoundingBoxAnswer.h"
#include "ZUNNavIndexV2QueryServices.h"
#include "ZUNNavIndexV2QueryServicesInternal.h"

namespace {
// A box whose diagonal is not longer than this is no box: the root counts as not indexed.
constexpr double kIndexedDiagonal = 0.001;
}  // namespace

// Goes from the occurrence to its PLM object, its component and its identifier, then judges by the
// bounding box found for that identifier. It tests the one root it is given. The flag is cleared
// first, so each early return leaves it at 0; a caller must read the flag as well as the result,
// because a success code can come with 0.
HRESULT ZUNNavIndexV2QueryServices::AreAllRootsIndexed(KUVBaseUnknown_var& root,
                                                       unsigned char& allIndexed) {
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
  // Here result still holds the success of the component look-up, so an unreadable identifier ends
  // as "not indexed" and not as an error.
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
  // Corners (0,0,0) and (3,4,0) are 5 apart and count as indexed; two equal corners give 0 and do
  // not, nor does a distance of exactly 0.001.
  if (minCorner.DistanceTo(maxCorner) > kIndexedDiagonal) allIndexed = 1;
  return result;
}

// Posts { "select_service": [ "EXPAND" ] } to the index-date address and takes the number
// "allvaultsacl" from the answer's "EXPAND" object. The caller's date is written in the last step
// only.
HRESULT ZUNNavIndexV2QueryServices::GetLastIndexUpdateDate(unsigned long long& date) {
  int occurrence = 0;
  int count = 0;
  KUVSysTSUnicodeString base;
  const HRESULT found = HLMSysTSGetArg("Url", occurrence, count, base);
  if (FAILED(found)) return found;
  // Without a base address there is no date to ask for: a failure, not the look-up's success.
  if (base.GetLengthInChar() == 0) return E_FAIL;

  const KUVUnicodeString url =
      KUVUnicodeString(base.ConvertToChar()) + "/qvservlet" + "/indexingdate" + "?SecurityContext=preferred";
  KUVOmxJsonArray services;
  services.PutString("EXPAND");
  KUVOmxJsonObject body;
  body.PutJsonArray("select_service", services);

  KUVOmxHttpEntity* entity = nullptr;
  if (FAILED(_PostHTTPRequest(url, body.ToString(), entity)) || entity == nullptr) return E_FAIL;

  KUVIOmxInputStream* stream = nullptr;
  const HRESULT content = entity->GetContent(stream);
  if (FAILED(content)) {
    zun_navindex::ReportToDeveloper(__LINE__, "the index-date answer has no readable content");
    // The stream is tested even though the call failed, in case it was set before the failure.
    if (stream) stream->Release();
    entity->Release();
    return content;
  }
  if (stream == nullptr) {
    entity->Release();
    return E_FAIL;
  }

  char* buffer = nullptr;
  long long length = 0;
  const HRESULT read = KUVOmxIOUtils::ReadBytes(stream, buffer, length);
  // The bytes are in the buffer by now, so both are released before the read is judged, and no
  // return below has to do it.
  stream->Release();
  entity->Release();
  if (FAILED(read)) {
    zun_navindex::ReportToDeveloper(__LINE__, "the index-date answer cannot be read");
    return read;
  }

  KUVOmxAny document;
  const HRESULT parsed =
      KUVOmxJson::parse(KUVOmxUTF8String(buffer, length, KUVOmxUTF8String::Padded{}), document);
  std::free(buffer);
  // An answer without the date leaves the caller's value, and says so.
  KUVOmxJsonObject expand;
  long long value = 0;
  // Tested from left to right: "EXPAND" is looked up only in a parsed document, and the number
  // only in an object that was found.
  if (FAILED(parsed) || FAILED(KUVOmxJsonObject(document).GetJsonObject("EXPAND", expand)) ||
      FAILED(expand.GetLong("allvaultsacl", value)))
    return E_FAIL;
  date = static_cast<unsigned long long>(value);
  return S_OK;
}
