#pragma once
// JSON values of the platform.
//
// KUVOmxAny is a value (null, boolean, integer, double, string, array or map). Values of a parsed
// document are views into that document, which they keep alive by shared ownership: a view never
// outlives the memory it points into, whatever happens to the parser or to other views. Values
// built by the program (requests) are ordinary trees. Copies are cheap (shared, copy-on-write):
// changing a copy never changes the original.
//
// Maps keep their members in insertion order; putting a key that already exists replaces its
// value in place. Positions in arrays count from 1.
//
// Thread safety: const use of values may overlap on any threads, copies included: a parsed
// document is never written (a change makes its own copy of the level it changes) and its owners
// are counted atomically. A change excludes every other use of that value and of the copies made
// from it (copy-on-write decides by their count). Parsing and writing text run on any threads at
// once.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "navindex/KUVPlatformExport.h"
#include "navindex/KUVResult.h"
#include "navindex/KUVText.h"

// Result code of KUVOmxJson::parse for text that is not valid JSON (malformed, not UTF-8, nested
// deeper than KUVOmxJson::kMaxDepth, or larger than the parser accepts).
inline constexpr HRESULT KUV_E_JSON_SYNTAX = static_cast<HRESULT>(0x8004D001u);

struct KUVOmxAnyAccess;

// A member key. Made from a NUL-terminated text, which it copies. Thread safety: a plain value.
class KUV_PLATFORM_API KUVOmxKeyString {
public:
  KUVOmxKeyString() = default;
  KUVOmxKeyString(const char* key) : key_(key ? key : "") {}  // NOLINT(google-explicit-constructor)
  explicit KUVOmxKeyString(std::string_view key) : key_(key) {}

  KUVUnicodeString asString() const { return KUVUnicodeString(key_); }
  std::string_view view() const noexcept { return key_; }

private:
  friend struct KUVOmxAnyAccess;  // platform/src only: iterators refill a key in place
  std::string key_;
};

// UTF-8 text handed to the parser: a view of bytes that the caller keeps alive during the parse.
// Thread safety: a plain view; the bytes must not change while a parse reads them.
class KUV_PLATFORM_API KUVOmxUTF8String {
public:
  // Tells that at least KUVOmxJson::kPadding readable bytes follow the text (as in every buffer
  // of KUVOmxIOUtils::ReadBytes), so that the parser can read it in place without a copy.
  struct Padded {};

  KUVOmxUTF8String() = default;
  KUVOmxUTF8String(const char* bytes, long long length) noexcept
      : bytes_(bytes), length_(length < 0 ? 0 : static_cast<std::size_t>(length)) {}
  KUVOmxUTF8String(const char* bytes, long long length, Padded) noexcept
      : KUVOmxUTF8String(bytes, length) {
    padded_ = true;
  }
  explicit KUVOmxUTF8String(std::string_view text) noexcept
      : bytes_(text.data()), length_(text.size()) {}

  std::string_view view() const noexcept { return {bytes_ ? bytes_ : "", length_}; }
  bool IsPadded() const noexcept { return padded_; }

private:
  const char* bytes_ = nullptr;
  std::size_t length_ = 0;
  bool padded_ = false;
};

namespace kuv_json_detail {
struct Document;
}  // namespace kuv_json_detail

// A JSON value (see above). Thread safety: const use may overlap on any threads, copies included;
// a change excludes every other use of the value and of its copies.
class KUV_PLATFORM_API KUVOmxAny {
public:
  enum class Kind : std::uint8_t { Null, Boolean, Integer, Double, String, Array, Map };

  KUVOmxAny() noexcept = default;  // null
  explicit KUVOmxAny(bool value) noexcept;
  explicit KUVOmxAny(std::int64_t value) noexcept;
  explicit KUVOmxAny(int value) noexcept : KUVOmxAny(static_cast<std::int64_t>(value)) {}
  explicit KUVOmxAny(double value) noexcept;
  explicit KUVOmxAny(const KUVUnicodeString& text);
  static KUVOmxAny EmptyArray();
  static KUVOmxAny EmptyMap();

  Kind GetKind() const noexcept { return kind_; }
  bool IsNull() const noexcept { return kind_ == Kind::Null; }
  bool IsArray() const noexcept { return kind_ == Kind::Array; }
  bool IsMap() const noexcept { return kind_ == Kind::Map; }
  bool IsString() const noexcept { return kind_ == Kind::String; }

  // Elements of an array or members of a map; 0 for every other value.
  int Size() const noexcept;
  // The element at a 1-based position of an array, or of a map (its member values in order);
  // the null value outside 1..Size() or for other values.
  KUVOmxAny operator[](int position) const;
  // The same into element, which a loop can reuse: refilling a value that already views this
  // value's document costs no count of its owners.
  void GetElement(int position, KUVOmxAny& element) const;

  // The value of a map's member. E_FAIL (value untouched) when absent or not a map.
  HRESULT MapGetValue(const KUVOmxKeyString& key, KUVOmxAny& value) const;

