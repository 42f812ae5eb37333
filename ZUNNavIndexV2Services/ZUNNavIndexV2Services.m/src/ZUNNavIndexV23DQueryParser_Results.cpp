// The readings of one element of "results" (a hit or an instance path) and of one collected path.
#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "ZUNNavIndexV23DQueryParser.h"
#include "ZUNNavIndexV2MatrixText.h"
#include "ZUNNavIndexV2RecordTable.h"

namespace {

// The members of a result that the readings use. Texts are views into the parsed answer, which
// the result keeps alive; a member of another JSON kind reads as absent.
struct ResultMembers {
  std::string_view resourceId;
  std::string_view type;
  std::string_view majorId;
  std::string_view logicalId;
  std::string_view matrixText;
  std::string_view thumbnail;
  std::string_view thumbnailUrl;
  std::string_view thumbnailStamp;
  std::string_view fallbackUrl;
  std::string_view fallbackStamp;
  KUVOmxAny path;
  KUVOmxAny boundingBox;
  KUVOmxAny matchingLengths;
};

// One pass over the members instead of a look-up per key; the first of repeated keys counts.
ResultMembers ReadMembers(const KUVOmxJsonObject& result) {
  ResultMembers members;
  KUVOmxAny::MapIterator items = result.AsKUVOmxAny().MapItems();
  KUVOmxKeyString key;
  KUVOmxAny value;
  auto text = [&value](std::string_view& slot) {
    if (slot.empty()) slot = value.StringView();
  };
  auto any = [&value](KUVOmxAny& slot) {
    if (slot.IsNull()) slot = value;
  };
  while (SUCCEEDED(items.nextItem(key, value))) {
    const std::string_view name = key.view();
    if (name == "resourceid") text(members.resourceId);
    else if (name == "rx4n:type") text(members.type);
    else if (name == "majorid") text(members.majorId);
    else if (name == "logicalid") text(members.logicalId);
    else if (name == "matrixtxt") text(members.matrixText);
    else if (name == "thumbnail_3d") text(members.thumbnail);
    else if (name == "3dthbvvs") text(members.thumbnailUrl);
    else if (name == "3dthbwms") text(members.thumbnailStamp);
    else if (name == "pqmvvs") text(members.fallbackUrl);
    else if (name == "pqmwms") text(members.fallbackStamp);
    else if (name == "Path") any(members.path);
    else if (name == "boundingbox") any(members.boundingBox);
    else if (name == "matching_lengths") any(members.matchingLengths);
  }
  return members;
}

// A path is a non-empty array of physical ids; anything else is no path.
bool IsPath(const KUVOmxAny& path) {
  if (!path.IsArray() || path.Size() == 0) return false;
  const int size = path.Size();
  for (int position = 1; position <= size; ++position) {
    if (!path[position].IsString()) return false;
  }
  return true;
}

KUVPLMTypeH TypeHandle(std::string_view typeName) {
  return KUVPLMTypeH(KUVUnicodeString(typeName), KUVPLMRepositoryName_Null);
}

enum class Matrix { Read, None, Refused };

// A hit without matrix text is placed by the identity when it is a relation (an instance) and
// has no matrix otherwise; a text that does not hold twelve numbers refuses the hit.
Matrix ReadMatrix(const ResultMembers& members, KUVMathTransformation& matrix) {
  if (members.matrixText.empty()) {
    const KUVPLMTypeDescriptor descriptor(TypeHandle(members.type));
    if (descriptor.IsKindOf(PLMType_CoreRelation) != S_OK) return Matrix::None;
    matrix = KUVMathTransformation();
    return Matrix::Read;
  }
  std::array<double, KUVMathTransformation::kCoefficientCount> coefficients{};
  if (!zun_navindex::ReadMatrixText(members.matrixText, coefficients)) return Matrix::Refused;
  matrix = KUVMathTransformation(coefficients);
  return Matrix::Read;
}

// The hit's identifier, or the null identifier when it cannot be generated.
KUVPLMID MakeIdentifier(const ResultMembers& members, const KUVPLMID_Any& physicalId) {
  static const unsigned char kLocationByte = 1;
  static const KUVPLMRepositoryName repository("PLM1");
  static const KUVPLMID_RepositoryLocation location(1, &kLocationByte);
  KUVPLMTypeId typeId;
  TypeHandle(members.type).GetPLMTypeId(typeId);
  KUVPLMID_Simple simple;
  KUVPLMID id;
  if (SUCCEEDED(KUVPLMID_Simple_Builder::GeneratePLMID(repository, location, typeId, physicalId,
                                                       KUVPLMID_Any::OfText(members.majorId),
                                                       KUVPLMID_Any::OfText(members.logicalId), simple))) {
    id.Append(simple);
  }
  return id;
}

// A time-stamp text that is not a decimal 32-bit number gives 0 (ConvertToNum sets it so).
int TimeStamp(std::string_view text) {
  int value = 0;
  if (!text.empty()) KUVUnicodeString(text).ConvertToNum(&value, "%d");
  return value;
}

// The three corner coordinates at positions 1 to 3 of an array, all numbers.
std::optional<KUVMathPoint> Corner(const KUVOmxAny& box, const char* key) {
  KUVOmxAny corner;
  if (FAILED(box.MapGetValue(key, corner)) || !corner.IsArray()) return std::nullopt;
  double xyz[3];
  for (int position = 1; position <= 3; ++position) {
    if (FAILED(corner[position].GetDouble(xyz[position - 1]))) return std::nullopt;
  }
  return KUVMathPoint(xyz[0], xyz[1], xyz[2]);
}

}  // namespace

