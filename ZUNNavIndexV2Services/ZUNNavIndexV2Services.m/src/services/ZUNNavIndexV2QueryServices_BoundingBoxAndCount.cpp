// The bounding box of one object in its root's coordinates, from the bounding-box query's answer
// or from any answer read with the box reading, and the box helpers.
#include <utility>

#include "ZUNNavIndexV2ExceptionGuard.h"
#include "navindex/ZUNNavIndexV2PathBox.h"
#include "navindex/ZUNNavIndexV2QueryServices.h"
#include "requests/ZUNNavIndexV2QueryServicesInternal.h"
#include "services/ZUNNavIndexV2BoundingBoxAnswer.h"

namespace {

bool NotInverted(const KUVMathPoint& min, const KUVMathPoint& max) {
  return max.x >= min.x && max.y >= min.y && max.z >= min.z;
}

// The parsed object of the level whose physical id is text; null when there is none.
ZUNNavIndexV23DParsedObject* ObjectOfLevel(ZUNNavIndexV23DQueryParser& parser,
                                           const KUVUnicodeString& text, HRESULT& result) {
  KUVPLMID_Any id;
  id.FromString(text);
  ZUNNavIndexV23DParsedObject* object = nullptr;
  if (!(id == KUVPLMID_Any_Null)) result = parser.GetParsed3DObject(id, object);
  return object;
}

}  // namespace

HRESULT ZUNNavIndexV2PathBox::InRootCoordinates(ZUNNavIndexV23DQueryParser& parser,
                                                const KUVPLMID& path, KUVMathPoint& boxMin,
                                                KUVMathPoint& boxMax) {
  return zun_navindex::GuardedResult([&]() -> HRESULT {
    int scratch = 0;
    if (path.Size() < 2) {
      KUVPLMID_Any physicalId = path.GetPhysicalId();
      if (physicalId == KUVPLMID_Any_Null) return E_FAIL;
      ZUNNavIndexV23DParsedObject* object = nullptr;
      HRESULT result = parser.GetParsed3DObject(physicalId, object);
      if (FAILED(result)) return result;
      // An id the answer does not hold has no box to give.
      if (object == nullptr) return E_FAIL;
      return object->GetBoundingBoxAndCount(boxMin, boxMax, scratch);
    }

    // The levels' matrices, root first, place the last level in the root's coordinates.
    KUVMathTransformation placement;
    KUVListValKUVPLMID levels;
    path.GetElementaryPath(levels);
    HRESULT result = E_FAIL;
    for (int i = 1; i <= levels.Size(); ++i) {
      ZUNNavIndexV23DParsedObject* object =
          ObjectOfLevel(parser, zun_navindex::PhysicalIdTextOf(levels[i]), result);
      if (object != nullptr && object->Matrix() != nullptr)
        placement = placement * *object->Matrix();
    }
    ZUNNavIndexV23DParsedObject* leaf =
        ObjectOfLevel(parser, zun_navindex::PhysicalIdTextOf(levels[levels.Size()]), result);
    if (leaf == nullptr) return E_FAIL;

    KUVMathPoint localMin;
    KUVMathPoint localMax;
    result = leaf->GetBoundingBoxAndCount(localMin, localMax, scratch);
    if (FAILED(result) || !NotInverted(localMin, localMax)) return result;

    // The box of all eight placed corners: under a rotation the images of two corners alone do
    // not span the object.
    KUVMathPoint placedMin = placement * localMin;
    KUVMathPoint placedMax = placedMin;
    for (int corner = 0; corner < 8; ++corner) {
      const KUVMathPoint local((corner & 4) ? localMax.x : localMin.x,
                               (corner & 2) ? localMax.y : localMin.y,
                               (corner & 1) ? localMax.z : localMin.z);
      ZUNNavIndexV2QueryServices::EnlargeBox(placedMin, placedMax, placement * local);
    }
    boxMin = placedMin;
    boxMax = placedMax;
    return result;
  });
}

HRESULT ZUNNavIndexV2QueryServices::GetBoundingBoxAndCount(const KUVPLMID& root,
                                                           KUVMathPoint& boxMin,
                                                           KUVMathPoint& boxMax, int /*count*/) {
  return zun_navindex::GuardedResult([&]() -> HRESULT {
    zun_navindex::BoundingBoxAnswer answer(root);
    if (!answer.IsParsed()) return answer.FailureCode(E_FAIL);
    return ZUNNavIndexV2PathBox::InRootCoordinates(answer.parser(), root, boxMin, boxMax);
  });
}

void ZUNNavIndexV2QueryServices::EnlargeBox(KUVMathPoint& boxMin, KUVMathPoint& boxMax,
                                            const KUVMathPoint& corner1,
                                            const KUVMathPoint& corner2) {
  zun_navindex::GuardedAction([&] {
    for (int corner = 0; corner < 8; ++corner) {
      EnlargeBox(
          boxMin, boxMax,
          KUVMathPoint((corner & 4) ? corner2.x : corner1.x, (corner & 2) ? corner2.y : corner1.y,
                       (corner & 1) ? corner2.z : corner1.z));
    }
  });
}

void ZUNNavIndexV2QueryServices::EnlargeBox(KUVMathPoint& boxMin, KUVMathPoint& boxMax,
                                            const KUVMathPoint& point) {
  zun_navindex::GuardedAction([&] {
    // Strict comparisons: equal values are left alone and a NaN never replaces anything.
    if (boxMin.x > point.x) boxMin.x = point.x;
    if (boxMin.y > point.y) boxMin.y = point.y;
    if (boxMin.z > point.z) boxMin.z = point.z;
    if (point.x > boxMax.x) boxMax.x = point.x;
    if (point.y > boxMax.y) boxMax.y = point.y;
    if (point.z > boxMax.z) boxMax.z = point.z;
  });
}

void ZUNNavIndexV2QueryServices::SwapMinMax(KUVMathPoint& first, KUVMathPoint& second) {
  zun_navindex::GuardedAction([&] {
    if (first.x > second.x) std::swap(first.x, second.x);
    if (first.y > second.y) std::swap(first.y, second.y);
    if (first.z > second.z) std::swap(first.z, second.z);
  });
}
