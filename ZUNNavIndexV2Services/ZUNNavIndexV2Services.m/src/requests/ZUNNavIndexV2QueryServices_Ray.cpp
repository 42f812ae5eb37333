// The ray query: objects met by a ray from an origin along a direction.
#include "ZUNNavIndexV2ExceptionGuard.h"
#include "navindex/ZUNNavIndexV2QueryServices.h"
#include "requests/ZUNNavIndexV2FixedPointText.h"
#include "requests/ZUNNavIndexV2QueryServicesInternal.h"

namespace {
// The three coordinates as fixed-point strings: the service reads ray coordinates as text.
KUVOmxJsonArray CoordinateTexts(double x, double y, double z) {
  KUVOmxJsonArray array;
  array.PutString(1, zun_navindex::FixedPointText(x))
      .PutString(2, zun_navindex::FixedPointText(y))
      .PutString(3, zun_navindex::FixedPointText(z));
  return array;
}
// The batch of the ray's request, at the first root.
void AddRayBatch(const KUVListValKUVPLMID& roots, const KUVMathVector& direction,
                 const KUVMathPoint& origin, KUVIPLMQuorviV2Filter* filter,
                 KUVOmxJsonObject& document) {
  KUVOmxJsonObject batch = zun_navindex::NewBatch(roots);
  KUVOmxJsonObject ray;
  ray.PutJsonArray("direction", CoordinateTexts(direction.x, direction.y, direction.z))
      .PutJsonArray("origin", CoordinateTexts(origin.x, origin.y, origin.z));
  zun_navindex::PutOneProcessor("ray", ray, batch);
  zun_navindex::PutExpansionFilter(roots, 0, filter, true, batch);
  zun_navindex::PutSingleBatch(batch, document);
}

}  // namespace

KUVOmxJsonObject zun_navindex::RayRequest(const KUVListValKUVPLMID& roots,
                                          const KUVMathVector& direction,
                                          const KUVMathPoint& origin,
                                          KUVIPLMQuorviV2Filter* filter) {
  KUVOmxJsonObject document;
  AddRayBatch(roots, direction, origin, filter, document);
  PutStandardOutputs(document);
  return document;
}

KUVOmxHttpEntity* ZUNNavIndexV2QueryServices::QueryRayQuorviV2(const KUVListValKUVPLMID& roots,
                                                               KUVMathVector& direction,
                                                               KUVMathPoint& origin,
                                                               KUVIPLMQuorviV2Filter* filter) {
  return zun_navindex::GuardedQuery([&] {
    return zun_navindex::PostToExpandService(
        zun_navindex::RayRequest(roots, direction, origin, filter));
  });
}

void ZUNNavIndexV2QueryServices::_AddBatchToObjectForRay(const KUVListValKUVPLMID& roots,
                                                         KUVMathVector& direction,
                                                         KUVMathPoint& origin,
                                                         KUVIPLMQuorviV2Filter* filter,
                                                         KUVOmxJsonObject& document) {
  AddRayBatch(roots, direction, origin, filter, document);
}