HRESULT ZUNNavIndexV23DQueryParser::_Parse3DQueryResultElements(const KUVOmxJsonObject& result) {
  const ResultMembers members = ReadMembers(result);
  if (members.resourceId.empty()) {
    if (IsPath(members.path)) paths_.Append(members.path);
    return S_OK;
  }

  std::string_view url;
  std::string_view stamp;
  if (cloud_ && !members.thumbnail.empty()) {
    url = members.thumbnail;
  } else if (!members.thumbnailUrl.empty() && !members.thumbnailStamp.empty()) {
    url = members.thumbnailUrl;
    stamp = members.thumbnailStamp;
  } else {
    url = members.fallbackUrl;
    stamp = members.fallbackStamp;
  }
  int timeStamp = TimeStamp(stamp);

  KUVMathTransformation matrix;
  const Matrix reading = ReadMatrix(members, matrix);
  if (reading == Matrix::Refused) return E_FAIL;

  // The first hit of a physical id stays: a later one is not even built.
  if (objects_->Find(members.resourceId)) return S_OK;
  const KUVPLMID_Any physicalId = KUVPLMID_Any::OfText(members.resourceId);
  _Keep(new ZUNNavIndexV23DParsedObject(MakeIdentifier(members, physicalId), physicalId,
                                        reading == Matrix::Read ? &matrix : nullptr, timeStamp,
                                        KUVUnicodeString(url), "pqm", nullptr, nullptr));
  return S_OK;
}

