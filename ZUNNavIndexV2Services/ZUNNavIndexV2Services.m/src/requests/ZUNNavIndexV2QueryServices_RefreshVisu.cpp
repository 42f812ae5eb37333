// The refresh-visualisation query: objects inside the view frustum of the navigator's camera.
#include "ZUNNavIndexV2ExceptionGuard.h"
#include "navindex/ZUNNavIndexV2QueryServices.h"
#include "navindex/ZUNNavIndexViewpoint.h"
#include "requests/ZUNNavIndexV2QueryServicesInternal.h"

KUVOmxHttpEntity* ZUNNavIndexV2QueryServices::QueryRefreshVisuQuorviV2(
    const KUVListValKUVPLMID& roots, ZUNNavIndexViewpoint* viewpoint,
    KUVIPLMQuorviV2Filter* filter) {
  return zun_navindex::GuardedQuery([&] {
    KUVOmxJsonObject document;
    _AddRefreshVisuBatchToObject(roots, viewpoint, filter, document);
    zun_navindex::PutStandardOutputs(document);
    return zun_navindex::PostToExpandService(document);
  });
}

void ZUNNavIndexV2QueryServices::_AddRefreshVisuBatchToObject(const KUVListValKUVPLMID& roots,
                                                              ZUNNavIndexViewpoint* viewpoint,
                                                              KUVIPLMQuorviV2Filter* filter,
                                                              KUVOmxJsonObject& document) {
  KUVOmxJsonObject batch = zun_navindex::NewBatch(roots);
  _AddFiltersToRefreshVisuObject(viewpoint, filter, batch);
  zun_navindex::PutSingleBatch(batch, document);
}

void ZUNNavIndexV2QueryServices::_AddFiltersToRefreshVisuObject(ZUNNavIndexViewpoint* viewpoint,
                                                                KUVIPLMQuorviV2Filter* filter,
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
