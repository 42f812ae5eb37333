// The readings of one element of "results" (a hit or an instance path) and of one collected path.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "navindex/KUVOmxIOUtils.h"
#include "navindex/KUVOmxJsonView.h"
#include "navindex/ZUNNavIndexV23DQueryParser.h"
#include "reading/ZUNNavIndexV23DQueryParserInternal.h"
#include "reading/ZUNNavIndexV2Intrinsics.h"
#include "reading/ZUNNavIndexV2MatrixText.h"
#include "reading/ZUNNavIndexV2PathLookAhead.h"
#include "reading/ZUNNavIndexV2RecordTable.h"
#include "reading/ZUNNavIndexV2ResultMembers.h"

namespace {

using zun_navindex::Corner;
using zun_navindex::IsPath;
using zun_navindex::Matrix;
using zun_navindex::PathElement;
using zun_navindex::ResultMembers;
using zun_navindex::ShortPathElements;
using zun_navindex::TimeStamp;

// The classic records hold the matrix as a transformation.
Matrix ReadMatrix(const ResultMembers& members, KUVMathTransformation& matrix) {
  std::array<double, KUVMathTransformation::kCoefficientCount> coefficients;
  const Matrix reading = zun_navindex::ReadMatrix(members, coefficients);
  if (reading == Matrix::Read) matrix = KUVMathTransformation(coefficients);
  return reading;
}

// One walk over the members of the result object.
void ReadMembers(const KUVOmxJsonObject& result, ResultMembers& members) {
  zun_navindex::ReadMembers(KUVOmxView(result.AsKUVOmxAny()), members);
}

// The hit's identifier, which holds its ids in its own allocation (its one level is given in
// simple), or the null identifier when it cannot be generated.
KUVPLMID MakeIdentifier(const ResultMembers& members, KUVPLMID_Simple& simple) {
  static const unsigned char kLocationByte = 1;
  static const KUVPLMRepositoryName repository("PLM1");
  static const KUVPLMID_RepositoryLocation location(1, &kLocationByte);
  // What the type handle would give, without its intermediate texts: no type id for no name.
  KUVPLMTypeId typeId =
      members.type().empty() ? KUVPLMTypeId() : KUVPLMTypeId(std::string(members.type()));
  KUVPLMID id;
  if (SUCCEEDED(KUVPLMID_Simple_Builder::GeneratePLMIDFromTexts(
          repository, location, std::move(typeId), members.resourceId(), members.majorId(),
          members.logicalId(), simple))) {
    id.Append(simple);
  }
  return id;
}

// The record's physical id: the identifier's own, read in place, when it has one; else one made of
// the text, kept in made.
const KUVPLMID_Any& PhysicalIdOf(const KUVPLMID_Simple& simple, const ResultMembers& members,
                                 KUVPLMID_Any& made) {
  if (!simple.IsNull()) return simple.GetPhysicalId();
  made = KUVPLMID_Any::OfText(members.resourceId());
  return made;
}

// The matrices the processor gave back, kept for the next paths' copies instead of freed.
using SpareMatrices = std::vector<std::unique_ptr<KUVMathTransformation>>;

// The entries 1 to count of a path's matrices are the parser's again after the callback (never
// more than the list holds): they go to the spares, and the list is emptied.
void GiveBackMatrices(KUVRawCollPV& matrices, int count, SpareMatrices& spare) {
  const int last = count < matrices.Size() ? count : matrices.Size();
  for (int position = 1; position <= last; ++position) {
    std::unique_ptr<KUVMathTransformation> matrix(
        static_cast<KUVMathTransformation*>(matrices[position]));
    try {
      spare.push_back(std::move(matrix));
    } catch (const std::bad_alloc&) {
      // Not kept for later: freed with matrix instead.
    }
  }
  matrices.RemoveAll();
}

// Frees the matrix copies of a path whose reading an exception cuts short: until the processor's
// call they are the parser's.
struct MatricesOfACutPath {
  KUVRawCollPV& matrices;
  const int exceptions = std::uncaught_exceptions();
  ~MatricesOfACutPath() {
    if (std::uncaught_exceptions() == exceptions) return;
    for (int position = 1; position <= matrices.Size(); ++position)
      delete static_cast<KUVMathTransformation*>(matrices[position]);
    matrices.RemoveAll();
  }
};

// A copy of matrix, in a spare one when there is one.
std::unique_ptr<KUVMathTransformation> CopyOf(const KUVMathTransformation& matrix,
                                              SpareMatrices& spare) {
  if (spare.empty()) return std::make_unique<KUVMathTransformation>(matrix);
  std::unique_ptr<KUVMathTransformation> copy = std::move(spare.back());
  spare.pop_back();
  *copy = matrix;
  return copy;
}

enum class PathRecords { None, Found, Repeated };

// Looks the size elements of a path up and gives each record found to append, in the path's
// order: None when no element has a record, Repeated (at the first repeat, after the records
// before it) when the path names an id twice. Inlined into the path reading, whatever the
// compiler would choose: as a function of its own it cost the reading 90 instructions a path.
template <class Append>
[[gnu::always_inline]] inline PathRecords CollectPathRecords(const KUVOmxAny& path, int size,
                                                             const ShortPathElements& ahead,
                                                             const zun_navindex::RecordTable& table,
                                                             Append&& append) {
  const bool shortPath = ahead.length == size;
  zun_navindex::RepeatFinder repeats(shortPath);
  PathRecords records = PathRecords::None;
  KUVOmxAny element;
  for (int position = 1; position <= size; ++position) {
    const PathElement found =
        shortPath ? ahead[position]
                  : PathElement::Of(zun_navindex::PathIdAt(path, position, element));
    if (repeats.Repeated(found)) return PathRecords::Repeated;
    const ZUNNavIndexV23DParsedObject* record = table.Find(found.id(), found.hash);
    if (!record) continue;
    records = PathRecords::Found;
    append(*record);
  }
  return records;
}

}  // namespace

