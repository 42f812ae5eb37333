#pragma once
// Borrowed views of parsed documents, for readings that walk large answers value by value:
// KUVOmxView reads the document in place, inline, without counting owners, so that walking the
// members of millions of hits costs what reading the memory costs.
//
// A view is valid while the KUVOmxAny it was made from lives unchanged (that value keeps the
// document alive); ToAny gives an owning value where one must outlive the walk.
//
// Thread safety: a view only reads a document, which never changes: views, also of one document,
// may be used on any threads at once, as long as the values they were made from live unchanged.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "navindex/KUVOmxJson.h"
#include "navindex/KUVPlatformExport.h"
#include "navindex/KUVResult.h"

namespace kuv_json_detail {

// What a node holds: the value's kind, integers above the signed range apart. Kept beside the
// nodes rather than in them, so that a node takes 16 bytes.
enum class Tag : std::uint8_t { Null, Boolean, Integer, UnsignedBig, Double, String, Array, Map };

constexpr KUVOmxAny::Kind KindOf(Tag tag) noexcept {
  using Kind = KUVOmxAny::Kind;
  switch (tag) {
    case Tag::Null:
      return Kind::Null;
    case Tag::Boolean:
      return Kind::Boolean;
    case Tag::Integer:
    case Tag::UnsignedBig:
      return Kind::Integer;
    case Tag::Double:
      return Kind::Double;
    case Tag::String:
      return Kind::String;
    case Tag::Array:
      return Kind::Array;
    case Tag::Map:
      break;
  }
  return Kind::Map;
}

// A key or string in the JSON parser's string buffer, which the document keeps: the parser writes
// each one's length as a 32-bit number in the machine's byte order right before its bytes, and a
// NUL right after them. The views read that layout inline (the lengths of a walk's keys and
// strings are read where their bytes are, without a call each); it is the platform's contract
// with the parser it is built on. The platform checks it on the parser it runs with before its
// first parse (StringLayoutHolds), and its tests pin it to kStringLayoutParserVersion, so that
// an upgraded parser is checked again before the contract is moved on.
inline std::string_view Prefixed(const char* text) noexcept {
  std::uint32_t length = 0;
  std::memcpy(&length, text - sizeof length, sizeof length);
  return {text, length};
}

// The version of the JSON parser for which the layout Prefixed reads was established.
inline constexpr std::string_view kStringLayoutParserVersion = "3.0.1";
// The version of the JSON parser the platform is built with. Any thread.
KUV_PLATFORM_API std::string_view ParserVersion() noexcept;
// Whether the parser the platform runs with writes strings as Prefixed reads them: strings of
// lengths that take one to four bytes of the length, with escapes and an inner NUL, parsed once
// per process. When it does not, every parse fails with E_UNEXPECTED (the assertion hook is told
// once) rather than giving views of wrong lengths. Any thread (the outcome is kept in an atomic).
KUV_PLATFORM_API bool StringLayoutHolds() noexcept;

// One value of a parsed document. The children of an array or a map are contiguous, so that
// Size() and operator[] cost O(1) and a document of millions of values is one allocation.
struct Node {
  struct Children {
    std::uint32_t first;   // the index of the first child
    std::uint32_t length;  // how many
  };
  const char* key = nullptr;  // member key when the parent is a map (in strings)
  union {
    bool boolean;
    std::int64_t integer = 0;
    std::uint64_t unsignedInteger;
    double real;
    const char* text;   // String (in strings)
    Children children;  // Array, Map
  };

  std::string_view Key() const noexcept { return key ? Prefixed(key) : std::string_view(); }
  std::string_view Text() const noexcept { return Prefixed(text); }
};
static_assert(sizeof(Node) <= 16, "documents of millions of values depend on small nodes");

// A parsed document: immutable once built, shared by every view into it. Its buffers come from
// the JSON layer's pool and go back to it with the document (platform/src/json), so that parsing
// answer after answer reuses memory already touched. Read on any threads at once; the last owner
// may let it go on any thread.
struct Document {
  Document() = default;
  ~Document();
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  // nodes[0] is the root; tags[i] is the kind of nodes[i]. Room for as many values as the text
  // can hold, filled front to back: pages past the last value are never touched.
  Node* nodes = nullptr;
  Tag* tags = nullptr;
  std::uint32_t count = 0;
  // The parser's buffer of unescaped keys and strings, taken over rather than copied.
  std::uint8_t* strings = nullptr;
  // The sizes the buffers were taken with.
  std::size_t nodeBytes = 0;
  std::size_t tagBytes = 0;
  std::size_t stringBytes = 0;
};

}  // namespace kuv_json_detail

