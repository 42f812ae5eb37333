#pragma once
// The queries whose answers carry paths, read while their answer arrives: each builds and posts
// the same request as its namesake of ZUNNavIndexV2QueryServices (the same bytes), and feeds the
// body of the answer, piece by piece as the HTTP client hands it over, to a streamed reading
// (ZUNNavIndexV2StreamedReading) that the host passes in. Each path goes to the host's visitor as
// soon as its hits have come, while the rest of the answer still arrives. Never instantiated.
//
// Results. A query gives an Outcome, which tells two cases apart:
//   - answered: an answer with status 200 arrived, where the classic query gives an entity.
//     result is then the reading's code, the one that ZUNNavIndexV2StreamedReading documents: the
//     code the view reading gives on the classic query's entity (its Read's, or its ForEachPath's
//     failure). A reading that fails while the body arrives (the answer is not JSON, the visitor
//     stops, the answer memory budget) stops the transfer there: answered, with that code, and
//     KUVOmxHttpGetLastError the client's account of the stop (KUVOmxHttpBodyConsumer::Consume).
//   - not answered: no answer with status 200 arrived whole, where the classic query gives null:
//     a transport failure, another status, an answer beyond the size cap, a cancellation, the
//     thread's deadline, also when they end a transfer after its first bytes.
//     KUVOmxHttpGetLastError tells why. result is then kNoAnswer (E_FAIL). The same, but for the
//     last error, when nothing was posted: an expand without roots, or what the request's making
//     threw (a host's filter, for one), E_OUTOFMEMORY when memory ran out. The reading has then
//     ended with that code (ZUNNavIndexV2StreamedReading::Fail) and holds no hit.
// result alone does not tell the cases apart (the reading gives E_FAIL for an answer with neither
// results nor errors): read answered first.
//
// Paths handed over before a failure (of the reading or of the transfer) stay handed over: a host
// that must not act on part of an answer waits for answered and a succeeded result. The client
// hands over the body of every 2xx answer: one of another status than 200 is read as it arrives
// too, and then counts as not answered.
//
// Lifetimes: the reading and the visitor must outlive the call. The query Begins the reading
// (what it held before goes) with the visitor; once the query has returned, the reading holds the
// answer's hits (FindHit) as its own documentation says, until it is begun again.
//
// Thread safety: any thread; calls may overlap when each has its own reading and visitor. Each
// query makes its exchange on the calling thread, with that thread's connections, deadline, cancel
// scopes and last error, as the classic queries do. The visitor is called on that thread from
// inside the transfer: it should be quick (the transfer waits for it; a cancellation or the
// deadline is looked at between pieces) and cannot make a request on that thread (it would fail).
#include "navindex/ExportedByZUNNavIndexV2Services.h"
#include "navindex/KUVIPLMQuorviV2Filter.h"
#include "navindex/KUVMath.h"
#include "navindex/KUVPLMID.h"
#include "navindex/KUVResult.h"
#include "navindex/KUVText.h"
#include "navindex/ZUNNavIndexV2AnswerView.h"
#include "navindex/ZUNNavIndexV2StreamedReading.h"

class ZUNNavIndexViewpoint;

class ExportedByZUNNavIndexV2Services ZUNNavIndexV2StreamedQueries {
public:
  // The result of a query that no answer came to.
  static constexpr HRESULT kNoAnswer = E_FAIL;

  struct Outcome {
    // Whether an answer with status 200 arrived (see above).
    bool answered = false;
    // answered: the reading's code; else kNoAnswer or E_OUTOFMEMORY.
    HRESULT result = kNoAnswer;
  };

  // Each query takes the arguments of its namesake in ZUNNavIndexV2QueryServices, with their
  // meaning there, and reads the answer with the reading type its answer is read with: the 3D
  // reading (NavIndexQuery3D) but for the explore, read with its matching lengths
  // (NavIndexQueryMatchingLengths).

  // Progressive expand. An empty roots list posts nothing.
  static Outcome Query3DQuorviV2(const KUVListValKUVPLMID& roots, int density,
                                 KUVIPLMQuorviV2Filter* filter,
                                 ZUNNavIndexV2StreamedReading& reading,
                                 ZUNNavIndexV2PathVisitor& visitor) noexcept;

  static Outcome QueryRayQuorviV2(const KUVListValKUVPLMID& roots, KUVMathVector& direction,
                                  KUVMathPoint& origin, KUVIPLMQuorviV2Filter* filter,
                                  ZUNNavIndexV2StreamedReading& reading,
                                  ZUNNavIndexV2PathVisitor& visitor) noexcept;

  static Outcome QueryVolumicOnQuorviV2(const KUVListValKUVPLMID& roots, KUVMathPoint center,
                                        double radius, KUVUnicodeString intersectionMode,
                                        KUVMathPoint cornerMin, KUVMathPoint cornerMax,
                                        KUVMathTransformation transformation, KUVPLMID shapeId,
                                        double distance, KUVIPLMQuorviV2Filter* filter,
                                        KUVUnicodeString queryKind,
                                        ZUNNavIndexV2StreamedReading& reading,
                                        ZUNNavIndexV2PathVisitor& visitor) noexcept;

  static Outcome QueryRefreshVisuQuorviV2(const KUVListValKUVPLMID& roots,
                                          ZUNNavIndexViewpoint* viewpoint,
                                          KUVIPLMQuorviV2Filter* filter,
                                          ZUNNavIndexV2StreamedReading& reading,
                                          ZUNNavIndexV2PathVisitor& visitor) noexcept;

  static Outcome QueryExploreInContextQuorviV2(const KUVPLMID& root,
                                               const KUVListValKUVUnicodeString& physicalIds,
                                               KUVIPLMQuorviV2Filter* filter,
                                               ZUNNavIndexV2StreamedReading& reading,
                                               ZUNNavIndexV2PathVisitor& visitor) noexcept;

private:
  ZUNNavIndexV2StreamedQueries() = default;
};
