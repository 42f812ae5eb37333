#pragma once
// Inside of the JSON layer: the parsed document and the data of values built by the program.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "KUVOmxJson.h"

namespace kuv_json_detail {

// One value of a parsed document. The children of an array or a map are contiguous, so that
// Size() and operator[] cost O(1) and a document of millions of values is one allocation.
struct Node {
  const char* key = nullptr;  // member key when the parent is a map (in the arena)
  union {
    bool boolean;
    std::int64_t integer = 0;
    std::uint64_t unsignedInteger;
    double real;
    const char* text;     // String (in the arena)
    std::uint32_t first;  // Array, Map: the index of the first child
  };
  std::uint32_t keyLength = 0;
  std::uint32_t length = 0;  // String: bytes; Array, Map: children
  KUVOmxAny::Kind kind = KUVOmxAny::Kind::Null;
  bool unsignedBig = false;  // Integer: unsignedInteger holds a value above the signed range

  std::string_view Key() const noexcept { return {key, keyLength}; }
  std::string_view Text() const noexcept { return {text, length}; }
};
static_assert(sizeof(Node) <= 32, "documents of millions of values depend on small nodes");

// Keys and strings of a document, copied once into large chunks that never move.
class StringArena {
public:
  // expected: about how many bytes will be stored (the size of the JSON text is an upper bound).
  explicit StringArena(std::size_t expected) noexcept;
  const char* Copy(std::string_view text);

private:
  std::vector<std::unique_ptr<char[]>> chunks_;
  char* cursor_ = nullptr;
  std::size_t left_ = 0;
  std::size_t chunkSize_;
};

// A parsed document: immutable once built, shared by every view into it.
struct Document {
  explicit Document(std::size_t textSize) : arena(textSize) {}
  std::vector<Node> nodes;  // nodes[0] is the root
  StringArena arena;
};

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

// The representation of KUVOmxAny, for the JSON layer's own files.
struct KUVOmxAnyAccess {
  // The value of a document's node: scalars become inline values, strings and containers views.
  static KUVOmxAny View(const std::shared_ptr<void>& document, std::uint32_t index);
  static KUVOmxAny View(const KUVOmxAny& parsed, std::uint32_t index) {
    return View(parsed.ref_, index);
  }
  // target = container[position] (1..Size()); a target that already views the same document
  // is refilled without touching the document's shared count, which every reader would contend.
  static void AssignElement(KUVOmxAny& target, const KUVOmxAny& container, int position);
  static void SetKey(KUVOmxKeyString& key, std::string_view text) { key.key_.assign(text); }

  // The document and node of a parsed string, array or map; nullptr for other values.
  static const kuv_json_detail::Document* ParsedDocument(const KUVOmxAny& value) noexcept {
    return value.rep_ == KUVOmxAny::Rep::Parsed
               ? static_cast<const kuv_json_detail::Document*>(value.ref_.get())
               : nullptr;
  }
  static const kuv_json_detail::Node& ParsedNode(const KUVOmxAny& value) noexcept {
    return ParsedDocument(value)->nodes[value.node_];
  }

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
