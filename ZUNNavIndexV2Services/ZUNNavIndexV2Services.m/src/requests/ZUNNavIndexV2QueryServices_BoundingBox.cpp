// The bounding-box query: overall box and hit count under the roots, without expanding them.
#include "ZUNNavIndexV2ExceptionGuard.h"
#include "navindex/ZUNNavIndexV2QueryServices.h"
#include "requests/ZUNNavIndexV2QueryServicesInternal.h"

// The answer's entity is the caller's to release, or null. An empty roots list is not refused
// here: the batch then carries an empty root id.
KUVOmxHttpEntity* ZUNNavIndexV2QueryServices::QueryBoundingBoxQuorviV2(
    const KUVListValKUVPLMID& roots) {
  return zun_navindex::GuardedQuery([&] {
    KUVOmxJsonObject document;
    _AddBoundingBoxBatchToObject(roots, document);
    zun_navindex::PutBoundingBoxOutputs(document);
    return zun_navindex::PostToExpandService(document);
  });
}

void ZUNNavIndexV2QueryServices::_AddBoundingBoxBatchToObject(const KUVListValKUVPLMID& roots,
                                                              KUVOmxJsonObject& document) {
  KUVOmxJsonObject batch = zun_navindex::NewBatch(roots);
  _AddFiltersForBoundingBoxQuery(batch);
  // Depth 0 limits the truncation to the roots' own paths, so nothing below them is expanded.
  _AddAggregationProcessorsToObject(roots, 0, batch);
  zun_navindex::PutSingleBatch(batch, document);
}

// Gives { "and": { "filters": [ { "all": 1 } ] } }, with neither a prefix nor a user filter; the
// root paths enter through the truncate processor instead.
void ZUNNavIndexV2QueryServices::_AddFiltersForBoundingBoxQuery(KUVOmxJsonObject& batch) {
  KUVOmxJsonObject all;
  all.PutInteger("all", 1);
  KUVOmxJsonArray filters;
  filters.PutJsonObject(all);
  batch.PutJsonObject("filter", zun_navindex::AndFilter(filters));
}

void ZUNNavIndexV2QueryServices::_AddAggregationProcessorsToObject(const KUVListValKUVPLMID& roots,
                                                                   int depth,
                                                                   KUVOmxJsonObject& batch) {
  // -1 means no truncation: the batch gets no "aggregation_processors". Other negative depths are
  // written as given.
  if (depth == -1) return;
  KUVOmxJsonObject truncation;
  // Takes the paths of all roots, while the batch's "root" names the first alone.
  zun_navindex::PutPrefixFilter(roots, truncation);
  truncation.PutInteger("max_distance_from_prefix", depth);
  zun_navindex::PutOneProcessor("truncate", truncation, batch);
}