  // Iterates the members of a map in order; a value that is not a map has no members.
  // Thread safety: one thread at a time per iterator.
  class KUV_PLATFORM_API MapIterator {
  public:
    // S_OK with the next member, or E_FAIL (outputs untouched) when none is left.
    HRESULT nextItem(KUVOmxKeyString& key, KUVOmxAny& value);

  private:
    friend class KUVOmxAny;
    explicit MapIterator(const KUVOmxAny& map) : map_(map) {}
    const KUVOmxAny& map_;
    int next_ = 1;
    std::uint32_t key_ = 0;  // a parsed map's: the tape position of the next key, once started
  };
  // The iterator refers to this value: keep the value alive and unchanged while iterating.
  MapIterator MapItems() const { return MapIterator(*this); }

  // The text of a string; the empty text for every other value.
  operator KUVUnicodeString() const;  // NOLINT(google-explicit-constructor)
  // The text of a string without a copy (valid while this value lives); empty for others.
  std::string_view StringView() const noexcept;

  // Numbers. GetInteger fails for a double and for an integer outside the 64-bit signed range;
  // GetDouble accepts integers and doubles. E_FAIL leaves value untouched.
  HRESULT GetInteger(std::int64_t& value) const noexcept;
  HRESULT GetDouble(double& value) const noexcept;
  HRESULT GetBoolean(bool& value) const noexcept;

  // Appends to an array; a null value becomes an empty array first. E_FAIL for other values.
  HRESULT Append(const KUVOmxAny& value);
  // Makes this value an array of the given length: an array keeps its first elements and gets
  // nulls after them; any other value becomes an array of nulls. E_INVALIDARG for a negative
  // length.
  HRESULT Resize(int length);
  // Replaces the element at a 1-based position of an array (1..Size()). E_INVALIDARG otherwise.
  HRESULT Set(int position, const KUVOmxAny& value);
  // Puts a member into a map (replacing the value of an existing key in place, else appending);
  // a null value becomes an empty map first. E_FAIL for other values.
  HRESULT MapPut(const KUVOmxKeyString& key, const KUVOmxAny& value);

  // The JSON text of the value (see KUVOmxJson::ToString).
  KUVUnicodeString ToString() const;

private:
  friend struct KUVOmxAnyAccess;  // platform/src only
  friend class KUVOmxView;        // reads parsed documents in place

  // Inline: scalars, and empty containers that own nothing yet. Owned: built by the program.
  // Parsed: a string, array or map of a parsed document (scalars of a document are Inline).
  enum class Rep : std::uint8_t { Inline, Owned, Parsed };

  Kind kind_ = Kind::Null;
  Rep rep_ = Rep::Inline;
  bool unsigned_big_ = false;  // Integer: unsigned_ holds a value above the signed range
  std::uint32_t node_ = 0;     // Parsed: the position on the document's tape
  union {
    bool boolean_;
    std::int64_t integer_ = 0;
    std::uint64_t unsigned_;
    double double_;
  };
  // Owned: the std::string, kuv_json_detail::Array or kuv_json_detail::Map, shared until a
  // change. Parsed: the kuv_json_detail::Document, never changed once built.
  std::shared_ptr<void> ref_;
};

// A JSON object: empty, or a view of a map. Copies share until one of them changes.
// Thread safety: as KUVOmxAny.
class KUV_PLATFORM_API KUVOmxJsonObject {
public:
  KUVOmxJsonObject() = default;
  // A view of value when it is a map; an empty object otherwise.
  explicit KUVOmxJsonObject(const KUVOmxAny& value);

  KUVOmxJsonObject& PutString(const KUVOmxKeyString& key, const KUVUnicodeString& value);
  KUVOmxJsonObject& PutInteger(const KUVOmxKeyString& key, int value);
  KUVOmxJsonObject& PutLong(const KUVOmxKeyString& key, long long value);
  KUVOmxJsonObject& PutDouble(const KUVOmxKeyString& key, double value);
  KUVOmxJsonObject& PutJsonObject(const KUVOmxKeyString& key, const KUVOmxJsonObject& value);
  KUVOmxJsonObject& PutJsonArray(const KUVOmxKeyString& key, const class KUVOmxJsonArray& value);
  KUVOmxJsonObject& PutValue(const KUVOmxKeyString& key, const KUVOmxAny& value);

  // Getters fail with E_FAIL, out value untouched, when the key is absent or of another kind.
  HRESULT GetString(const KUVOmxKeyString& key, KUVUnicodeString& value) const;
  HRESULT GetJsonObject(const KUVOmxKeyString& key, KUVOmxJsonObject& value) const;
  HRESULT GetJsonArray(const KUVOmxKeyString& key, class KUVOmxJsonArray& value) const;
  HRESULT GetLong(const KUVOmxKeyString& key, long long& value) const;
  HRESULT GetDouble(const KUVOmxKeyString& key, double& value) const;
  HRESULT GetValue(const KUVOmxKeyString& key, KUVOmxAny& value) const;

