#pragma once
// The internal pieces of ZUNNavIndexV2QueryServices, all free functions of namespace zun_navindex:
// the one mechanism by which the operations share code. The class's private operations that the
// public header declares for the test suites forward to these.
//
// Each group is defined in the file named with it, and a group calls only the groups below it:
//
//   streamed queries (ZUNNavIndexV2StreamedQueries.cpp)
//     -> query families (_Expand, _Ray, _Volumic, _RefreshVisu, _BoundingBox, _ExploreInContext,
//        _Fetch)
//          -> request pieces (_Request.cpp)
//               -> environment (_Environment.cpp), HTTP (_Http.cpp)
#include <optional>
#include <string_view>

#include "navindex/KUVAssert.h"
#include "navindex/KUVIPLMQuorviV2Filter.h"
#include "navindex/KUVMath.h"
#include "navindex/KUVOmxHttp.h"
#include "navindex/KUVOmxJson.h"
#include "navindex/KUVPLMID.h"
#include "navindex/KUVText.h"

class ZUNNavIndexViewpoint;

namespace zun_navindex {

// Source name under which the query services report developer diagnostics.
inline constexpr const char* kQueryServicesSource =
    "ZUNNavIndexV2Services.m/src/ZUNNavIndexV2QueryServices";

inline void ReportToDeveloper(int line, const char* message) {
  __OmyAssertionFailed(kQueryServicesSource, line, message);
}

// ---- Environment (ZUNNavIndexV2QueryServices_Environment.cpp) -----------------------------------

// The value of the application argument name (the first one given): S_OK, or E_FAIL with value
// untouched when it was not given. The one reading of "Url", "tenant" and the other arguments.
HRESULT ReadApplicationArgument(const char* name, KUVUnicodeString& value);

// The security context and the user of the current connection instance (the first connected
// one): S_OK, or a failure with the empty text.
HRESULT ReadSecurityContext(KUVUnicodeString& securityContext);
HRESULT ReadUserId(KUVUnicodeString& userId);

// Url/qvservlet/<service>?output_format=qvjson&SecurityContext=..&tenant=.. (the form of the
// query services) and Url/qvservlet/<service>?SecurityContext=..&tenant=.. (the fetch form), the
// security context and the tenant percent-encoded.
KUVUnicodeString QueryServiceAddress(const KUVUnicodeString& service);
KUVUnicodeString FetchServiceAddress(const KUVUnicodeString& service);

// ---- HTTP (ZUNNavIndexV2QueryServices_Http.cpp) -------------------------------------------------

// Posts body to url, sent from the text's own buffer. S_OK with a new reference to the answer's
// entity in entity (the caller's to release) for a 200 answer; E_FAIL, entity untouched,
// otherwise.
HRESULT PostHttpRequest(const KUVUnicodeString& url, std::string body, KUVOmxHttpEntity*& entity);
// The same request, the body of a 2xx answer going to consumer as it arrives (the client's
// Execute with a consumer). S_OK once the whole body of a 200 answer was given; E_FAIL otherwise:
// no answer, another status (the body of another 2xx one was given too), a transfer that failed
// or that the consumer stopped.
HRESULT PostHttpRequest(const KUVUnicodeString& url, std::string body,
                        KUVOmxHttpBodyConsumer& consumer);

// ---- Request pieces (ZUNNavIndexV2QueryServices_Request.cpp) ------------------------------------

// Label: Classification-<user>-<local time as %Y%m%d_%H%M%S>, the user empty when unknown.
KUVUnicodeString ClassificationLabel();

// Physical ids. The physical id of a simple identifier; false (text untouched) when id is not
// simple or its physical id cannot be read.
bool ReadPhysicalIdText(const KUVPLMID& id, KUVUnicodeString& text);
// The physical id of a simple identifier, or the empty text.
KUVUnicodeString PhysicalIdTextOf(const KUVPLMID& id);
// { "physical_id": text }
KUVOmxJsonObject PhysicalIdObject(const KUVUnicodeString& text);
// The physical id that names a batch's "root": that of the first root, of the top of its path
// when it is an instance path; the empty text when there is no root or it cannot be read.
KUVUnicodeString BatchRootPhysicalId(const KUVListValKUVPLMID& roots);

// Physical-id paths. Puts "physical_id_path" = [ the physical id of each level ] (a simple id's
// alone) into object.
void PutPhysicalIdPath(const KUVPLMID& id, KUVOmxJsonObject& object);
// Puts { "physical_id_path": .. } of each id into array, at the positions 1 to the number of ids;
// the second form into a new array.
void PutPhysicalIdPaths(const KUVListValKUVPLMID& ids, KUVOmxJsonArray& array);
KUVOmxJsonArray PhysicalIdPaths(const KUVListValKUVPLMID& ids);
// Puts "prefix_filter" = { "prefix_path": paths } (those of ids) into object.
void PutPrefixFilter(const KUVOmxJsonArray& paths, KUVOmxJsonObject& object);
void PutPrefixFilter(const KUVListValKUVPLMID& ids, KUVOmxJsonObject& object);

// Batches. A batch holding only its "label".
KUVOmxJsonObject LabelledBatch();
// A batch holding its "label" and its "root" (BatchRootPhysicalId of roots).
KUVOmxJsonObject NewBatch(const KUVListValKUVPLMID& roots);
// Puts (or replaces) the batch's "root" = { "physical_id": physicalId }.
void PutBatchRoot(const KUVUnicodeString& physicalId, KUVOmxJsonObject& batch);
// Puts the batch's "aggregation_processors" = [ { kind: processor } ].
void PutOneProcessor(const char* kind, const KUVOmxJsonObject& processor, KUVOmxJsonObject& batch);
// Puts "batch" = { "expands": expands } into the document; the second form for one batch.
void PutBatches(const KUVOmxJsonArray& expands, KUVOmxJsonObject& document);
void PutSingleBatch(const KUVOmxJsonObject& batch, KUVOmxJsonObject& document);

// Filters. The quoting guard: false for a text that could end a quoted value of the service's
// query language or hide text in it ('"', '\', control characters).
bool IsQuotable(std::string_view text);
// Puts "sequence_filter" = { "sequence": [ { "uql": query } ] } into object.
void PutSequenceFilter(const KUVUnicodeString& query, KUVOmxJsonObject& object);
// Appends the non-empty JSON objects of the user's navigation filter (none for null), in order.
void AppendUserFilters(KUVIPLMQuorviV2Filter* filter, KUVOmxJsonArray& filters);
// { "and": { "filters": filters } }
KUVOmxJsonObject AndFilter(const KUVOmxJsonArray& filters);
// Puts the batch's "filter" of the expand and ray batches: the prefix filter of the roots (below
// level 1, when withPrefix), the exclusion of documents, parts and relations, the user's filters.
void PutExpansionFilter(const KUVListValKUVPLMID& roots, int level, KUVIPLMQuorviV2Filter* filter,
                        bool withPrefix, KUVOmxJsonObject& batch);
// Appends the type filter text of the select clause; names that are not quotable are left out
// (and reported to the developer).
void AppendTypesFilterText(const KUVListValKUVUnicodeString& types,
                           const KUVListValKUVUnicodeString& relationTypes, KUVUnicodeString& text);

// Output selections: put (or replace) the document's "outputs".
void PutStandardOutputs(KUVOmxJsonObject& document);
void PutBoundingBoxOutputs(KUVOmxJsonObject& document);
void PutExploreInContextOutputs(KUVOmxJsonObject& document);

// Posting: the document's text to the progressive-expand service (every 3D query) or to the fetch
// service; the answer's entity (the caller's), or null.
KUVOmxHttpEntity* PostToExpandService(const KUVOmxJsonObject& document);
KUVOmxHttpEntity* PostToFetchService(const KUVOmxJsonObject& document);
// The same post to the progressive-expand service, the answer's body going to consumer as it
// arrives: PostHttpRequest's code.
HRESULT PostToExpandService(const KUVOmxJsonObject& document, KUVOmxHttpBodyConsumer& consumer);

// ---- Request documents of the query families (each in its family's file) -----------------------
// The one building of each family's request, which its classic query and its streamed query post.

// The progressive expand's; none for an empty roots list (told to the developer), which the
// queries do not post.
std::optional<KUVOmxJsonObject> ProgressiveExpandRequest(const KUVListValKUVPLMID& roots,
                                                         int density,
                                                         KUVIPLMQuorviV2Filter* filter);
KUVOmxJsonObject RayRequest(const KUVListValKUVPLMID& roots, const KUVMathVector& direction,
                            const KUVMathPoint& origin, KUVIPLMQuorviV2Filter* filter);
KUVOmxJsonObject VolumicRequest(const KUVListValKUVPLMID& roots, const KUVMathPoint& center,
                                double radius, const KUVUnicodeString& intersectionMode,
                                const KUVMathPoint& cornerMin, const KUVMathPoint& cornerMax,
                                const KUVMathTransformation& transformation,
                                const KUVPLMID& shapeId, double distance,
                                KUVIPLMQuorviV2Filter* filter, const KUVUnicodeString& queryKind);
KUVOmxJsonObject RefreshVisuRequest(const KUVListValKUVPLMID& roots,
                                    ZUNNavIndexViewpoint* viewpoint, KUVIPLMQuorviV2Filter* filter);
KUVOmxJsonObject ExploreInContextRequest(const KUVPLMID& root,
                                         const KUVListValKUVUnicodeString& physicalIds,
                                         KUVIPLMQuorviV2Filter* filter);

}  // namespace zun_navindex