// Thread safety: any thread; views may be used on several at once (see above).
class KUV_PLATFORM_API KUVOmxView {
public:
  using Kind = KUVOmxAny::Kind;

  KUVOmxView() noexcept = default;
  // A view of a string, array or map of a parsed document; the null view for any other value
  // (scalars and values built by the program).
  explicit KUVOmxView(const KUVOmxAny& value) noexcept {
    if (value.rep_ != KUVOmxAny::Rep::Parsed) return;
    owner_ = &value.ref_;
    document_ = static_cast<const kuv_json_detail::Document*>(value.ref_.get());
    index_ = value.node_;
  }
  // A temporary value would leave the view without an owner.
  explicit KUVOmxView(KUVOmxAny&&) = delete;

  Kind GetKind() const noexcept {
    return document_ ? kuv_json_detail::KindOf(document_->tags[index_]) : Kind::Null;
  }
  // false for the view of nothing (an absent member, a position outside, a value that is not
  // parsed); a JSON null exists.
  bool Exists() const noexcept { return document_ != nullptr; }
  bool IsNull() const noexcept { return GetKind() == Kind::Null; }
  bool IsString() const noexcept { return GetKind() == Kind::String; }
  bool IsArray() const noexcept { return GetKind() == Kind::Array; }
  bool IsMap() const noexcept { return GetKind() == Kind::Map; }

  // Elements of an array or members of a map; 0 for every other value.
  int Size() const noexcept {
    return IsArray() || IsMap() ? static_cast<int>(Node().children.length) : 0;
  }
  // The element at a 1-based position of an array, or the value of a map's member there; the
  // null view outside 1..Size().
  KUVOmxView operator[](int position) const noexcept {
    if (position < 1 || position > Size()) return {};
    return Child(static_cast<std::uint32_t>(position - 1));
  }
  // The key of a map's member at a 1-based position; empty outside 1..Size() or for a non-map.
  std::string_view KeyAt(int position) const noexcept {
    if (!IsMap() || position < 1 || position > Size()) return {};
    return document_->nodes[Node().children.first + static_cast<std::uint32_t>(position - 1)].Key();
  }
  // The value of the first member with this key; the null view when absent or not a map.
  KUVOmxView Find(std::string_view key) const noexcept {
    const int size = IsMap() ? Size() : 0;
    for (int position = 1; position <= size; ++position) {
      if (KeyAt(position) == key) return Child(static_cast<std::uint32_t>(position - 1));
    }
    return {};
  }
  // Calls visit(key, value) for each member of a map, in order (nothing for another value): one
  // walk over the members where a reading wants most of them.
  template <class Visit>
  void ForEachMember(Visit&& visit) const {
    if (!IsMap()) return;
    const kuv_json_detail::Node::Children members = Node().children;
    for (std::uint32_t offset = 0; offset < members.length; ++offset) {
      visit(document_->nodes[members.first + offset].Key(), Child(offset));
    }
  }

  // The text of a string; empty for every other value.
  std::string_view StringView() const noexcept {
    return IsString() ? Node().Text() : std::string_view();
  }
  // As KUVOmxAny's: E_FAIL (value untouched) for another kind or an integer beyond 64-bit signed.
  HRESULT GetInteger(std::int64_t& value) const noexcept {
    if (!document_ || document_->tags[index_] != kuv_json_detail::Tag::Integer) return E_FAIL;
    value = Node().integer;
    return S_OK;
  }
  HRESULT GetDouble(double& value) const noexcept {
    if (!document_) return E_FAIL;
    switch (document_->tags[index_]) {
      case kuv_json_detail::Tag::Double:
        value = Node().real;
        return S_OK;
      case kuv_json_detail::Tag::Integer:
        value = static_cast<double>(Node().integer);
        return S_OK;
      case kuv_json_detail::Tag::UnsignedBig:
        value = static_cast<double>(Node().unsignedInteger);
        return S_OK;
      default:
        return E_FAIL;
    }
  }

  // The value viewed, as an owning value that keeps the document alive.
  KUVOmxAny ToAny() const;

private:
  const kuv_json_detail::Node& Node() const noexcept { return document_->nodes[index_]; }
  KUVOmxView Child(std::uint32_t offset) const noexcept {
    KUVOmxView child = *this;
    child.index_ = Node().children.first + offset;
    return child;
  }

  const kuv_json_detail::Document* document_ = nullptr;
  const std::shared_ptr<void>* owner_ = nullptr;
  std::uint32_t index_ = 0;
};
