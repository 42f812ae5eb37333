#pragma once
// What both readings of an answer (the classic parser and the view reading) take from one element
// of "results": its members, in one walk, and the rules that turn them into a hit (the matrix, the
// representation, the time stamp, the box), so that the two read every answer alike.
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include "navindex/KUVMath.h"
#include "navindex/KUVOmxJsonView.h"
#include "navindex/KUVPLMID.h"
#include "navindex/KUVText.h"
#include "reading/ZUNNavIndexV2MatrixText.h"

namespace zun_navindex {

// The members of a result that the readings use: views into the parsed answer, which the result
// keeps alive (the readings walk parsed answers). A member of another JSON kind reads as absent;
// of repeated keys, the first that is not absent counts. Made for every result: only what tells
// a member absent is cleared (a few stores, where clearing the whole of it made the compiler use
// a string instruction slow to start).
class ResultMembers {
public:
  enum Text : std::uint8_t {
    kResourceId,
    kType,
    kMajorId,
    kLogicalId,
    kMatrixText,
    kThumbnail,
    kThumbnailUrl,
    kThumbnailStamp,
    kFallbackUrl,
    kFallbackStamp,
    kTextCount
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
inline bool Is(std::string_view name, const char (&literal)[N]) noexcept {
  return std::memcmp(name.data(), literal, N - 1) == 0;
}

// One member of a result. Keys are told apart by their length first: most are then settled by
// one comparison. Inlined into the walk over the members: as a call of its own for each member
// it cost about 10 instructions a member more.
[[gnu::always_inline]] inline void ReadMember(std::string_view name, const KUVOmxView& value,
                                              ResultMembers& members) {
  using M = ResultMembers;
  switch (name.size()) {
    case 4:
      if (Is(name, "Path")) members.SetValue(M::kPath, value);
      break;
    case 6:
      if (Is(name, "pqmvvs"))
        members.SetText(M::kFallbackUrl, value.StringView());
      else if (Is(name, "pqmwms"))
        members.SetText(M::kFallbackStamp, value.StringView());
      break;
    case 7:
      if (Is(name, "majorid")) members.SetText(M::kMajorId, value.StringView());
      break;
    case 8:
      if (Is(name, "3dthbvvs"))
        members.SetText(M::kThumbnailUrl, value.StringView());
      else if (Is(name, "3dthbwms"))
        members.SetText(M::kThumbnailStamp, value.StringView());
      break;
    case 9:
      if (Is(name, "matrixtxt"))
        members.SetText(M::kMatrixText, value.StringView());
      else if (Is(name, "rx4n:type"))
        members.SetText(M::kType, value.StringView());
      else if (Is(name, "logicalid"))
        members.SetText(M::kLogicalId, value.StringView());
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
    default:
      break;
  }
}

// One pass over the members instead of a look-up per key.
inline void ReadMembers(const KUVOmxView& object, ResultMembers& members) {
  object.ForEachMember([&members](std::string_view name, const KUVOmxView& value) {
    ReadMember(name, value, members);
  });
}

// The representation type of every hit.
inline constexpr std::string_view kRepresentationType = "pqm";

// A path is a non-empty array of physical ids; anything else is no path.
inline bool IsPath(const KUVOmxView& path) {
  if (!path.IsArray() || path.Size() == 0) return false;
  bool strings = true;
  path.ForEachElement([&strings](const KUVOmxView& element) {
    strings = element.IsString();
    return strings;
  });
  return strings;
}

inline KUVPLMTypeH TypeHandle(std::string_view typeName) {
  return KUVPLMTypeH(KUVUnicodeString(typeName), KUVPLMRepositoryName_Null);
}

enum class Matrix : std::uint8_t { Read, None, Refused };

// A hit without matrix text is placed by the identity when it is a relation (an instance) and
// has no matrix otherwise; a text that does not hold twelve numbers refuses the hit. Every
// coefficient is written when the reading gives Read, none otherwise.
inline Matrix ReadMatrix(
    const ResultMembers& members,
    std::array<double, KUVMathTransformation::kCoefficientCount>& coefficients) {
  if (members.matrixText().empty()) {
    const KUVPLMTypeDescriptor descriptor(TypeHandle(members.type()));
    if (descriptor.IsKindOf(PLMType_CoreRelation) != S_OK) return Matrix::None;
    coefficients = KUVMathTransformation().Coefficients();
    return Matrix::Read;
  }
  return ReadMatrixText(members.matrixText(), coefficients) ? Matrix::Read : Matrix::Refused;
}

// The representation of a 3D hit: in the cloud its "thumbnail_3d" when it has one, else the
// thumbnail's address and stamp when it has both, else the fallback's.
struct Representation {
  std::string_view url;
  std::string_view stamp;
};
inline Representation RepresentationOf(const ResultMembers& members, bool cloud) noexcept {
  if (cloud && !members.thumbnail().empty()) return {members.thumbnail(), {}};
  if (!members.thumbnailUrl().empty() && !members.thumbnailStamp().empty())
    return {members.thumbnailUrl(), members.thumbnailStamp()};
  return {members.fallbackUrl(), members.fallbackStamp()};
}

// A time-stamp text that is not a decimal 32-bit number gives 0, as KUVUnicodeString::ConvertToNum
// reads it: an optional '+' or '-', then only digits (leading zeros allowed), within int. Read
// here in place: the text copied into a string and handed to from_chars cost 170 instructions a
// hit.
inline int TimeStamp(std::string_view text) noexcept {
  const char* p = text.data();
  const char* const end = p + text.size();
  if (p == end) return 0;
  const bool negative = *p == '-';
  if (*p == '+' || negative) ++p;
  if (p == end) return 0;
  // The magnitude int can hold: one more below zero.
  const std::uint64_t limit = negative ? std::uint64_t{1} << 31 : (std::uint64_t{1} << 31) - 1;
  std::uint64_t magnitude = 0;
  for (; p != end; ++p) {
    const unsigned digit = static_cast<unsigned char>(*p) - unsigned{'0'};
    if (digit > 9) return 0;
    magnitude = magnitude * 10 + digit;
    if (magnitude > limit) return 0;
  }
  return static_cast<int>(negative ? -static_cast<std::int64_t>(magnitude)
                                   : static_cast<std::int64_t>(magnitude));
}

// The three corner coordinates at positions 1 to 3 of an array, all numbers.
inline std::optional<KUVMathPoint> Corner(const KUVOmxView& box, std::string_view key) {
  const KUVOmxView corner = box.Find(key);
  if (!corner.IsArray()) return std::nullopt;
  double xyz[3];
  std::size_t read = 0;
  corner.ForEachElement([&xyz, &read](const KUVOmxView& coordinate) {
    if (FAILED(coordinate.GetDouble(xyz[read]))) return false;
    return ++read < 3;
  });
  if (read < 3) return std::nullopt;
  return KUVMathPoint(xyz[0], xyz[1], xyz[2]);
}

}  // namespace zun_navindex
