// The readings of one element of "results" (a hit or an instance path) and of one collected path.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "KUVOmxJsonView.h"
#include "ZUNNavIndexV23DQueryParser.h"
#include "ZUNNavIndexV2MatrixText.h"
#include "ZUNNavIndexV2RecordTable.h"

namespace {

// The members of a result that the readings use: views into the parsed answer, which the result
// keeps alive (the readings walk parsed answers). A member of another JSON kind reads as absent;
// of repeated keys, the first that is not absent counts. Made for every result: only what tells
// a member absent is cleared (a few stores, where clearing the whole of it made the compiler use
// a string instruction slow to start).
class ResultMembers {
public:
  enum Text : std::uint8_t {
    kResourceId, kType, kMajorId, kLogicalId, kMatrixText, kThumbnail, kThumbnailUrl,
    kThumbnailStamp, kFallbackUrl, kFallbackStamp, kTextCount
  };
  enum Value : std::uint8_t { kPath, kBoundingBox, kMatchingLengths, kValueCount };

  ResultMembers() noexcept = default;
  ResultMembers(const ResultMembers&) = delete;
  ResultMembers& operator=(const ResultMembers&) = delete;

  std::string_view resourceId() const noexcept { return Get(kResourceId); }
  std::string_view type() const noexcept { return Get(kType); }
  std::string_view majorId() const noexcept { return Get(kMajorId); }
  std::string_view logicalId() const noexcept { return Get(kLogicalId); }
  std::string_view matrixText() const noexcept { return Get(kMatrixText); }
  std::string_view thumbnail() const noexcept { return Get(kThumbnail); }
  std::string_view thumbnailUrl() const noexcept { return Get(kThumbnailUrl); }
  std::string_view thumbnailStamp() const noexcept { return Get(kThumbnailStamp); }
  std::string_view fallbackUrl() const noexcept { return Get(kFallbackUrl); }
  std::string_view fallbackStamp() const noexcept { return Get(kFallbackStamp); }
  KUVOmxView path() const noexcept { return Get(kPath); }
  KUVOmxView boundingBox() const noexcept { return Get(kBoundingBox); }
  KUVOmxView matchingLengths() const noexcept { return Get(kMatchingLengths); }

  // The empty text is absent (a string value is never longer than the 4 GiB answer).
  void SetText(Text text, std::string_view value) noexcept {
    if (lengths_[text] != 0 || value.empty()) return;
    bytes_[text] = value.data();
    lengths_[text] = static_cast<std::uint32_t>(value.size());
  }
  void SetValue(Value kind, const KUVOmxView& value) noexcept {
    const std::uint32_t bit = 1u << kind;
    if ((present_ & bit) != 0 || value.IsNull()) return;
    values_[kind].view = value;
    present_ |= bit;
  }

private:
  std::string_view Get(Text text) const noexcept {
    if (lengths_[text] == 0) return {};
    return {bytes_[text], lengths_[text]};
  }
  KUVOmxView Get(Value kind) const noexcept {
    return (present_ & (1u << kind)) != 0 ? values_[kind].view : KUVOmxView();
  }

