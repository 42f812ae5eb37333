// The streamed queries: each family's request, posted with the answer's body going to a streamed
// reading as it arrives.
#include "navindex/ZUNNavIndexV2StreamedQueries.h"

#include <cstddef>
#include <optional>

#include "ZUNNavIndexV2ExceptionGuard.h"
#include "navindex/KUVOmxHttpBodyConsumer.h"
#include "requests/ZUNNavIndexV2QueryServicesInternal.h"

namespace {

using Outcome = ZUNNavIndexV2StreamedQueries::Outcome;
constexpr HRESULT kNoAnswer = ZUNNavIndexV2StreamedQueries::kNoAnswer;

// Feeds each piece of the body to the reading; the reading's failure stops the transfer, and is
// kept to tell a refused answer from one that did not arrive.
class ReadingConsumer final : public KUVOmxHttpBodyConsumer {
public:
  explicit ReadingConsumer(ZUNNavIndexV2StreamedReading& reading) noexcept : reading_(reading) {}

  HRESULT Consume(const char* bytes, std::size_t size) noexcept override {
    refusal_ = reading_.Feed(bytes, size);
    return refusal_;
  }

  // S_OK, or the reading's failure that stopped the transfer.
  HRESULT Refusal() const noexcept { return refusal_; }

private:
  ZUNNavIndexV2StreamedReading& reading_;
  HRESULT refusal_ = S_OK;
};

// Begins the reading, posts the request that build makes (none: nothing to post) and ends the
// reading as the answer ends. What build or the post throws is the query's failure, never the
// caller's exception.
template <class Build>
Outcome StreamedQuery(queryType type, ZUNNavIndexV2StreamedReading& reading,
                      ZUNNavIndexV2PathVisitor& visitor, Build&& build) noexcept {
  if (const HRESULT begun = reading.Begin(type, visitor); FAILED(begun)) return {false, begun};
  ReadingConsumer consumer(reading);
  const HRESULT posted = zun_navindex::Guarded<HRESULT>(E_OUTOFMEMORY, kNoAnswer, [&] {
    const std::optional<KUVOmxJsonObject> document = build();
    return document ? zun_navindex::PostToExpandService(*document, consumer) : kNoAnswer;
  });
  if (SUCCEEDED(posted)) return {true, reading.Finish()};
  if (FAILED(consumer.Refusal())) return {true, reading.Fail(consumer.Refusal())};
  return {false, reading.Fail(posted)};
}

}  // namespace

Outcome ZUNNavIndexV2StreamedQueries::Query3DQuorviV2(const KUVListValKUVPLMID& roots, int density,
                                                      KUVIPLMQuorviV2Filter* filter,
                                                      ZUNNavIndexV2StreamedReading& reading,
                                                      ZUNNavIndexV2PathVisitor& visitor) noexcept {
  return StreamedQuery(NavIndexQuery3D, reading, visitor, [&] {
    return zun_navindex::ProgressiveExpandRequest(roots, density, filter);
  });
}

Outcome ZUNNavIndexV2StreamedQueries::QueryRayQuorviV2(const KUVListValKUVPLMID& roots,
                                                       KUVMathVector& direction,
                                                       KUVMathPoint& origin,
                                                       KUVIPLMQuorviV2Filter* filter,
                                                       ZUNNavIndexV2StreamedReading& reading,
                                                       ZUNNavIndexV2PathVisitor& visitor) noexcept {
  return StreamedQuery(NavIndexQuery3D, reading, visitor, [&] {
    return std::make_optional(zun_navindex::RayRequest(roots, direction, origin, filter));
  });
}

Outcome ZUNNavIndexV2StreamedQueries::QueryVolumicOnQuorviV2(
    const KUVListValKUVPLMID& roots, KUVMathPoint center, double radius,
    KUVUnicodeString intersectionMode, KUVMathPoint cornerMin, KUVMathPoint cornerMax,
    KUVMathTransformation transformation, KUVPLMID shapeId, double distance,
    KUVIPLMQuorviV2Filter* filter, KUVUnicodeString queryKind,
    ZUNNavIndexV2StreamedReading& reading, ZUNNavIndexV2PathVisitor& visitor) noexcept {
  return StreamedQuery(NavIndexQuery3D, reading, visitor, [&] {
    return std::make_optional(zun_navindex::VolumicRequest(roots, center, radius, intersectionMode,
                                                           cornerMin, cornerMax, transformation,
                                                           shapeId, distance, filter, queryKind));
  });
}

Outcome ZUNNavIndexV2StreamedQueries::QueryRefreshVisuQuorviV2(
    const KUVListValKUVPLMID& roots, ZUNNavIndexViewpoint* viewpoint, KUVIPLMQuorviV2Filter* filter,
    ZUNNavIndexV2StreamedReading& reading, ZUNNavIndexV2PathVisitor& visitor) noexcept {
  return StreamedQuery(NavIndexQuery3D, reading, visitor, [&] {
    return std::make_optional(zun_navindex::RefreshVisuRequest(roots, viewpoint, filter));
  });
}

Outcome ZUNNavIndexV2StreamedQueries::QueryExploreInContextQuorviV2(
    const KUVPLMID& root, const KUVListValKUVUnicodeString& physicalIds,
    KUVIPLMQuorviV2Filter* filter, ZUNNavIndexV2StreamedReading& reading,
    ZUNNavIndexV2PathVisitor& visitor) noexcept {
  return StreamedQuery(NavIndexQueryMatchingLengths, reading, visitor, [&] {
    return std::make_optional(zun_navindex::ExploreInContextRequest(root, physicalIds, filter));
  });
}
