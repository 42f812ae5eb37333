#pragma once
// Entry points of the navigation-index client: static operations that build request documents,
// resolve the index service's addresses and post the requests. Never instantiated.
//
// Every query returns the response entity of the index service (the caller owns it and calls
// Release), or null when no answer with status 200 arrived. Request building never fails: a piece
// that cannot be obtained (a physical id, the user, the time) is sent empty.
#include "ExportedByZUNNavIndexV2Services.h"
#include "KUVConnection.h"
#include "KUVIPLMQuorviV2Filter.h"
#include "KUVOmxHttp.h"
#include "KUVOmxJson.h"
#include "KUVPLMID.h"
#include "KUVResult.h"
#include "KUVText.h"

class ExportedByZUNNavIndexV2Services ZUNNavIndexV2QueryServices {
public:
  // Progressive expand of the structures under roots, optionally wrapped by the service into an
  // aggregate of the given density (above 0). The first root decides the batch: an instance path
  // gives one batch for all roots, a simple id one batch per root. An empty roots list posts
  // nothing and gives null.
  static KUVOmxHttpEntity* Query3DQuorviV2(const KUVListValKUVPLMID& roots, int density,
                                           KUVIPLMQuorviV2Filter* filter);

  // 1 in a cloud environment (the variable WBXNav_CloudOnPremise was set when the library was
  // loaded, or the current tenant is a cloud tenant), else 0. Once 1, 1 for the whole process.
  static unsigned char IsCloudEnvironment();

private:
  ZUNNavIndexV2QueryServices() = default;
  // Lets the test suites call the private operations.
  friend struct ZUNNavIndexV2QueryServicesPrivateAccess;

  // ---- Environment and service addresses ----
  // Address of an index service: Url/qvservlet/<service>?output_format=qvjson&SecurityContext=..
  // &tenant=.. (the fetch form has no output_format). The security context and the tenant are
  // percent-encoded. Always S_OK.
  static HRESULT _GetQVWebServiceUrl(const KUVUnicodeString& service, KUVUnicodeString& url);
  static HRESULT _GetQVWebServiceFetchUrl(const KUVUnicodeString& service, KUVUnicodeString& url);
  static KUVUnicodeString _GetTenant();
  static HRESULT _GetCurrentSecurityContext(KUVUnicodeString& securityContext);
  static HRESULT _GetCurrentUserId(KUVUnicodeString& userId);
  static HRESULT _GetConnectedInstance(KUVIPLMCompConnectionInstance** instance);

  // ---- HTTP ----
  // Posts body to url. S_OK with a new entity (the caller releases it) for a 200 answer; E_FAIL,
  // entity untouched, otherwise.
  static HRESULT _PostHTTPRequest(const KUVUnicodeString& url, const KUVUnicodeString& body,
                                  KUVOmxHttpEntity*& entity);

  // ---- Progressive-expand request ----
  static void _AddBatchToObject(const KUVListValKUVPLMID& roots, int density,
                                KUVIPLMQuorviV2Filter* filter, KUVOmxJsonObject& document);
  static void _AddBatchToObjectForComplexPLMID(const KUVListValKUVPLMID& roots, int density,
                                               KUVIPLMQuorviV2Filter* filter,
                                               KUVOmxJsonObject& document);
  static void _AddBatchToObjectForSimplePLMID(const KUVListValKUVPLMID& roots, int density,
                                              KUVIPLMQuorviV2Filter* filter,
                                              KUVOmxJsonObject& document);
  // Classification-<user>-<local time as %Y%m%d_%H%M%S>. Always S_OK.
  static HRESULT _GetClassificationJSONLabel(KUVUnicodeString& label);

  // ---- Physical-id paths and prefix filters ----
  static void _BuildPhysicalIdPathObject(const KUVPLMID& id, KUVOmxJsonObject& object);
  static void _BuildPhysicalIdPathObjectsArray(const KUVListValKUVPLMID& ids, KUVOmxJsonArray& array);
  static void _AddPlmidsPathsList_ToPrefixFilterObject(const KUVListValKUVPLMID& ids,
                                                       KUVOmxJsonObject& object);
  static void _AddPhysicalIdPathObjectsArrayToPrefixFilterObject(const KUVOmxJsonArray& paths,
                                                                 KUVOmxJsonObject& object);
  // The physical id of a simple id; the empty text otherwise.
  static void _GetPhysicaIDFromPLMID(const KUVPLMID& id, KUVString& physicalId);
  // Sets physicalId only when id is simple and its physical id can be read.
  static void _GetPhysicaIDStringFromPLMID(const KUVPLMID& id, KUVUnicodeString& physicalId);

  // ---- Filters ----
  static void _AddANDFilterToObject(const KUVListValKUVPLMID& roots, int& level,
                                    KUVIPLMQuorviV2Filter* filter, KUVOmxJsonObject& batch,
                                    unsigned char prefixFlag);
  static void _BuildSequenceFilterObject(const KUVUnicodeString& query, KUVOmxJsonObject& object);
  static void _BuildTypesFilterUQLForSelectClause(KUVListValKUVUnicodeString& types,
                                                  KUVListValKUVUnicodeString& relationTypes,
                                                  KUVUnicodeString& text);

  // ---- Output selections ----
  static void _AddOutputsToObject(KUVOmxJsonObject& document);
  static void _AddBoundingBoxOutputsToObject(KUVOmxJsonObject& document);
  static void _AddExploreInContextOutputsToObject(KUVOmxJsonObject& document);
};