  bool IsEmpty() const noexcept { return Size() == 0; }
  int Size() const noexcept { return map_.Size(); }
  KUVUnicodeString ToString() const;
  const KUVOmxAny& AsKUVOmxAny() const noexcept { return map_; }

private:
  friend class KUVOmxJsonArray;  // refills an object in place from a parsed array's element
  KUVOmxAny map_ = KUVOmxAny::EmptyMap();
};

// A JSON array, positions from 1. A put at a position 1..Length() replaces that element, at
// Length() + 1 appends, anywhere else is refused (the array is unchanged and the assertion hook is
// told). Thread safety: as KUVOmxAny.
class KUV_PLATFORM_API KUVOmxJsonArray {
public:
  KUVOmxJsonArray() = default;
  // A view of value when it is an array; an empty array otherwise.
  explicit KUVOmxJsonArray(const KUVOmxAny& value);

  KUVOmxJsonArray& PutString(const KUVUnicodeString& value);
  KUVOmxJsonArray& PutString(int position, const KUVUnicodeString& value);
  KUVOmxJsonArray& PutJsonObject(const KUVOmxJsonObject& value);
  KUVOmxJsonArray& PutJsonObject(int position, const KUVOmxJsonObject& value);
  KUVOmxJsonArray& PutJsonArray(const KUVOmxJsonArray& value);
  KUVOmxJsonArray& PutDouble(double value);
  KUVOmxJsonArray& PutDouble(int position, double value);
  KUVOmxJsonArray& PutInteger(int value);
  KUVOmxJsonArray& PutInteger(int position, int value);
  KUVOmxJsonArray& PutValue(int position, const KUVOmxAny& value);

  int Length() const noexcept { return array_.Size(); }
  // Getters fail with E_FAIL, out value untouched, outside 1..Length() or for another kind.
  // GetInteger takes integers in the 32-bit signed range.
  // An object read from a parsed array again and again (a loop over an answer's results) is
  // refilled in place, without counting the document's owners for each element.
  HRESULT GetJsonObject(int position, KUVOmxJsonObject& value) const;
  HRESULT GetJsonArray(int position, KUVOmxJsonArray& value) const;
  HRESULT GetString(int position, KUVUnicodeString& value) const;
  HRESULT GetInteger(int position, int& value) const;
  HRESULT GetDouble(int position, double& value) const;

  KUVUnicodeString ToString() const;
  const KUVOmxAny& AsKUVOmxAny() const noexcept { return array_; }

private:
  KUVOmxAny array_ = KUVOmxAny::EmptyArray();
};

// Thread safety: any thread; calls may overlap (each thread parses with a parser of its own, and
// the buffers that documents give back are pooled under a lock).
class KUV_PLATFORM_API KUVOmxJson {
public:
  // Deepest nesting of arrays and maps that parse accepts.
  static constexpr std::size_t kMaxDepth = 1024;
  // Bytes after a padded text that the parser may read.
  static constexpr std::size_t kPadding = 64;

  // Parses UTF-8 JSON text. S_OK with the document in value, KUV_E_JSON_SYNTAX (value untouched)
  // for anything that is not valid JSON, E_OUTOFMEMORY when memory runs out. Never throws.
  static HRESULT parse(const KUVOmxUTF8String& text, KUVOmxAny& value);
  // The same for a buffer of KUVOmxIOUtils::ReadBytes, which it takes over: the buffer is freed
  // (with free) as soon as the parser no longer needs it, before the document is built, so that
  // a large answer is not held twice. buffer is null afterwards, whatever the result.
  static HRESULT parse(char*& buffer, long long length, KUVOmxAny& value);

  // JSON text of a value, always valid JSON: strings escaped as RFC 8259 requires (bytes that are
  // not valid UTF-8 become U+FFFD), integers exact, doubles in the shortest form that reads back
  // to the same double, non-finite doubles as null; members in insertion order; no blanks.
  static std::string ToString(const KUVOmxAny& value);
};

// The JSON parser the platform is built with and its version, "simdjson/X.Y.Z" (for a program's
// version text). Any thread.
KUV_PLATFORM_API std::string KUVOmxJsonParserVersion();

// Members of a map, read by key. Thread safety: as KUVOmxAny.
class KUV_PLATFORM_API KUVOmxKeyValueBlock {
public:
  KUVOmxKeyValueBlock() = default;
  // E_FAIL (value untouched) when the key is absent (and for a block made from a non-map).
  HRESULT GetValue(const KUVOmxKeyString& key, KUVOmxAny& value) const;

private:
  friend KUV_PLATFORM_API HRESULT operator>>(const KUVOmxAny& value, KUVOmxKeyValueBlock& block);
  KUVOmxAny map_;
};

// Reads a map into a block: S_OK for a map, E_FAIL (the block then holds no member) otherwise.
KUV_PLATFORM_API HRESULT operator>>(const KUVOmxAny& value, KUVOmxKeyValueBlock& block);
