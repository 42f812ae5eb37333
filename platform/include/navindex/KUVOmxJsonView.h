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
#include <mutex>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "navindex/KUVOmxJson.h"
#include "navindex/KUVPlatformExport.h"
#include "navindex/KUVResult.h"

namespace kuv_json_detail {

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

// The parser's tape, which a parsed document keeps and the views read in place (the parser's
// documented layout): one 64-bit word per value, its kind in the top byte ('"' string, '[' and
// '{' containers, 'l' signed and 'u' unsigned integers, 'd' doubles, 't', 'f', 'n'); numbers take a
// second word with their bits; a string's word gives the offset of its length in the string
// buffer; a container's word gives, in its low 32 bits, the position after its end word and, in
// the 24 bits above, its count of children, saturated. A map's members are a key's word then the
// value's. Position 0 holds the root word (its payload is the tape's length), 1 the root value.
inline constexpr std::uint64_t kPayload = 0x00FFFFFFFFFFFFFFu;
inline constexpr std::uint32_t kSaturatedCount = 0xFFFFFF;

constexpr char TypeOf(std::uint64_t word) noexcept {
  return static_cast<char>(word >> 56);
}

// The words of a value's own (a container's children follow its one word): two for a number.
constexpr std::uint32_t OwnWords(char type) noexcept {
  return type == 'l' || type == 'u' || type == 'd' ? 2 : 1;
}

constexpr KUVOmxAny::Kind KindOfType(char type) noexcept {
  using Kind = KUVOmxAny::Kind;
  switch (type) {
    case '"':
      return Kind::String;
    case '[':
      return Kind::Array;
    case '{':
      return Kind::Map;
    case 'l':
    case 'u':
      return Kind::Integer;
    case 'd':
      return Kind::Double;
    case 't':
    case 'f':
      return Kind::Boolean;
    default:
      return Kind::Null;
  }
}

struct Document;

// The tape position of a container's child (for a map, the member's value) at a 0-based offset
// below its count, where the children take more than a word each: found through the document's
// index of children, which the first such look-up builds (once, whichever thread), or by a walk
// when memory for it is short. Any thread.
KUV_PLATFORM_API std::uint32_t IndexedChild(const Document& document, std::uint32_t container,
                                            std::uint32_t offset) noexcept;
// The count of a container whose word gives a saturated count, from the same index (or a walk).
KUV_PLATFORM_API std::uint32_t IndexedCount(const Document& document,
                                            std::uint32_t container) noexcept;

// A parsed document: the parser's tape and string buffer, taken over rather than converted,
// immutable once parsed and shared by every value and view into it. Its buffers come from the
// JSON layer's pool and go back to it with the document (platform/src/json), so that parsing answer
// after answer reuses memory already touched. Read on any threads at once; the last owner may let
// it go on any thread.
struct Document {
  Document() = default;
  ~Document();
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  char Type(std::uint32_t at) const noexcept { return TypeOf(tape[at]); }
  bool IsContainer(std::uint32_t at) const noexcept {
    const char type = Type(at);
    return type == '[' || type == '{';
  }
  // The position after the value at at.
  std::uint32_t After(std::uint32_t at) const noexcept {
    const std::uint64_t word = tape[at];
    const char type = TypeOf(word);
    if (type == '[' || type == '{') return static_cast<std::uint32_t>(word);
    return at + OwnWords(type);
  }
  // The position of a container's end word.
  std::uint32_t End(std::uint32_t container) const noexcept {
    return static_cast<std::uint32_t>(tape[container]) - 1;
  }
  // The children of a container.
  std::uint32_t Count(std::uint32_t container) const noexcept {
    const auto count = static_cast<std::uint32_t>((tape[container] >> 32) & kSaturatedCount);
    return count < kSaturatedCount ? count : IndexedCount(*this, container);
  }
  // The child at a 0-based offset below Count: the first, or any where every child takes one word
  // (arrays of strings, maps of strings), without a look-up.
  std::uint32_t Child(std::uint32_t container, std::uint32_t offset) const noexcept {
    const std::uint32_t step = Type(container) == '{' ? 2 : 1;
    const std::uint32_t first = container + step;
    if (offset == 0) return first;
    const auto count = static_cast<std::uint32_t>((tape[container] >> 32) & kSaturatedCount);
    const std::uint64_t words = End(container) - container - 1;
    if (count < kSaturatedCount && words == std::uint64_t{step} * count)
      return first + step * offset;
    return IndexedChild(*this, container, offset);
  }
  std::string_view Text(std::uint32_t at) const noexcept {
    return Prefixed(reinterpret_cast<const char*>(strings) + (tape[at] & kPayload) +
                    sizeof(std::uint32_t));
  }
  // The bits of a number's second word.
  template <class Number>
  Number NumberAt(std::uint32_t at) const noexcept {
    Number number;
    std::memcpy(&number, &tape[at + 1], sizeof number);
    return number;
  }

  // The parser's tape and its buffer of unescaped keys and strings, and the sizes they were
  // taken with; tapeWords is the tape's length.
  std::uint64_t* tape = nullptr;
  std::size_t tapeBytes = 0;
  std::size_t tapeWords = 0;
  std::uint8_t* strings = nullptr;
  std::size_t stringBytes = 0;
  // Tells this document from one that a later parse puts at the same address.
  std::uint64_t serial = 0;

