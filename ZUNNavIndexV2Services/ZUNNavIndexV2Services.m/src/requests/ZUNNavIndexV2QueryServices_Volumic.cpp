// The volumic query: objects that relate to a sphere, an oriented box or a reference shape.
#include "ZUNNavIndexV2ExceptionGuard.h"
#include "navindex/ZUNNavIndexV2QueryServices.h"
#include "requests/ZUNNavIndexV2QueryServicesInternal.h"

namespace {

// Only an identical name selects a kind (letter case counts).
bool IsKind(const KUVUnicodeString& queryKind, const char* name) {
  // Compare gives a code rather than a bool, and 2 is the one result taken as a match, so the test
  // must stay an explicit comparison.
  return queryKind.Compare(name) == 2;
}

// Array positions start at 1, so position is raised before each put: {x, y, z} lands at 1, 2 and 3
// in the order given.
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
  // GetCoef fills a zero-based buffer while the JSON array counts from 1, hence the shift:
  // coefficient 0 goes to position 1 and coefficient 11 to position 12.
  for (int i = 0; i < KUVMathTransformation::kCoefficientCount; ++i)
    array.PutDouble(i + 1, coefficients[i]);
  return array;
}

// The batch's filter: the user's filters, then the volume that queryKind names.
void AddVolumeFilter(const KUVMathPoint& center, double radius,
                     const KUVUnicodeString& intersectionMode, const KUVMathPoint& cornerMin,
                     const KUVMathPoint& cornerMax, const KUVMathTransformation& transformation,
                     const KUVPLMID& shapeId, double distance, KUVIPLMQuorviV2Filter* filter,
                     const KUVUnicodeString& queryKind, KUVOmxJsonObject& batch) {
  // The user's filters go in first and the volume is appended after them, so both end up in the
  // one list that AndFilter joins.
  KUVOmxJsonArray filters;
  zun_navindex::AppendUserFilters(filter, filters);

  KUVOmxJsonObject volume;
  // The three tests are independent, but a string can equal only one of the names, so at most one
  // volume is written. The arguments that belong to the other kinds are ignored: a sphere reads
  // center and radius, and never the corners, the transformation or the shape.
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
  // Both kinds produce the same filter, so from here on the request no longer shows which of the
  // two was asked for. The shape is given by its physical id text, with its own placement and the
  // distance around it.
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
  // This runs for an unknown queryKind too: volume is then an empty object, and it still takes its
  // place in the list. A new kind therefore needs its own branch above, as nothing here reports a
  // name that matched none.
  filters.PutJsonObject(volume);
  batch.PutJsonObject("filter", zun_navindex::AndFilter(filters));
}

// Shared by the full request and by _AddVolumicInfoBatchToObject, so a change here reaches both.
// The filter is put into the batch before the batch goes into the document, so nothing depends on
// later changes to batch showing up there.
void AddVolumicBatch(const KUVListValKUVPLMID& roots, const KUVMathPoint& center, double radius,
                     const KUVUnicodeString& intersectionMode, const KUVMathPoint& cornerMin,
                     const KUVMathPoint& cornerMax, const KUVMathTransformation& transformation,
                     const KUVPLMID& shapeId, double distance, KUVIPLMQuorviV2Filter* filter,
                     const KUVUnicodeString& queryKind, KUVOmxJsonObject& document) {
  KUVOmxJsonObject batch = zun_navindex::NewBatch(roots);
  AddVolumeFilter(center, radius, intersectionMode, cornerMin, cornerMax, transformation, shapeId,
                  distance, filter, queryKind, batch);
  zun_navindex::PutSingleBatch(batch, document);
}

}  // namespace

// Builds the whole request without sending it, so the plain and the streamed volumic queries post
// the same document. The standard outputs are added here and not in AddVolumicBatch, which leaves
// callers of the batch helper to add their own.
KUVOmxJsonObject zun_navindex::VolumicRequest(
    const KUVListValKUVPLMID& roots, const KUVMathPoint& center, double radius,
    const KUVUnicodeString& intersectionMode, const KUVMathPoint& cornerMin,
    const KUVMathPoint& cornerMax, const KUVMathTransformation& transformation,
    const KUVPLMID& shapeId, double distance, KUVIPLMQuorviV2Filter* filter,
    const KUVUnicodeString& queryKind) {
  KUVOmxJsonObject document;
  AddVolumicBatch(roots, center, radius, intersectionMode, cornerMin, cornerMax, transformation,
                  shapeId, distance, filter, queryKind, document);
  PutStandardOutputs(document);
  return document;
}

KUVOmxHttpEntity* ZUNNavIndexV2QueryServices::QueryVolumicOnQuorviV2(
    const KUVListValKUVPLMID& roots, KUVMathPoint center, double radius,
    KUVUnicodeString intersectionMode, KUVMathPoint cornerMin, KUVMathPoint cornerMax,
    KUVMathTransformation transformation, KUVPLMID shapeId, double distance,
    KUVIPLMQuorviV2Filter* filter, KUVUnicodeString queryKind) {
  // The request is built inside the guarded lambda, not before it, so an exception thrown while
  // building is handled in the same way as one thrown by the post.
  return zun_navindex::GuardedQuery([&] {
    return zun_navindex::PostToExpandService(
        zun_navindex::VolumicRequest(roots, center, radius, intersectionMode, cornerMin, cornerMax,
                                     transformation, shapeId, distance, filter, queryKind));
  });
}

// Adds only the batch to the caller's document: no standard outputs, and no guard, so an exception
// from the building reaches the caller.
void ZUNNavIndexV2QueryServices::_AddVolumicInfoBatchToObject(
    const KUVListValKUVPLMID& roots, KUVMathPoint center, double radius,
    KUVUnicodeString intersectionMode, KUVMathPoint cornerMin, KUVMathPoint cornerMax,
    KUVMathTransformation transformation, KUVPLMID shapeId, double distance,
    KUVIPLMQuorviV2Filter* filter, KUVUnicodeString queryKind, KUVOmxJsonObject& document) {
  AddVolumicBatch(roots, center, radius, intersectionMode, cornerMin, cornerMax, transformation,
                  shapeId, distance, filter, queryKind, document);
}

// Sets the filter of a batch the caller already has, and leaves putting that batch into a document
// to the caller. This too runs without a guard.
void ZUNNavIndexV2QueryServices::_AddFiltersToVolumicObject(
    KUVMathPoint center, double radius, KUVUnicodeString intersectionMode, KUVMathPoint cornerMin,
    KUVMathPoint cornerMax, KUVMathTransformation transformation, KUVPLMID shapeId, double distance,
    KUVIPLMQuorviV2Filter* filter, KUVUnicodeString queryKind, KUVOmxJsonObject& batch) {
  AddVolumeFilter(center, radius, intersectionMode, cornerMin, cornerMax, transformation, shapeId,
                  distance, filter, queryKind, batch);
}
