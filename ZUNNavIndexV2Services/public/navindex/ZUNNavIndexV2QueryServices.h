#pragma once
// Entry points of the navigation-index client: static operations that build request documents,
// resolve the index service's addresses and post the requests. Never instantiated.
//
// Every query returns the response entity of the index service (the caller owns it and calls
// Release), or null when no answer with status 200 arrived. Request building never fails: a piece
// that cannot be obtained (a physical id, the user, the time) is sent empty.
#include "navindex/ExportedByZUNNavIndexV2Services.h"
#include "navindex/KUVConnection.h"
#include "navindex/KUVHandle.h"
#include "navindex/KUVIPLMQuorviV2Filter.h"
#include "navindex/KUVMath.h"
#include "navindex/KUVOmxHttp.h"
#include "navindex/KUVOmxJson.h"
#include "navindex/KUVPLMID.h"
#include "navindex/KUVResult.h"
#include "navindex/KUVTagNavigation.h"
#include "navindex/KUVText.h"

class ZUNNavIndexViewpoint;

// Thread safety: any thread; calls may overlap. The operations keep no state between calls but
// two flags set once (the cloud flag and a one-time diagnostic, both atomic) and the environment
// values they read once; each makes its exchange on the calling thread, with that thread's
// connections, deadline, cancel scopes and last error, and calls the host's hooks, services and
// factories there. ConvertAndSetFilterToOccurrence blocks in its notification and sets the
// occurrence's filter: one thread at a time per occurrence.
class ExportedByZUNNavIndexV2Services ZUNNavIndexV2QueryServices {
public:
  // Progressive expand of the structures under roots, optionally wrapped by the service into an
  // aggregate of the given density (above 0). The first root decides the batch: an instance path
  // gives one batch for all roots, a simple id one batch per root. An empty roots list posts
  // nothing and gives null.
  static KUVOmxHttpEntity* Query3DQuorviV2(const KUVListValKUVPLMID& roots, int density,
                                           KUVIPLMQuorviV2Filter* filter);

  // Objects met by a ray (origin and direction in model coordinates, sent as fixed-point text) in
  // the structure of the first root.
  static KUVOmxHttpEntity* QueryRayQuorviV2(const KUVListValKUVPLMID& roots,
                                            KUVMathVector& direction, KUVMathPoint& origin,
                                            KUVIPLMQuorviV2Filter* filter);

  // Objects that relate, by intersectionMode (sent unchanged), to a volume chosen by queryKind:
  // "SphereQuery" (center, radius), "CuboidQuery" (corners placed by transformation),
  // "ProximityQuery" or "ZoneQuery" (the shape of shapeId placed by transformation, distance).
  // Another kind sends an empty volume filter.
  static KUVOmxHttpEntity* QueryVolumicOnQuorviV2(
      const KUVListValKUVPLMID& roots, KUVMathPoint center, double radius,
      KUVUnicodeString intersectionMode, KUVMathPoint cornerMin, KUVMathPoint cornerMax,
      KUVMathTransformation transformation, KUVPLMID shapeId, double distance,
      KUVIPLMQuorviV2Filter* filter, KUVUnicodeString queryKind);

  // Objects inside the view frustum of a captured camera (null: an empty frustum filter).
  static KUVOmxHttpEntity* QueryRefreshVisuQuorviV2(const KUVListValKUVPLMID& roots,
                                                    ZUNNavIndexViewpoint* viewpoint,
                                                    KUVIPLMQuorviV2Filter* filter);

  // Bounding box and hit count of the structures under roots, without expanding them.
  static KUVOmxHttpEntity* QueryBoundingBoxQuorviV2(const KUVListValKUVPLMID& roots);

  // Where, under root, the objects with these physical ids occur.
  static KUVOmxHttpEntity* QueryExploreInContextQuorviV2(
      const KUVPLMID& root, const KUVListValKUVUnicodeString& physicalIds,
      KUVIPLMQuorviV2Filter* filter);

