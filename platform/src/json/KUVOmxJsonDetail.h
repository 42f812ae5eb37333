#pragma once
// Inside of the JSON layer: the data of values built by the program (the parsed document is in
// KUVOmxJsonView.h, whose views read its tape inline).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "navindex/KUVOmxJson.h"
#include "navindex/KUVOmxJsonView.h"

namespace kuv_json_detail {

// Data of an array or a map built by the program (or copied from a document on a change).
struct Array {
  std::vector<KUVOmxAny> items;
};
struct Map {
  struct Member {
    std::string key;
    KUVOmxAny value;
  };
  std::vector<Member> members;
};

}  // namespace kuv_json_detail

namespace kuv_json_detail {

// KUVOmxJson::parse, calling textDone (when given) as soon as the parser no longer needs the
// text (before the document is built) or on the way out, so that the caller can let it go.
HRESULT Parse(const KUVOmxUTF8String& text, KUVOmxAny& value,
              const std::function<void()>& textDone);

}  // namespace kuv_json_detail

// The representation of KUVOmxAny, for the JSON layer's own files.
struct KUVOmxAnyAccess {
  // The value at a tape position of a document: scalars become inline values, strings and
  // containers views.
  static KUVOmxAny View(const std::shared_ptr<void>& document, std::uint32_t at);
  // target = container[position] (1..Size()); a target that already views the same document
  // is refilled without touching the document's shared count, which every reader would contend.
  static void AssignElement(KUVOmxAny& target, const KUVOmxAny& container, int position);
  // The same for the child at a tape position of the container's document.
  static void AssignAt(KUVOmxAny& target, const KUVOmxAny& container, std::uint32_t at);
  // AssignElement for a parsed container's element that is a map, found once; false (target
  // unchanged) for a position outside 1..Size() or an element of another kind.
  static bool AssignMapElement(KUVOmxAny& target, const KUVOmxAny& container, int position);
  static void SetKey(KUVOmxKeyString& key, std::string_view text) { key.key_.assign(text); }

  // The document and tape position of a parsed string, array or map; nullptr for other values.
  static const kuv_json_detail::Document* ParsedDocument(const KUVOmxAny& value) noexcept {
    return value.rep_ == KUVOmxAny::Rep::Parsed
               ? static_cast<const kuv_json_detail::Document*>(value.ref_.get())
               : nullptr;
  }
  static std::uint32_t ParsedIndex(const KUVOmxAny& value) noexcept { return value.node_; }

  // The data of an array or a map built by the program; nullptr when it has none (empty, or
  // parsed).
  static const kuv_json_detail::Array* OwnedArray(const KUVOmxAny& value) noexcept {
    return value.kind_ == KUVOmxAny::Kind::Array && value.rep_ == KUVOmxAny::Rep::Owned
               ? static_cast<const kuv_json_detail::Array*>(value.ref_.get())
               : nullptr;
  }
  static const kuv_json_detail::Map* OwnedMap(const KUVOmxAny& value) noexcept {
    return value.kind_ == KUVOmxAny::Kind::Map && value.rep_ == KUVOmxAny::Rep::Owned
               ? static_cast<const kuv_json_detail::Map*>(value.ref_.get())
               : nullptr;
  }

  // An integer above the signed 64-bit range, and the value that holds one.
  static bool IsUnsignedBig(const KUVOmxAny& value) noexcept { return value.unsigned_big_; }
  static std::uint64_t Unsigned(const KUVOmxAny& value) noexcept { return value.unsigned_; }
  static KUVOmxAny FromUnsigned(std::uint64_t value) noexcept;

  // The key of a map's member at a 1-based position (1..Size()).
  static std::string_view KeyAt(const KUVOmxAny& map, int position) noexcept;

  // The data of this array or map, unshared first (copy-on-write), so that it can be changed.
  static std::vector<KUVOmxAny>& MutableItems(KUVOmxAny& array);
  static std::vector<kuv_json_detail::Map::Member>& MutableMembers(KUVOmxAny& map);
};