HRESULT ZUNNavIndexV23DQueryParser::_Parse3DQueryResultElements(const KUVOmxJsonObject& result) {
  ResultMembers members;
  ReadMembers(result, members);
  if (members.resourceId().empty()) {
    if (IsPath(members.path())) paths_.push_back(members.path().ToAny());
    return S_OK;
  }
  // The look-up below lands on a slot anywhere in the table: it starts loading while the hit's
  // texts are read.
  const std::uint64_t hash = zun_navindex::RecordTable::Hash(members.resourceId());
  objects_->PrefetchSlot(hash);

  const zun_navindex::Representation representation =
      zun_navindex::RepresentationOf(members, cloud_ != 0);
  const std::string_view url = representation.url;
  int timeStamp = TimeStamp(representation.stamp);

  KUVMathTransformation matrix;
  const Matrix reading = ReadMatrix(members, matrix);
  if (reading == Matrix::Refused) return E_FAIL;

  // The first hit of a physical id stays: a later one is not even built.
  if (objects_->Find(members.resourceId(), hash)) return S_OK;
  KUVPLMID_Simple simple;
  const KUVPLMID id = MakeIdentifier(members, simple);
  KUVPLMID_Any made;
  ZUNNavIndexV23DParsedObject* record = objects_->Emplace(
      hash, id, PhysicalIdOf(simple, members, made), reading == Matrix::Read ? &matrix : nullptr,
      timeStamp, KUVUnicodeString(), KUVUnicodeString(), nullptr, nullptr);
  record->url_ = objects_->KeepText(url);
  record->type_ = zun_navindex::kRepresentationType;
  return S_OK;
}

HRESULT ZUNNavIndexV23DQueryParser::_ParseResultElements(const KUVOmxJsonObject& result) {
  ResultMembers members;
  ReadMembers(result, members);
  if (members.resourceId().empty()) {
    if (!IsPath(members.path())) return S_OK;
    const KUVOmxAny path = members.path().ToAny();
    paths_.push_back(path);
    const KUVOmxView matchingLengths = members.matchingLengths();
    if (!matchingLengths.IsArray()) return S_OK;
    const int pathLength = members.path().Size();
    HRESULT within = S_OK;
    matchingLengths.ForEachElement([&](const KUVOmxView& lengthView) {
      std::int64_t length = 0;
      if (FAILED(lengthView.GetInteger(length)) || length < 0) return true;
      // A length beyond the path is cut to the path: a few bytes of answer must not make the
      // parser build paths of billions of elements.
      const int kept = length < pathLength ? static_cast<int>(length) : pathLength;
      readingBytes_ += zun_navindex::kBytesPerCutPath + kept * zun_navindex::kBytesPerCutElement;
      if (!KUVOmxIOUtils::WithinAnswerBudget(answerBytes_, readingBytes_)) {
        within = E_OUTOFMEMORY;
        return false;
      }
      KUVOmxAny cut = KUVOmxAny::EmptyArray();
      cut.Resize(kept);
      for (int element = 1; element <= kept; ++element) cut.Set(element, path[element]);
      paths_.push_back(cut);
      return true;
    });
    return within;
  }

  // As for the 3D reading: the slot starts loading while the hit is read.
  const std::uint64_t hash = zun_navindex::RecordTable::Hash(members.resourceId());
  objects_->PrefetchSlot(hash);

  std::optional<KUVMathPoint> minCorner;
  std::optional<KUVMathPoint> maxCorner;
  if (members.boundingBox().IsMap()) {
    maxCorner = Corner(members.boundingBox(), "max");
    minCorner = Corner(members.boundingBox(), "min");
  }

  KUVMathTransformation matrix;
  const Matrix reading = ReadMatrix(members, matrix);
  if (reading == Matrix::Refused) return E_FAIL;

  if (objects_->Find(members.resourceId(), hash)) return S_OK;
  KUVPLMID_Simple simple;
  const KUVPLMID id = MakeIdentifier(members, simple);
  KUVPLMID_Any made;
  int timeStamp = 0;
  ZUNNavIndexV23DParsedObject* record = objects_->Emplace(
      hash, id, PhysicalIdOf(simple, members, made), reading == Matrix::Read ? &matrix : nullptr,
      timeStamp, KUVUnicodeString(), KUVUnicodeString(), nullptr, nullptr);
  record->type_ = zun_navindex::kRepresentationType;
  // Half a box is no box.
  if (minCorner && maxCorner) record->HoldBox(*minCorner, *maxCorner);
  return S_OK;
}

