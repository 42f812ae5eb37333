// The bounding-box query: overall box and hit count under the roots, without expanding them.
#include "ZUNNavIndexV2QueryServices.h"
#include "ZUNNavIndexV2QueryServicesInternal.h"

// Builds one JSON document from a labelled batch and the bounding-box outputs, posts it and hands
// back the answer's entity, or null. The batch names a single root, while the truncation processor
// receives the whole list of roots. No user filter takes part, and the depth is fixed at 0.
KUVOmxHttpEntity* ZUNNavIndexV2QueryServices::QueryBoundingBoxQuorviV2(const KUVListValKUVPLMID& roots) {
  KUVOmxJsonObject document;
  _AddBoundingBoxBatchToObject(roots, document);
  _AddBoundingBoxOutputsToObject(document);
  return ZUNNavIndexV2QueryServicesSteps::PostToExpandService(document);
}

void ZUNNavIndexV2QueryServices::_AddBoundingBoxBatchToObject(const KUVListValKUVPLMID& roots,
                                                              KUVOmxJsonObject& document) {
  KUVOmxJsonObject batch = ZUNNavIndexV2QueryServicesSteps::LabelledBatch();
  // Without roots the id is the empty text and the batch is still built.
  batch.PutJsonObject("root", zun_navindex::PhysicalIdObject(zun_navindex::BatchRootPhysicalId(roots)));
  _AddFiltersForBoundingBoxQuery(batch);
  _AddAggregationProcessorsToObject(roots, 0, batch);
  zun_navindex::PutSingleBatch(batch, document);
}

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
  // A depth of -1 leaves the batch without "aggregation_processors"; another depth is written as
  // it is, so 0 gives "max_distance_from_prefix": 0 beside the roots' prefix filter.
  if (depth == -1) return;
  KUVOmxJsonObject truncation;
  _AddPlmidsPathsList_ToPrefixFilterObject(roots, truncation);
  truncation.PutInteger("max_distance_from_prefix", depth);
  KUVOmxJsonObject processor;
  processor.PutJsonObject("truncate", truncation);
  KUVOmxJsonArray processors;
  processors.PutJsonObject(processor);
  batch.PutJsonArray("aggregation_processors", processors);
}