  // Written before it is read: not cleared.
  union Slot {
    Slot() noexcept {}  // NOLINT(modernize-use-equals-default): leaves the view unwritten
    KUVOmxView view;
  };
  std::array<std::uint32_t, kTextCount> lengths_{};
  std::uint32_t present_ = 0;
  std::array<const char*, kTextCount> bytes_;
  std::array<Slot, kValueCount> values_;
};

// A key whose length is already known to be the literal's: compared in a few loads, inline.
template <std::size_t N>
bool Is(std::string_view name, const char (&literal)[N]) noexcept {
  return std::memcmp(name.data(), literal, N - 1) == 0;
}

// One pass over the members instead of a look-up per key. Keys are told apart by their length
// first: most are then settled by one comparison.
void ReadMembers(const KUVOmxJsonObject& result, ResultMembers& members) {
  using M = ResultMembers;
  const KUVOmxView object(result.AsKUVOmxAny());
  object.ForEachMember([&members](std::string_view name, const KUVOmxView& value) {
    switch (name.size()) {
      case 4:
        if (Is(name, "Path")) members.SetValue(M::kPath, value);
        break;
      case 6:
        if (Is(name, "pqmvvs")) members.SetText(M::kFallbackUrl, value.StringView());
        else if (Is(name, "pqmwms")) members.SetText(M::kFallbackStamp, value.StringView());
        break;
      case 7:
        if (Is(name, "majorid")) members.SetText(M::kMajorId, value.StringView());
        break;
      case 8:
        if (Is(name, "3dthbvvs")) members.SetText(M::kThumbnailUrl, value.StringView());
        else if (Is(name, "3dthbwms")) members.SetText(M::kThumbnailStamp, value.StringView());
        break;
      case 9:
        if (Is(name, "matrixtxt")) members.SetText(M::kMatrixText, value.StringView());
        else if (Is(name, "rx4n:type")) members.SetText(M::kType, value.StringView());
        else if (Is(name, "logicalid")) members.SetText(M::kLogicalId, value.StringView());
        break;
      case 10:
        if (Is(name, "resourceid")) members.SetText(M::kResourceId, value.StringView());
        break;
      case 11:
        if (Is(name, "boundingbox")) members.SetValue(M::kBoundingBox, value);
        break;
      case 12:
        if (Is(name, "thumbnail_3d")) members.SetText(M::kThumbnail, value.StringView());
        break;
      case 16:
        if (Is(name, "matching_lengths")) members.SetValue(M::kMatchingLengths, value);
        break;
      default: break;
    }
  });
}

// A path is a non-empty array of physical ids; anything else is no path.
bool IsPath(const KUVOmxView& path) {
  const int size = path.Size();
  if (!path.IsArray() || size == 0) return false;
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
  if (members.matrixText().empty()) {
    const KUVPLMTypeDescriptor descriptor(TypeHandle(members.type()));
    if (descriptor.IsKindOf(PLMType_CoreRelation) != S_OK) return Matrix::None;
    matrix = KUVMathTransformation();
    return Matrix::Read;
  }
  // Every coefficient is written when the reading succeeds; none is read otherwise.
  std::array<double, KUVMathTransformation::kCoefficientCount> coefficients;
  if (!zun_navindex::ReadMatrixText(members.matrixText(), coefficients)) return Matrix::Refused;
  matrix = KUVMathTransformation(coefficients);
  return Matrix::Read;
}

// The hit's identifier, which holds its ids in its own allocation (its one level is given in
// simple), or the null identifier when it cannot be generated.
KUVPLMID MakeIdentifier(const ResultMembers& members, KUVPLMID_Simple& simple) {
  static const unsigned char kLocationByte = 1;
  static const KUVPLMRepositoryName repository("PLM1");
  static const KUVPLMID_RepositoryLocation location(1, &kLocationByte);
  // What the type handle would give, without its intermediate texts: no type id for no name.
  const KUVPLMTypeId typeId =
      members.type().empty() ? KUVPLMTypeId() : KUVPLMTypeId(std::string(members.type()));
  KUVPLMID id;
  if (SUCCEEDED(KUVPLMID_Simple_Builder::GeneratePLMIDFromTexts(
          repository, location, typeId, members.resourceId(), members.majorId(),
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

// A time-stamp text that is not a decimal 32-bit number gives 0 (ConvertToNum sets it so).
int TimeStamp(std::string_view text) {
  int value = 0;
  if (!text.empty()) KUVUnicodeString(text).ConvertToNum(&value, "%d");
  return value;
}

// The three corner coordinates at positions 1 to 3 of an array, all numbers.
std::optional<KUVMathPoint> Corner(const KUVOmxView& box, std::string_view key) {
  const KUVOmxView corner = box.Find(key);
  if (!corner.IsArray()) return std::nullopt;
  double xyz[3];
  for (int position = 1; position <= 3; ++position) {
    if (FAILED(corner[position].GetDouble(xyz[position - 1]))) return std::nullopt;
  }
  return KUVMathPoint(xyz[0], xyz[1], xyz[2]);
}

}  // namespace

HRESULT ZUNNavIndexV23DQueryParser::_Parse3DQueryResultElements(const KUVOmxJsonObject& result) {
  ResultMembers members;
  ReadMembers(result, members);
  if (members.resourceId().empty()) {
    if (IsPath(members.path())) paths_.Append(members.path().ToAny());
    return S_OK;
  }
  // The look-up below lands on a slot anywhere in the table: it starts loading while the hit's
  // texts are read.
  const std::uint64_t hash = zun_navindex::RecordTable::Hash(members.resourceId());
  objects_->PrefetchSlot(hash);

  std::string_view url;
  std::string_view stamp;
  if (cloud_ && !members.thumbnail().empty()) {
    url = members.thumbnail();
  } else if (!members.thumbnailUrl().empty() && !members.thumbnailStamp().empty()) {
    url = members.thumbnailUrl();
    stamp = members.thumbnailStamp();
  } else {
    url = members.fallbackUrl();
    stamp = members.fallbackStamp();
  }
  int timeStamp = TimeStamp(stamp);

  KUVMathTransformation matrix;
  const Matrix reading = ReadMatrix(members, matrix);
  if (reading == Matrix::Refused) return E_FAIL;

  // The first hit of a physical id stays: a later one is not even built.
  if (objects_->Find(members.resourceId(), hash)) return S_OK;
  KUVPLMID_Simple simple;
  const KUVPLMID id = MakeIdentifier(members, simple);
  KUVPLMID_Any made;
  objects_->Emplace(hash, id, PhysicalIdOf(simple, members, made),
                    reading == Matrix::Read ? &matrix : nullptr, timeStamp, KUVUnicodeString(url),
                    "pqm", nullptr, nullptr);
  return S_OK;
}

HRESULT ZUNNavIndexV23DQueryParser::_ParseResultElements(const KUVOmxJsonObject& result) {
  ResultMembers members;
  ReadMembers(result, members);
  if (members.resourceId().empty()) {
    if (!IsPath(members.path())) return S_OK;
    const KUVOmxAny path = members.path().ToAny();
    paths_.Append(path);
    const KUVOmxView matchingLengths = members.matchingLengths();
    if (!matchingLengths.IsArray()) return S_OK;
    const int lengths = matchingLengths.Size();
    const int pathLength = members.path().Size();
    for (int position = 1; position <= lengths; ++position) {
      std::int64_t length = 0;
      if (FAILED(matchingLengths[position].GetInteger(length)) || length < 0) continue;
      // A length beyond the path is cut to the path: a few bytes of answer must not make the
      // parser build paths of billions of elements.
      const int kept = length < pathLength ? static_cast<int>(length) : pathLength;
      KUVOmxAny cut = KUVOmxAny::EmptyArray();
      cut.Resize(kept);
      for (int element = 1; element <= kept; ++element) cut.Set(element, path[element]);
      paths_.Append(cut);
    }
    return S_OK;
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
      timeStamp, KUVUnicodeString(), "pqm", nullptr, nullptr);
  // Half a box is no box.
  if (minCorner && maxCorner) record->HoldBox(*minCorner, *maxCorner);
  return S_OK;
}

HRESULT ZUNNavIndexV23DQueryParser::_ParsePaths(const KUVOmxAny& path) {
  const int size = path.Size();
  if (size == 0) return E_FAIL;

  HRESULT result = E_FAIL;
  KUVListValKUVPLMID& ids = pathIds_;
  KUVRawCollPV& matrices = pathMatrices_;
  KUVListValKUVMathPoint& minCorners = pathMinCorners_;
  KUVListValKUVMathPoint& maxCorners = pathMaxCorners_;
  ids.RemoveAll();
  matrices.RemoveAll();
  minCorners.RemoveAll();
  maxCorners.RemoveAll();
  ids.Reserve(size);
  matrices.Reserve(size);
  minCorners.Reserve(size);
  maxCorners.Reserve(size);
  // The entries 1 to count are the parser's again after the callback (never more than the list
  // holds): they are kept for the next paths rather than freed and allocated again.
  auto giveBackMatrices = [this, &matrices](int count) {
    const int last = count < matrices.Size() ? count : matrices.Size();
    for (int position = 1; position <= last; ++position) {
      std::unique_ptr<KUVMathTransformation> matrix(
          static_cast<KUVMathTransformation*>(matrices[position]));
      spareMatrices_.push_back(std::move(matrix));
    }
    matrices.RemoveAll();
  };
  auto copyOf = [this](const KUVMathTransformation& matrix) {
    if (spareMatrices_.empty()) return std::make_unique<KUVMathTransformation>(matrix);
    std::unique_ptr<KUVMathTransformation> copy = std::move(spareMatrices_.back());
    spareMatrices_.pop_back();
    *copy = matrix;
    return copy;
  };

  // Paths are short: a scan (hashes first) finds repeats fastest; a long one gets a set, so that
  // a hostile answer cannot make this quadratic.
  constexpr int kScanLimit = 16;
  struct Seen {
    std::uint64_t hash;
    std::string_view id;
  };
  std::array<Seen, kScanLimit> seen;
  int seenCount = 0;
  std::unordered_set<std::string_view> seenSet;
  // Views into the answer, which path keeps alive. A path cut to a matching length is an array
  // the parser built of the answer's strings: read through the value, its texts stay in the
  // answer all the same.
  const KUVOmxView elements(path);
  KUVOmxAny element;
  auto idAt = [&](int position) {
    if (elements.IsArray()) return elements[position].StringView();
    path.GetElement(position, element);
    return element.StringView();
  };
  // A short path's ids and hashes, read ahead so that the look-ups can be prefetched.
  std::array<Seen, kScanLimit> ahead;
  if (size <= kScanLimit) {
    for (int position = 1; position <= size; ++position) {
      Seen& id = ahead[static_cast<std::size_t>(position - 1)];
      id.id = idAt(position);
      id.hash = zun_navindex::RecordTable::Hash(id.id);
      objects_->PrefetchSlot(id.hash);
    }
    for (int position = 1; position <= size; ++position) {
      objects_->PrefetchRecord(ahead[static_cast<std::size_t>(position - 1)].hash);
    }
  }
  // Each element overrides what the ones before it gave; only the last giver's value counts.
  const ZUNNavIndexV23DParsedObject* urlFrom = nullptr;
  const ZUNNavIndexV23DParsedObject* typeFrom = nullptr;
  int timeStamp = 0;
  for (int position = 1; position <= size; ++position) {
    std::string_view physicalId;
    std::uint64_t hash = 0;
    if (size <= kScanLimit) {
      physicalId = ahead[static_cast<std::size_t>(position - 1)].id;
      hash = ahead[static_cast<std::size_t>(position - 1)].hash;
    } else {
      physicalId = idAt(position);
      hash = zun_navindex::RecordTable::Hash(physicalId);
    }
    bool repeated = false;
    if (size <= kScanLimit) {
      for (int at = 0; at < seenCount && !repeated; ++at) {
        const Seen& before = seen[static_cast<std::size_t>(at)];
        repeated = before.hash == hash && before.id == physicalId;
      }
      seen[static_cast<std::size_t>(seenCount++)] = {hash, physicalId};
    } else {
      repeated = !seenSet.insert(physicalId).second;
    }
    if (repeated) {
      giveBackMatrices(matrices.Size());
      return S_OK;
    }

    const ZUNNavIndexV23DParsedObject* found = objects_->Find(physicalId, hash);
    if (!found) continue;
    // As GetParsedObjectInfo would give it, read in place.
    result = S_OK;
    ids.Append(found->id_);
    if (found->matrix_) {
      std::unique_ptr<KUVMathTransformation> copy = copyOf(*found->matrix_);
      matrices.Append(copy.get());
      copy.release();
    }
    if (!found->url_.IsEmpty()) {
      urlFrom = found;
      // The last giver's text is copied once the path is read: its load starts now.
      __builtin_prefetch(found->url_.view().data());
    }
    if (found->timeStamp_ != 0) timeStamp = found->timeStamp_;
    if (!found->type_.IsEmpty()) typeFrom = found;
    // Copied from where they are (a temporary origin is built in two halves and read back whole,
    // which the processor cannot forward from its stores).
    static const KUVMathPoint kOrigin;
    const bool box = found->minCorner_ && found->maxCorner_;
    minCorners.Append(box ? *found->minCorner_ : kOrigin);
    maxCorners.Append(box ? *found->maxCorner_ : kOrigin);
  }
  // Copy assignments keep the texts' buffers for the next path.
  static const KUVUnicodeString kNoText;
  pathUrl_ = urlFrom ? urlFrom->url_ : kNoText;
  pathType_ = typeFrom ? typeFrom->type_ : kNoText;

  int matrixCount = matrices.Size();
  if (processor_) {
    result = processor_->ProcessPath(ids, matrices, matrixCount, pathUrl_, timeStamp, pathType_,
                                     minCorners, maxCorners);
  }
  giveBackMatrices(matrixCount);
  return result;
}
