// The readings of one element of "results" (a hit or an instance path) and of one collected path.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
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
#include "reading/ZUNNavIndexV2ReadingRules.h"
#include "reading/ZUNNavIndexV2RecordTable.h"
#include "reading/ZUNNavIndexV2ResultMembers.h"

namespace {

using zun_navindex::Corner;
using zun_navindex::IsPath;
using zun_navindex::Matrix;
using zun_navindex::PathElement;
using zun_navindex::PathRecords;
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

// Frees the matrix copies of a path whose reading an exception cuts short: until they are given
// back after the processor's call they are the parser's. Told when they are given back, rather
// than asking for the exceptions under way, a call a path.
struct MatricesOfACutPath {
  KUVRawCollPV& matrices;
  bool givenBack = false;
  ~MatricesOfACutPath() {
    if (givenBack) return;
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

}  // namespace

HRESULT ZUNNavIndexV23DQueryParser::_Parse3DQueryResultElements(const KUVOmxView& result) {
  ResultMembers members;
  zun_navindex::ReadMembers(result, members);
  if (members.resourceId().empty()) {
    if (IsPath(members.path())) paths_.push_back(members.path().ToAny());
    return S_OK;
  }
  // The look-up below lands on a slot anywhere in the table: it starts loading while the hit's
  // texts are read.
  const std::uint64_t hash = zun_navindex::IdHash(members.resourceId());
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
  KUVPLMID id = MakeIdentifier(members, simple);
  KUVPLMID_Any made;
  ZUNNavIndexV23DParsedObject* record =
      objects_->Emplace(hash, KUVPLMID_Null, PhysicalIdOf(simple, members, made),
                        reading == Matrix::Read ? &matrix : nullptr, timeStamp, KUVUnicodeString(),
                        KUVUnicodeString(), nullptr, nullptr);
  // Taken over rather than copied: a copy counts the identifier's owners up, and down again when
  // this one goes, two atomic changes a hit.
  record->id_ = std::move(id);
  record->url_ = objects_->KeepText(url);
  record->type_ = zun_navindex::kRepresentationType;
  return S_OK;
}

HRESULT ZUNNavIndexV23DQueryParser::_ParseResultElements(const KUVOmxView& result) {
  ResultMembers members;
  zun_navindex::ReadMembers(result, members);
  if (members.resourceId().empty()) {
    if (!IsPath(members.path())) return S_OK;
    const KUVOmxAny path = members.path().ToAny();
    paths_.push_back(path);
    const KUVOmxView matchingLengths = members.matchingLengths();
    if (!matchingLengths.IsArray()) return S_OK;
    const bool within =
        zun_navindex::ForEachMatchingLength(matchingLengths, members.path().Size(), [&](int kept) {
          readingBytes_ +=
              zun_navindex::kBytesPerCutPath + kept * zun_navindex::kBytesPerCutElement;
          if (!KUVOmxIOUtils::WithinAnswerBudget(answerBytes_, readingBytes_)) return false;
          KUVOmxAny cut = KUVOmxAny::EmptyArray();
          cut.Resize(kept);
          for (int element = 1; element <= kept; ++element) cut.Set(element, path[element]);
          paths_.push_back(cut);
          return true;
        });
    return within ? S_OK : E_OUTOFMEMORY;
  }

  // As for the 3D reading: the slot starts loading while the hit is read.
  const std::uint64_t hash = zun_navindex::IdHash(members.resourceId());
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
  KUVPLMID id = MakeIdentifier(members, simple);
  KUVPLMID_Any made;
  int timeStamp = 0;
  ZUNNavIndexV23DParsedObject* record =
      objects_->Emplace(hash, KUVPLMID_Null, PhysicalIdOf(simple, members, made),
                        reading == Matrix::Read ? &matrix : nullptr, timeStamp, KUVUnicodeString(),
                        KUVUnicodeString(), nullptr, nullptr);
  record->id_ = std::move(id);
  record->type_ = zun_navindex::kRepresentationType;
  // Half a box is no box.
  if (minCorner && maxCorner) record->HoldBox(*minCorner, *maxCorner);
  return S_OK;
}

HRESULT ZUNNavIndexV23DQueryParser::_ParsePaths(const KUVOmxAny& path,
                                                const ShortPathElements& ahead) {
  using Record = ZUNNavIndexV23DParsedObject;
  // A record's part of the arguments, as GetParsedObjectInfo would give it, read in place. The
  // arguments of the last path are emptied; their buffers serve this one.
  struct Walk {
    using Hit = Record;
    ZUNNavIndexV23DQueryParser& parser;
    const KUVOmxAny& path;
    // Where a long path's element is read to, outside the walk, so that the walk itself is never
    // seen outside this function and its members stay in registers.
    KUVOmxAny& element;

    void Begin(int size) {
      parser.pathIds_.RemoveAll();
      parser.pathMatrices_.RemoveAll();
      parser.pathMinCorners_.RemoveAll();
      parser.pathMaxCorners_.RemoveAll();
      parser.pathIds_.Reserve(size);
      parser.pathMatrices_.Reserve(size);
      parser.pathMinCorners_.Reserve(size);
      parser.pathMaxCorners_.Reserve(size);
    }
    std::string_view IdAt(int position) { return zun_navindex::PathIdAt(path, position, element); }
    const Record* Find(const PathElement& found) const noexcept {
      return parser.objects_->Find(found.id(), found.hash);
    }
    static bool HasMatrix(const Record& found) noexcept { return found.matrix_ != nullptr; }
    static bool HasBox(const Record& found) noexcept {
      return found.minCorner_ && found.maxCorner_;
    }
    static bool HasUrl(const Record& found) noexcept { return !found.url_.empty(); }
    static bool HasType(const Record& found) noexcept { return !found.type_.empty(); }
    static int TimeStamp(const Record& found) noexcept { return found.timeStamp_; }
    static const KUVMathPoint& MinCorner(const Record& found) noexcept { return *found.minCorner_; }
    static const KUVMathPoint& MaxCorner(const Record& found) noexcept { return *found.maxCorner_; }
    void TakeId(const Record& found) { parser.pathIds_.Append(found.id_); }
    void TakeMatrix(const Record& found) {
      std::unique_ptr<KUVMathTransformation> copy = CopyOf(*found.matrix_, parser.spareMatrices_);
      parser.pathMatrices_.Append(copy.get());
      static_cast<void>(
          copy.release());  // the list owns it now; the parser deletes it after the call
    }
    // The last giver's text is copied once the path is read: its load starts now.
    static void UrlChosen(const Record& found) noexcept {
      zun_navindex::Prefetch(found.url_.data());
    }
    // Copied from where they are (a temporary origin is built in two halves and read back whole,
    // which the processor cannot forward from its stores).
    void TakeCorners(const KUVMathPoint& minCorner, const KUVMathPoint& maxCorner) {
      parser.pathMinCorners_.Append(minCorner);
      parser.pathMaxCorners_.Append(maxCorner);
    }
  };

  MatricesOfACutPath cut{pathMatrices_};
  KUVOmxAny element;
  Walk walk{*this, path, element};
  const zun_navindex::PathWalk<Record> read = zun_navindex::WalkPath(path.Size(), ahead, walk);
  if (read.records == PathRecords::Empty) return E_FAIL;

  // Handed to the processor, which may keep some of the matrices; a path through one record twice
  // goes nowhere.
  HRESULT result = S_OK;
  int matrixCount = pathMatrices_.Size();
  if (zun_navindex::GoesSomewhere(read.records)) {
    // Assignments keep the texts' buffers for the next path.
    pathUrl_.Assign(read.urlFrom ? read.urlFrom->url_ : std::string_view());
    pathType_.Assign(read.typeFrom ? read.typeFrom->type_ : std::string_view());
    result = read.records == PathRecords::Found ? S_OK : E_FAIL;
    int timeStamp = read.timeStamp;
    if (processor_) {
      result = processor_->ProcessPath(pathIds_, pathMatrices_, matrixCount, pathUrl_, timeStamp,
                                       pathType_, pathMinCorners_, pathMaxCorners_);
    }
  }
  cut.givenBack = true;
  GiveBackMatrices(pathMatrices_, matrixCount, spareMatrices_);
  return result;
}
