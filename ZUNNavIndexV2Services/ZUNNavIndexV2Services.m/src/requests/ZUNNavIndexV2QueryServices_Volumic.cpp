// The volumic query: objects that relate to a sphere, an oriented box or a reference shape.
#include "ZUNNavIndexV2ExceptionGuard.h"
#include "navindex/ZUNNavIndexV2QueryServices.h"
#include "requests/ZUNNavIndexV2QueryServicesInternal.h"

namespace {

// Only an identical name selects a kind (letter case counts).
bool IsKind(const KUVUnicodeString& queryKind, const char* name) {
  return queryKind.Compare(name) == 2;
}

KUVOmxJsonArray Numbers(std::initializer_list<double> values) {
  KUVOmxJsonArray array;
  int position = 0;
  for (const double value : values) array.PutDouble(++position, value);
  return array;
}

KUVOmxJsonArray PointNumbers(const KUVMathPoint& point) {
  return Numbers({point.x, point.y, point.z});
}

// The 12 coefficients in the platform's order: the matrix, then the translation.
KUVOmxJsonArray TransformationNumbers(const KUVMathTransformation& transformation) {
  double coefficients[KUVMathTransformation::kCoefficientCount];
  transformation.GetCoef(coefficients, KUVMathTransformation::kCoefficientCount);
  KUVOmxJsonArray array;
  for (int i = 0; i < KUVMathTransformation::kCoefficientCount; ++i)
    array.PutDouble(i + 1, coefficients[i]);
  return array;
}

}  // namespace

KUVOmxHttpEntity* ZUNNavIndexV2QueryServices::QueryVolumicOnQuorviV2(
    const KUVListValKUVPLMID& roots, KUVMathPoint center, double radius,
    KUVUnicodeString intersectionMode, KUVMathPoint cornerMin, KUVMathPoint cornerMax,
    KUVMathTransformation transformation, KUVPLMID shapeId, double distance,
    KUVIPLMQuorviV2Filter* filter, KUVUnicodeString queryKind) {
  return zun_navindex::GuardedQuery([&] {
    KUVOmxJsonObject document;
    _AddVolumicInfoBatchToObject(roots, center, radius, intersectionMode, cornerMin, cornerMax,
                                 transformation, shapeId, distance, filter, queryKind, document);
    zun_navindex::PutStandardOutputs(document);
    return zun_navindex::PostToExpandService(document);
  });
}

void ZUNNavIndexV2QueryServices::_AddVolumicInfoBatchToObject(
    const KUVListValKUVPLMID& roots, KUVMathPoint center, double radius,
    KUVUnicodeString intersectionMode, KUVMathPoint cornerMin, KUVMathPoint cornerMax,
    KUVMathTransformation transformation, KUVPLMID shapeId, double distance,
    KUVIPLMQuorviV2Filter* filter, KUVUnicodeString queryKind, KUVOmxJsonObject& document) {
  KUVOmxJsonObject batch = zun_navindex::NewBatch(roots);
  _AddFiltersToVolumicObject(center, radius, intersectionMode, cornerMin, cornerMax, transformation,
                             shapeId, distance, filter, queryKind, batch);
  zun_navindex::PutSingleBatch(batch, document);
}

void ZUNNavIndexV2QueryServices::_AddFiltersToVolumicObject(
    KUVMathPoint center, double radius, KUVUnicodeString intersectionMode, KUVMathPoint cornerMin,
    KUVMathPoint cornerMax, KUVMathTransformation transformation, KUVPLMID shapeId, double distance,
    KUVIPLMQuorviV2Filter* filter, KUVUnicodeString queryKind, KUVOmxJsonObject& batch) {
  KUVOmxJsonArray filters;
  zun_navindex::AppendUserFilters(filter, filters);

  KUVOmxJsonObject volume;
  if (IsKind(queryKind, "SphereQuery")) {
    KUVOmxJsonObject sphere;
    sphere.PutJsonArray("center", PointNumbers(center))
        .PutDouble("radius", radius)
        .PutString("intersection_mode", intersectionMode);
    volume.PutJsonObject("sphere_filter", sphere);
  }
  if (IsKind(queryKind, "CuboidQuery")) {
    KUVOmxJsonObject box;
    box.PutJsonArray("corner_min", PointNumbers(cornerMin))
        .PutJsonArray("corner_max", PointNumbers(cornerMax))
        .PutJsonArray("transformation_matrix", TransformationNumbers(transformation))
        .PutString("intersection_mode", intersectionMode);
    volume.PutJsonObject("box_filter", box);
  }
  if (IsKind(queryKind, "ProximityQuery") || IsKind(queryKind, "ZoneQuery")) {
    KUVOmxJsonObject shape;
    shape
        .PutJsonObject("shape_object",
                       zun_navindex::PhysicalIdObject(zun_navindex::PhysicalIdTextOf(shapeId)))
        .PutJsonArray("transformation_matrix", TransformationNumbers(transformation))
        .PutDouble("distance", distance)
        .PutString("intersection_mode", intersectionMode);
    volume.PutJsonObject("shape_by_ref_filter", shape);
  }
  filters.PutJsonObject(volume);
  batch.PutJsonObject("filter", zun_navindex::AndFilter(filters));
}