  // Values of attributes of objects (at most 1001 ids a request), from the fetch service. Null
  // without a "Url" argument.
  static KUVOmxHttpEntity* FetchAttributesValues(const KUVListValKUVPLMID& ids,
                                                 const KUVListValKUVUnicodeString& attributes);

  // ---- Navigation services ----
  // Whether the index knows the navigator's root occurrence: allIndexed = 1 when the index reports
  // a box for it with a diagonal longer than 0.001. Most ways of not reaching the index give a
  // success code with allIndexed 0: read allIndexed. E_INVALIDARG for a null handle.
  static HRESULT AreAllRootsIndexed(KUVBaseUnknown_var& root, unsigned char& allIndexed);
  // The date of the index's last update, as the service gives it (an opaque 64-bit integer).
  // Any failure (no or empty "Url", no answer, an answer without the date) leaves date untouched.
  static HRESULT GetLastIndexUpdateDate(unsigned long long& date);
  // The bounding box of an object as the index reports it; for an instance path, the box of its
  // last level in the coordinates of the path's root. count is not read. The outputs are written
  // only with S_OK; E_FAIL when no box can be given. For an instance path whose last level's box
  // is inverted (min above max on an axis) the result is S_OK and the outputs stay as they were:
  // a host that needs a box presets them and compares.
  static HRESULT GetBoundingBoxAndCount(const KUVPLMID& root, KUVMathPoint& boxMin,
                                        KUVMathPoint& boxMax, int count);
  // Grows the box to enclose the box spanned by two corners (in any order).
  static void EnlargeBox(KUVMathPoint& boxMin, KUVMathPoint& boxMax, const KUVMathPoint& corner1,
                         const KUVMathPoint& corner2);
  // Grows the box to enclose a point. A NaN coordinate never enters the box.
  static void EnlargeBox(KUVMathPoint& boxMin, KUVMathPoint& boxMax, const KUVMathPoint& point);
  // Orders two corners per axis: first gets the smaller, second the larger coordinate.
  static void SwapMinMax(KUVMathPoint& first, KUVMathPoint& second);

  // Converts the occurrence's filter into the index service's form and sets it on the
  // occurrence; what the conversion has to say is shown to the user first, in one notification.
  static void ConvertAndSetFilterToOccurrence(KUVBaseUnknown* occurrence);
  // Non-zero when grouping criteria are defined for the root of the current window.
  static unsigned char AreGroupingCriteriaDefinedForRootOfCurrentWindow();
  // A new grouping builder, initialised with the inputs and the root's grouping criteria, into
  // builder (which must be empty). E_INVALIDARG for a held builder or no criteria; E_FAIL when no
  // builder could be made.
  static HRESULT GetGroupingQuorviV2Builder(KUVListPtrKUVBaseUnknown& objects, int option,
                                            KUVIPLMQuorviV2Filter* filter,
                                            const KUVGroupingCriteria& firstPairs,
                                            const KUVGroupingCriteria& secondPairs,
                                            ZUNITBNGroupingQuorviV2Builder_var& builder);

  // 1 in a cloud environment (the variable WBXNav_CloudOnPremise was set when the library was
  // loaded, or the current tenant is a cloud tenant), else 0. Once 1, 1 for the whole process.
  static unsigned char IsCloudEnvironment();

private:
  ZUNNavIndexV2QueryServices() = default;
  // Lets the test suites call the private operations.
  friend struct ZUNNavIndexV2QueryServicesPrivateAccess;

  // The private operations build the requests' members, resolve the addresses and post, and are
  // exported with the class; hosts do not call them. Every one is part of the class's declared
  // contract: test-only helpers live in the library's and the tests' own headers, never here. The
  // pieces that the operations share are free functions of the library's internal namespace
  // (src/requests/ZUNNavIndexV2QueryServicesInternal.h), to which the private operations of the
  // environment, of HTTP and of the shared pieces forward; those of a query family are its own
  // steps.