HRESULT ZUNNavIndexV23DQueryParser::_ParsePaths(const KUVOmxAny& path,
                                                const ShortPathElements& ahead) {
  const int size = path.Size();
  if (size == 0) return E_FAIL;
  // The arguments of the last path are emptied; their buffers serve this one.
  pathIds_.RemoveAll();
  pathMatrices_.RemoveAll();
  pathMinCorners_.RemoveAll();
  pathMaxCorners_.RemoveAll();
  pathIds_.Reserve(size);
  pathMatrices_.Reserve(size);
  pathMinCorners_.Reserve(size);
  pathMaxCorners_.Reserve(size);

  // Each element overrides what the ones before it gave; only the last giver's value counts.
  const ZUNNavIndexV23DParsedObject* urlFrom = nullptr;
  const ZUNNavIndexV23DParsedObject* typeFrom = nullptr;
  int timeStamp = 0;
  // A record's part of the arguments, as GetParsedObjectInfo would give it, read in place.
  auto appendRecord = [&](const ZUNNavIndexV23DParsedObject& found) {
    pathIds_.Append(found.id_);
    if (found.matrix_) {
      std::unique_ptr<KUVMathTransformation> copy = CopyOf(*found.matrix_, spareMatrices_);
      pathMatrices_.Append(copy.get());
      static_cast<void>(
          copy.release());  // the list owns it now; the parser deletes it after the call
    }
    if (!found.url_.empty()) {
      urlFrom = &found;
      // The last giver's text is copied once the path is read: its load starts now.
      zun_navindex::Prefetch(found.url_.data());
    }
    if (found.timeStamp_ != 0) timeStamp = found.timeStamp_;
    if (!found.type_.empty()) typeFrom = &found;
    // Copied from where they are (a temporary origin is built in two halves and read back whole,
    // which the processor cannot forward from its stores).
    static const KUVMathPoint kOrigin;
    const bool box = found.minCorner_ && found.maxCorner_;
    pathMinCorners_.Append(box ? *found.minCorner_ : kOrigin);
    pathMaxCorners_.Append(box ? *found.maxCorner_ : kOrigin);
  };
  const MatricesOfACutPath cut{pathMatrices_};
  const PathRecords records = CollectPathRecords(path, size, ahead, *objects_, appendRecord);

  // Handed to the processor, which may keep some of the matrices; a path through one record twice
  // goes nowhere.
  HRESULT result = S_OK;
  int matrixCount = pathMatrices_.Size();
  if (records != PathRecords::Repeated) {
    // Assignments keep the texts' buffers for the next path.
    pathUrl_.Assign(urlFrom ? urlFrom->url_ : std::string_view());
    pathType_.Assign(typeFrom ? typeFrom->type_ : std::string_view());
    result = records == PathRecords::Found ? S_OK : E_FAIL;
    if (processor_) {
      result = processor_->ProcessPath(pathIds_, pathMatrices_, matrixCount, pathUrl_, timeStamp,
                                       pathType_, pathMinCorners_, pathMaxCorners_);
    }
  }
  GiveBackMatrices(pathMatrices_, matrixCount, spareMatrices_);
  return result;
}
