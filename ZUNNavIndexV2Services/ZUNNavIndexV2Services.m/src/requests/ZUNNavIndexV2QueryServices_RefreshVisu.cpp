// The refresh-visualisation query: objects inside the view frustum of the navigator's camera.
#include "ZUNNavIndexV2ExceptionGuard.h"
#include "navindex/ZUNNavIndexV2QueryServices.h"
#include "navindex/ZUNNavIndexViewpoint.h"
#include "requests/ZUNNavIndexV2QueryServicesInternal.h"

namespace {

// The batch's filter: the user's filters, then the view frustum of the viewpoint.
void AddFrustumFilter(ZUNNavIndexViewpoint* viewpoint, KUVIPLMQuorviV2Filter* filter,
                      KUVOmxJsonObject& batch) {
  KUVOmxJsonArray filters;
  zun_navindex::AppendUserFilters(filter, filters);
  KUVOmxJsonObject frustum;
  if (viewpoint != nullptr) viewpoint->ToJsonString(frustum);
  KUVOmxJsonObject inFrustum;
  inFrustum.PutJsonObject("in_frustum", frustum);
  filters.PutJsonObject(inFrustum);
  batch.PutJsonObject("filter", zun_navindex::AndFilter(filters));
}

void AddRefreshVisuBatch(const KUVListValKUVPLMID& roots, ZUNNavIndexViewpoint* viewpoint,
                         KUVIPLMQuorviV2Filter* filter, KUVOmxJsonObject& document) {
  KUVOmxJsonObject batch = zun_navindex::NewBatch(roots);
  AddFrustumFilter(viewpoint, filter, batch);
  zun_navindex::PutSingleBatch(batch, document);
}

}  // namespace

KUVOmxJsonObject zun_navindex::RefreshVisuRequest(const KUVListValKUVPLMID& roots,
                                                  ZUNNavIndexViewpoint* viewpoint,
                                                  KUVIPLMQuorviV2Filter* filter) {
  KUVOmxJsonObject document;
  AddRefreshVisuBatch(roots, viewpoint, filter, document);
  PutStandardOutputs(document);
  return document;
}

KUVOmxHttpEntity* ZUNNavIndexV2QueryServices::QueryRefreshVisuQuorviV2(
    const KUVListValKUVPLMID& roots, ZUNNavIndexViewpoint* viewpoint,
    KUVIPLMQuorviV2Filter* filter) {
  return zun_navindex::GuardedQuery([&] {
    return zun_navindex::PostToExpandService(
        zun_navindex::RefreshVisuRequest(roots, viewpoint, filter));
  });
}

void ZUNNavIndexV2QueryServices::_AddRefreshVisuBatchToObject(const KUVListValKUVPLMID& roots,
                                                              ZUNNavIndexViewpoint* viewpoint,
                                                              KUVIPLMQuorviV2Filter* filter,
                                                              KUVOmxJsonObject& document) {
  AddRefreshVisuBatch(roots, viewpoint, filter, document);
}

void ZUNNavIndexV2QueryServices::_AddFiltersToRefreshVisuObject(ZUNNavIndexViewpoint* viewpoint,
                                                                KUVIPLMQuorviV2Filter* filter,
                                                                KUVOmxJsonObject& batch) {
  AddFrustumFilter(viewpoint, filter, batch);
}