  // ---- Environment and service addresses (_Environment.cpp) ----
  // Address of an index service: Url/qvservlet/<service>?output_format=qvjson&SecurityContext=..
  // &tenant=.. (the fetch form has no output_format). The security context and the tenant are
  // percent-encoded. Always S_OK.
  static HRESULT _GetQVWebServiceUrl(const KUVUnicodeString& service, KUVUnicodeString& url);
  static HRESULT _GetQVWebServiceFetchUrl(const KUVUnicodeString& service, KUVUnicodeString& url);
  static KUVUnicodeString _GetTenant();
  static HRESULT _GetCurrentSecurityContext(KUVUnicodeString& securityContext);
  static HRESULT _GetCurrentUserId(KUVUnicodeString& userId);
  static HRESULT _GetConnectedInstance(KUVIPLMCompConnectionInstance** instance);

  // ---- HTTP (_Http.cpp) ----
  // Posts body to url. S_OK with a new entity (the caller releases it) for a 200 answer; E_FAIL,
  // entity untouched, otherwise.
  static HRESULT _PostHTTPRequest(const KUVUnicodeString& url, const KUVUnicodeString& body,
                                  KUVOmxHttpEntity*& entity);

  // ---- Pieces shared by the query families (_Request.cpp) ----
  // Classification-<user>-<local time as %Y%m%d_%H%M%S>. Always S_OK.
  static HRESULT _GetClassificationJSONLabel(KUVUnicodeString& label);
  // Physical-id paths and prefix filters.
  static void _BuildPhysicalIdPathObject(const KUVPLMID& id, KUVOmxJsonObject& object);
  static void _BuildPhysicalIdPathObjectsArray(const KUVListValKUVPLMID& ids,
                                               KUVOmxJsonArray& array);
  static void _AddPlmidsPathsList_ToPrefixFilterObject(const KUVListValKUVPLMID& ids,
                                                       KUVOmxJsonObject& object);
  static void _AddPhysicalIdPathObjectsArrayToPrefixFilterObject(const KUVOmxJsonArray& paths,
                                                                 KUVOmxJsonObject& object);
  // The physical id of a simple id; the empty text otherwise.
  static void _GetPhysicaIDFromPLMID(const KUVPLMID& id, KUVString& physicalId);
  // Sets physicalId only when id is simple and its physical id can be read.
  static void _GetPhysicaIDStringFromPLMID(const KUVPLMID& id, KUVUnicodeString& physicalId);
  // Filters.
  static void _AddANDFilterToObject(const KUVListValKUVPLMID& roots, int& level,
                                    KUVIPLMQuorviV2Filter* filter, KUVOmxJsonObject& batch,
                                    unsigned char prefixFlag);
  static void _BuildSequenceFilterObject(const KUVUnicodeString& query, KUVOmxJsonObject& object);
  static void _BuildTypesFilterUQLForSelectClause(KUVListValKUVUnicodeString& types,
                                                  KUVListValKUVUnicodeString& relationTypes,
                                                  KUVUnicodeString& text);
  // Output selections.
  static void _AddOutputsToObject(KUVOmxJsonObject& document);
  static void _AddBoundingBoxOutputsToObject(KUVOmxJsonObject& document);
  static void _AddExploreInContextOutputsToObject(KUVOmxJsonObject& document);

  // ---- Progressive-expand request (_Expand.cpp) ----
  static void _AddBatchToObject(const KUVListValKUVPLMID& roots, int density,
                                KUVIPLMQuorviV2Filter* filter, KUVOmxJsonObject& document);
  static void _AddBatchToObjectForComplexPLMID(const KUVListValKUVPLMID& roots, int density,
                                               KUVIPLMQuorviV2Filter* filter,
                                               KUVOmxJsonObject& document);
  static void _AddBatchToObjectForSimplePLMID(const KUVListValKUVPLMID& roots, int density,
                                              KUVIPLMQuorviV2Filter* filter,
                                              KUVOmxJsonObject& document);