  // The children of every container, for look-ups by position beyond the first where children
  // take more than a word: firstChild[container] is where the container's children's positions
  // start in children; counts holds the containers whose word gives a saturated count.
  struct Index {
    std::vector<std::uint32_t> firstChild;
    std::vector<std::uint32_t> children;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> counts;
    bool built = false;
  };
  mutable std::once_flag indexOnce;
  mutable Index index;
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
    return document_ ? kuv_json_detail::KindOfType(Type()) : Kind::Null;
  }
  // false for the view of nothing (an absent member, a position outside, a value that is not
  // parsed); a JSON null exists.
  bool Exists() const noexcept { return document_ != nullptr; }
  bool IsNull() const noexcept { return GetKind() == Kind::Null; }
  bool IsString() const noexcept { return document_ && Type() == '"'; }
  bool IsArray() const noexcept { return document_ && Type() == '['; }
  bool IsMap() const noexcept { return document_ && Type() == '{'; }

  // Elements of an array or members of a map; 0 for every other value.
  int Size() const noexcept {
    return document_ && document_->IsContainer(index_) ? static_cast<int>(document_->Count(index_))
                                                       : 0;
  }
  // The element at a 1-based position of an array, or the value of a map's member there; the
  // null view outside 1..Size(). The first, and any of a container whose children are strings,
  // costs a step; one just after the thread's last look-ups in the container steps on from there;
  // others look up an index of the document that the first one builds. Walks over all children
  // are ForEachElement and ForEachMember.
  KUVOmxView operator[](int position) const noexcept {
    if (position < 1 || position > Size()) return {};
    return At(document_->Child(index_, static_cast<std::uint32_t>(position - 1)));
  }
  // The key of a map's member at a 1-based position; empty outside 1..Size() or for a non-map.
  std::string_view KeyAt(int position) const noexcept {
    if (!IsMap() || position < 1 || position > Size()) return {};
    return document_->Text(document_->Child(index_, static_cast<std::uint32_t>(position - 1)) - 1);
  }
  // The value of the first member with this key; the null view when absent or not a map.
  KUVOmxView Find(std::string_view key) const noexcept {
    if (!IsMap()) return {};
    const std::uint32_t end = document_->End(index_);
    for (std::uint32_t at = index_ + 1; at < end; at = document_->After(at + 1)) {
      if (document_->Text(at) == key) return At(at + 1);
    }
    return {};
  }
  // Calls visit(key, value) for each member of a map, in order (nothing for another value): one
  // walk over the members where a reading wants most of them.
  template <class Visit>
  void ForEachMember(Visit&& visit) const {
    if (!IsMap()) return;
    const std::uint32_t end = document_->End(index_);
    for (std::uint32_t at = index_ + 1; at < end; at = document_->After(at + 1)) {
      visit(document_->Text(at), At(at + 1));
    }
  }
  // Calls visit(element) for each element of an array, or each member's value of a map, in order
  // (nothing for another value), as operator[] gives them; a visit that gives a bool stops the
  // walk with false.
  template <class Visit>
  void ForEachElement(Visit&& visit) const {
    if (!document_ || !document_->IsContainer(index_)) return;
    // A map's values follow their keys.
    const std::uint32_t key = IsMap() ? 1 : 0;
    const std::uint32_t end = document_->End(index_);
    for (std::uint32_t at = index_ + 1 + key; at < end; at = document_->After(at) + key) {
      if constexpr (std::is_same_v<decltype(visit(At(at))), bool>) {
        if (!visit(At(at))) return;
      } else {
        visit(At(at));
      }
    }
  }

  // The text of a string; empty for every other value.
  std::string_view StringView() const noexcept {
    return IsString() ? document_->Text(index_) : std::string_view();
  }
  // As KUVOmxAny's: E_FAIL (value untouched) for another kind or an integer beyond 64-bit signed.
  HRESULT GetInteger(std::int64_t& value) const noexcept {
    if (!document_) return E_FAIL;
    const char type = Type();
    if (type == 'l') {
      value = document_->NumberAt<std::int64_t>(index_);
      return S_OK;
    }
    if (type != 'u') return E_FAIL;
    const auto number = document_->NumberAt<std::uint64_t>(index_);
    if (number > static_cast<std::uint64_t>(INT64_MAX)) return E_FAIL;
    value = static_cast<std::int64_t>(number);
    return S_OK;
  }
  HRESULT GetDouble(double& value) const noexcept {
    if (!document_) return E_FAIL;
    switch (Type()) {
      case 'd':
        value = document_->NumberAt<double>(index_);
        return S_OK;
      case 'l':
        value = static_cast<double>(document_->NumberAt<std::int64_t>(index_));
        return S_OK;
      case 'u':
        value = static_cast<double>(document_->NumberAt<std::uint64_t>(index_));
        return S_OK;
      default:
        return E_FAIL;
    }
  }

  // The value viewed, as an owning value that keeps the document alive.
  KUVOmxAny ToAny() const;

private:
  char Type() const noexcept { return document_->Type(index_); }
  KUVOmxView At(std::uint32_t at) const noexcept {
    KUVOmxView child = *this;
    child.index_ = at;
    return child;
  }

  const kuv_json_detail::Document* document_ = nullptr;
  const std::shared_ptr<void>* owner_ = nullptr;
  std::uint32_t index_ = 0;
};