HRESULT ZUNNavIndexV23DQueryParser::_ParseResultElements(const KUVOmxJsonObject& result) {
  const ResultMembers members = ReadMembers(result);
  if (members.resourceId.empty()) {
    if (!IsPath(members.path)) return S_OK;
    paths_.Append(members.path);
    if (!members.matchingLengths.IsArray()) return S_OK;
    const int lengths = members.matchingLengths.Size();
    const int pathLength = members.path.Size();
    for (int position = 1; position <= lengths; ++position) {
      std::int64_t length = 0;
      if (FAILED(members.matchingLengths[position].GetInteger(length)) || length < 0) continue;
      // A length beyond the path is cut to the path: a few bytes of answer must not make the
      // parser build paths of billions of elements.
      const int kept = length < pathLength ? static_cast<int>(length) : pathLength;
      KUVOmxAny cut = KUVOmxAny::EmptyArray();
      cut.Resize(kept);
      for (int element = 1; element <= kept; ++element) cut.Set(element, members.path[element]);
      paths_.Append(cut);
    }
    return S_OK;
  }

  std::unique_ptr<KUVMathPoint> minCorner;
  std::unique_ptr<KUVMathPoint> maxCorner;
  if (members.boundingBox.IsMap()) {
    const std::optional<KUVMathPoint> max = Corner(members.boundingBox, "max");
    const std::optional<KUVMathPoint> min = Corner(members.boundingBox, "min");
    // Half a box is no box.
    if (max && min) {
      maxCorner = std::make_unique<KUVMathPoint>(*max);
      minCorner = std::make_unique<KUVMathPoint>(*min);
    }
  }

  KUVMathTransformation matrix;
  const Matrix reading = ReadMatrix(members, matrix);
  if (reading == Matrix::Refused) return E_FAIL;

  if (objects_->Find(members.resourceId)) return S_OK;
  const KUVPLMID_Any physicalId = KUVPLMID_Any::OfText(members.resourceId);
  int timeStamp = 0;
  auto* object = new ZUNNavIndexV23DParsedObject(
      MakeIdentifier(members, physicalId), physicalId, reading == Matrix::Read ? &matrix : nullptr,
      timeStamp, KUVUnicodeString(), "pqm", minCorner.get(), maxCorner.get());
  minCorner.release();
  maxCorner.release();
  _Keep(object);
  return S_OK;
}

HRESULT ZUNNavIndexV23DQueryParser::_ParsePaths(const KUVOmxAny& path) {
  const int size = path.Size();
  if (size == 0) return E_FAIL;

  HRESULT result = E_FAIL;
  KUVListValKUVPLMID ids;
  KUVRawCollPV matrices;
  KUVUnicodeString url;
  KUVUnicodeString type;
  int timeStamp = 0;
  KUVListValKUVMathPoint minCorners;
  KUVListValKUVMathPoint maxCorners;
  ids.Reserve(size);
  matrices.Reserve(size);
  minCorners.Reserve(size);
  maxCorners.Reserve(size);
  auto deleteMatrices = [&matrices](int count) {
    const int last = count < matrices.Size() ? count : matrices.Size();
    for (int position = 1; position <= last; ++position) {
      delete static_cast<KUVMathTransformation*>(matrices[position]);
    }
  };

  // Paths are short: a scan finds repeats fastest; a long one gets a set, so that a hostile
  // answer cannot make this quadratic.
  constexpr int kScanLimit = 16;
  std::vector<std::string_view> seen;
  std::unordered_set<std::string_view> seenSet;
  seen.reserve(static_cast<std::size_t>(size < kScanLimit ? size : kScanLimit));
  for (int position = 1; position <= size; ++position) {
    // A view into the answer, which path keeps alive.
    const std::string_view physicalId = path[position].StringView();
    const bool repeated =
        size <= kScanLimit ? std::find(seen.begin(), seen.end(), physicalId) != seen.end()
                           : !seenSet.insert(physicalId).second;
    if (repeated) {
      deleteMatrices(matrices.Size());
      return S_OK;
    }
    if (size <= kScanLimit) seen.push_back(physicalId);

    const ZUNNavIndexV23DParsedObject* found = objects_->Find(physicalId);
    if (!found) continue;
    KUVPLMID id;
    KUVMathTransformation* matrix = nullptr;
    KUVMathPoint minCorner;
    KUVMathPoint maxCorner;
    int count = 0;
    result = found->GetParsedObjectInfo(id, matrix, url, timeStamp, type, minCorner,
                                                maxCorner, count);
    ids.Append(std::move(id));
    if (matrix) {
      auto copy = std::make_unique<KUVMathTransformation>(*matrix);
      matrices.Append(copy.get());
      copy.release();
    }
    minCorners.Append(minCorner);
    maxCorners.Append(maxCorner);
  }

  int matrixCount = matrices.Size();
  if (processor_) {
    result = processor_->ProcessPath(ids, matrices, matrixCount, url, timeStamp, type, minCorners,
                                     maxCorners);
  }
  deleteMatrices(matrixCount);
  if (matrixCount > 0) matrices.RemoveAll();
  return result;
}