  // ---- Ray (_Ray.cpp) ----
  static void _AddBatchToObjectForRay(const KUVListValKUVPLMID& roots, KUVMathVector& direction,
                                      KUVMathPoint& origin, KUVIPLMQuorviV2Filter* filter,
                                      KUVOmxJsonObject& document);

  // ---- Volumic (_Volumic.cpp) ----
  static void _AddVolumicInfoBatchToObject(const KUVListValKUVPLMID& roots, KUVMathPoint center,
                                           double radius, KUVUnicodeString intersectionMode,
                                           KUVMathPoint cornerMin, KUVMathPoint cornerMax,
                                           KUVMathTransformation transformation, KUVPLMID shapeId,
                                           double distance, KUVIPLMQuorviV2Filter* filter,
                                           KUVUnicodeString queryKind, KUVOmxJsonObject& document);
  static void _AddFiltersToVolumicObject(KUVMathPoint center, double radius,
                                         KUVUnicodeString intersectionMode, KUVMathPoint cornerMin,
                                         KUVMathPoint cornerMax,
                                         KUVMathTransformation transformation, KUVPLMID shapeId,
                                         double distance, KUVIPLMQuorviV2Filter* filter,
                                         KUVUnicodeString queryKind, KUVOmxJsonObject& batch);

  // ---- Refresh visualisation (_RefreshVisu.cpp) ----
  static void _AddRefreshVisuBatchToObject(const KUVListValKUVPLMID& roots,
                                           ZUNNavIndexViewpoint* viewpoint,
                                           KUVIPLMQuorviV2Filter* filter,
                                           KUVOmxJsonObject& document);
  static void _AddFiltersToRefreshVisuObject(ZUNNavIndexViewpoint* viewpoint,
                                             KUVIPLMQuorviV2Filter* filter,
                                             KUVOmxJsonObject& batch);

  // ---- Bounding box (_BoundingBox.cpp) ----
  static void _AddBoundingBoxBatchToObject(const KUVListValKUVPLMID& roots,
                                           KUVOmxJsonObject& document);
  static void _AddFiltersForBoundingBoxQuery(KUVOmxJsonObject& batch);
  // Adds the truncation at depth from the roots' paths; nothing for depth -1.
  static void _AddAggregationProcessorsToObject(const KUVListValKUVPLMID& roots, int depth,
                                                KUVOmxJsonObject& batch);

  // ---- Explore in context (_ExploreInContext.cpp) ----
  static void _AddExploreInContextBatchToObject(const KUVPLMID& root,
                                                const KUVListValKUVUnicodeString& physicalIds,
                                                KUVIPLMQuorviV2Filter* filter,
                                                KUVOmxJsonObject& document);
  static void _AddExploreInContextFilterToObject(const KUVPLMID& root,
                                                 const KUVListValKUVUnicodeString& physicalIds,
                                                 KUVIPLMQuorviV2Filter* filter,
                                                 KUVOmxJsonObject& batch);
  // Adds the truncation at the matches; nothing for depth -1.
  static void _AddExploreInContextAggregationProcessorsToObject(
      const KUVListValKUVUnicodeString& physicalIds, int depth, KUVOmxJsonObject& batch);

  // ---- Attribute fetch (_Fetch.cpp) ----
  // Fetches the ids at positions first..last (both included). Null, with no request, for more
  // than 1001 ids, a range reaching outside the list (an empty range, first above last, is sent),
  // or no "Url" argument.
  static KUVOmxHttpEntity* _FetchAttributesValues(const KUVListValKUVPLMID& ids,
                                                  const KUVListValKUVUnicodeString& attributes,
                                                  const int& first, const int& last);
};
