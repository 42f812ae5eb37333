// The ray query: objects met by a ray from an origin along a direction.
#include "ZUNFixedPointText.h"
#include "ZUNNavIndexV2QueryServices.h"
#include "ZUNNavIndexV2QueryServicesInternal.h"

namespace {
// The three coordinates as fixed-point strings: the service reads ray coordinates as text.
KUVOmxJsonArray CoordinateTexts(double x, double y, double z) {
  // Positions count from 1 and fix the order x, y, z.
  KUVOmxJsonArray array;
  array.PutString(1, zun_navindex::FixedPointText(x))
      .PutString(2, zun_navindex::FixedPointText(y))
      .PutString(3, zun_navindex::FixedPointText(z));
  return array;
}
}  // namespace

// Differs from the progressive expand in its batch alone; the outputs and the service are the
// same. An empty list of roots is not turned away here: the batch then carries an empty root id.
KUVOmxHttpEntity* ZUNNavIndexV2QueryServices::QueryRayQuorviV2(const KUVListValKUVPLMID& roots,
                                                               KUVMathVector& direction,
                                                               KUVMathPoint& origin,
                                                               KUVIPLMQuorviV2Filter* filter) {
  KUVOmxJsonObject document;
  _AddBatchToObjectForRay(roots, direction, origin, filter, document);
  _AddOutputsToObject(document);
  return ZUNNavIndexV2QueryServicesSteps::PostToExpandService(document);
}

// Makes one batch however many roots there are: the first names the batch, and the whole list goes
// to the filter.
void ZUNNavIndexV2QueryServices::_AddBatchToObjectForRay(const KUVListValKUVPLMID& roots,
                                                         KUVMathVector& direction,
                                                         KUVMathPoint& origin,
                                                         KUVIPLMQuorviV2Filter* filter,
                                                         KUVOmxJsonObject& document) {
  KUVOmxJsonObject batch = ZUNNavIndexV2QueryServicesSteps::LabelledBatch();
  batch.PutJsonObject("root", zun_navindex::PhysicalIdObject(zun_navindex::BatchRootPhysicalId(roots)));

  KUVOmxJsonObject ray;
  // The direction is sent with the length it has, without being normalised: (0,0,2) goes out as 0,
  // 0 and 2 in fixed-point text.
  ray.PutJsonArray("direction", CoordinateTexts(direction.x, direction.y, direction.z))
      .PutJsonArray("origin", CoordinateTexts(origin.x, origin.y, origin.z));
  KUVOmxJsonObject processor;
  processor.PutJsonObject("ray", ray);
  KUVOmxJsonArray processors;
  processors.PutJsonObject(processor);
  batch.PutJsonArray("aggregation_processors", processors);

  // A ray has no density, so the filter's level starts at 0, where the progressive expand starts
  // from its density.
  int level = 0;
  _AddANDFilterToObject(roots, level, filter, batch, 1);
  zun_navindex::PutSingleBatch(batch, document);
}
