// KUVOmxAny: inline scalars, owned trees shared copy-on-write, and views into parsed documents.
#include <limits>
#include <utility>

#include "KUVOmxJsonDetail.h"

using kuv_json_detail::Array;
using kuv_json_detail::Document;
using kuv_json_detail::Map;
using Kind = KUVOmxAny::Kind;

static_assert(sizeof(KUVOmxAny) <= 32, "values are copied and stored by the million");

// Scalars are copied out of the tape and hold no share of the document; a string, array or map
// keeps it alive through ref_ for as long as the value lives. The document must not be null, and
// at must be the position of a value.
KUVOmxAny KUVOmxAnyAccess::View(const std::shared_ptr<void>& document, std::uint32_t at) {
  const Document& parsed = *static_cast<const Document*>(document.get());
  switch (parsed.Type(at)) {
    case 't':
      return KUVOmxAny(true);
    case 'f':
      return KUVOmxAny(false);
    case 'l':
      return KUVOmxAny(parsed.NumberAt<std::int64_t>(at));
    case 'u': {
      // Only integers above the signed range come as unsigned.
      const auto number = parsed.NumberAt<std::uint64_t>(at);
      // 9223372036854775807 still becomes a signed integer; 9223372036854775808 is the first that
      // goes to FromUnsigned.
      return number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                 ? FromUnsigned(number)
                 : KUVOmxAny(static_cast<std::int64_t>(number));
    }
    case 'd':
      return KUVOmxAny(parsed.NumberAt<double>(at));
    case '"':
    case '[':
    case '{':
      break;
    default:
      return KUVOmxAny();
  }
  KUVOmxAny view;
  view.kind_ = kuv_json_detail::KindOfType(parsed.Type(at));
  view.rep_ = KUVOmxAny::Rep::Parsed;
  view.node_ = at;
  view.ref_ = document;
  return view;
}

// The parsed branch checks no range, so GetElement does it first: position 0 would wrap to child
// 4294967295. Owned and inline containers go through operator[], which checks for itself.
void KUVOmxAnyAccess::AssignElement(KUVOmxAny& target, const KUVOmxAny& container, int position) {
  if (container.rep_ != KUVOmxAny::Rep::Parsed) {
    target = container[position];
    return;
  }
  AssignAt(
      target, container,
      ParsedDocument(container)->Child(container.node_, static_cast<std::uint32_t>(position - 1)));
}

// An owned or inline container gives false as well, whatever its elements are, so a caller needs
// another path for those.
bool KUVOmxAnyAccess::AssignMapElement(KUVOmxAny& target, const KUVOmxAny& container,
                                       int position) {
  const kuv_json_detail::Document* document = ParsedDocument(container);
  // The test for position < 1 is needed beside the unsigned one: 0 would pass as not above the
  // count, and then wrap when 1 is taken off.
  if (!document || !document->IsContainer(container.node_) || position < 1 ||
      static_cast<std::uint32_t>(position) > document->Count(container.node_)) {
    return false;
  }
  const std::uint32_t at =
      document->Child(container.node_, static_cast<std::uint32_t>(position - 1));
  if (document->Type(at) != '{') return false;
  AssignAt(target, container, at);
  return true;
}

// A scalar replaces the target whole, including its share of the document. Reading [{}, 1, {}]
// into one target therefore goes through View all three times, while [{}, {}, {}] does so at most
// for the first.
void KUVOmxAnyAccess::AssignAt(KUVOmxAny& target, const KUVOmxAny& container, std::uint32_t at) {
  const char type = ParsedDocument(container)->Type(at);
  const bool view = type == '"' || type == '[' || type == '{';
  if (!view || target.ref_ != container.ref_) {
    target = View(container.ref_, at);
    return;
  }
  // Equal ref_ means that the target already holds this document, so ref_ is left alone and the
  // other fields are set as a fresh view would have them.
  target.kind_ = kuv_json_detail::KindOfType(type);
  target.rep_ = KUVOmxAny::Rep::Parsed;
  target.unsigned_big_ = false;
  target.integer_ = 0;
  target.node_ = at;
}

// A string or container takes its own share of the document from *owner_, so the result may
// outlive this view.
KUVOmxAny KUVOmxView::ToAny() const {
  return document_ ? KUVOmxAnyAccess::View(*owner_, index_) : KUVOmxAny();
}

// The flag makes GetInteger refuse the value, even one that would fit, so pass only numbers above
// the signed range.
KUVOmxAny KUVOmxAnyAccess::FromUnsigned(std::uint64_t value) noexcept {
  KUVOmxAny result;
  result.kind_ = Kind::Integer;
  result.unsigned_ = value;
  result.unsigned_big_ = true;
  return result;
}

// Checks no range and needs a map that has members: an inline empty map has neither owned data nor
// a document to read. The returned text points into the map's data and is good only while that
// stays alive and unchanged.
std::string_view KUVOmxAnyAccess::KeyAt(const KUVOmxAny& map, int position) noexcept {
  const auto index = static_cast<std::uint32_t>(position - 1);
  if (const Map* owned = OwnedMap(map)) return owned->members[index].key;
  const Document& document = *ParsedDocument(map);
  // Child gives the position of the member's value; its key is the word just before.
  return document.Text(document.Child(map.node_, index) - 1);
}

// Changes in place only when this value is the sole holder. After b = a, appending to a finds a
// count of 2, so a gets a new vector and b keeps the old one. The copy is one level deep: nested
// containers stay shared until they are changed themselves. The caller must have checked that the
// kind is Array.
std::vector<KUVOmxAny>& KUVOmxAnyAccess::MutableItems(KUVOmxAny& array) {
  if (array.rep_ == KUVOmxAny::Rep::Owned && array.ref_.use_count() == 1) {
    return static_cast<Array*>(array.ref_.get())->items;
  }
  auto fresh = std::make_shared<Array>();
  if (const Array* owned = OwnedArray(array)) {
    fresh->items = owned->items;
  } else if (const Document* document = ParsedDocument(array)) {
    // The elements stay views into the document; only this level becomes owned.
    fresh->items.reserve(document->Count(array.node_));
    const std::uint32_t end = document->End(array.node_);
    for (std::uint32_t at = array.node_ + 1; at < end; at = document->After(at)) {
      fresh->items.push_back(View(array.ref_, at));
    }
  }
  // Switched only after the copy, because the loop reads node_ and ref_, and replacing ref_ may
  // release the last share of the document.
  array.rep_ = KUVOmxAny::Rep::Owned;
  array.node_ = 0;
  array.ref_ = fresh;
  return fresh->items;
}

// Works as MutableItems does, for a value already known to be a map. Keys are copied into strings
// of their own, so they no longer depend on the document.
std::vector<Map::Member>& KUVOmxAnyAccess::MutableMembers(KUVOmxAny& map) {
  if (map.rep_ == KUVOmxAny::Rep::Owned && map.ref_.use_count() == 1) {
    return static_cast<Map*>(map.ref_.get())->members;
  }
  auto fresh = std::make_shared<Map>();
  if (const Map* owned = OwnedMap(map)) {
    fresh->members = owned->members;
  } else if (const Document* document = ParsedDocument(map)) {
    // The member values stay views into the document; only this level becomes owned.
    fresh->members.reserve(document->Count(map.node_));
    const std::uint32_t end = document->End(map.node_);
    // Here at stands on a key and at + 1 on its value. For {"a":"x","b":"y"} at position 5, the
    // keys are at 6 and 8, and After(7) leads from the first to the second.
    for (std::uint32_t at = map.node_ + 1; at < end; at = document->After(at + 1)) {
      fresh->members.push_back({std::string(document->Text(at)), View(map.ref_, at + 1)});
    }
  }
  map.rep_ = KUVOmxAny::Rep::Owned;
  map.node_ = 0;
  map.ref_ = fresh;
  return fresh->members;
}

KUVOmxAny::KUVOmxAny(bool value) noexcept : kind_(Kind::Boolean) {
  boolean_ = value;
}

KUVOmxAny::KUVOmxAny(std::int64_t value) noexcept : kind_(Kind::Integer) {
  integer_ = value;
}

KUVOmxAny::KUVOmxAny(double value) noexcept : kind_(Kind::Double) {
  double_ = value;
}

KUVOmxAny::KUVOmxAny(const KUVUnicodeString& text) : kind_(Kind::String) {
  // The empty text needs no storage.
  if (text.IsEmpty()) return;
  rep_ = Rep::Owned;
  ref_ = std::make_shared<std::string>(text.str());
}

// Stays inline, without storage, until MutableItems makes some on the first change; Size gives 0
// until then.
KUVOmxAny KUVOmxAny::EmptyArray() {
  KUVOmxAny array;
  array.kind_ = Kind::Array;
  return array;
}

KUVOmxAny KUVOmxAny::EmptyMap() {
  KUVOmxAny map;
  map.kind_ = Kind::Map;
  return map;
}

int KUVOmxAny::Size() const noexcept {
  if (kind_ != Kind::Array && kind_ != Kind::Map) return 0;
  switch (rep_) {
    case Rep::Inline:
      return 0;
    case Rep::Parsed:
      return static_cast<int>(KUVOmxAnyAccess::ParsedDocument(*this)->Count(node_));
    case Rep::Owned:
      break;
  }
  if (const Array* array = KUVOmxAnyAccess::OwnedArray(*this)) {
    return static_cast<int>(array->items.size());
  }
  // Only arrays and maps get past the first test, so an owned value that is not an array has map
  // data here.
  return static_cast<int>(KUVOmxAnyAccess::OwnedMap(*this)->members.size());
}

KUVOmxAny KUVOmxAny::operator[](int position) const {
  // Size is 0 for scalars and inline containers, so this also keeps them from the lookups below,
  // which would find no data. On a map, the result is the member's value.
  if (position < 1 || position > Size()) return KUVOmxAny();
  const auto index = static_cast<std::size_t>(position - 1);
  if (const Document* document = KUVOmxAnyAccess::ParsedDocument(*this)) {
    return KUVOmxAnyAccess::View(ref_, document->Child(node_, static_cast<std::uint32_t>(index)));
  }
  if (const Array* array = KUVOmxAnyAccess::OwnedArray(*this)) return array->items[index];
  return KUVOmxAnyAccess::OwnedMap(*this)->members[index].value;
}

void KUVOmxAny::GetElement(int position, KUVOmxAny& element) const {
  if (position < 1 || position > Size()) {
    element = KUVOmxAny();
    return;
  }
  KUVOmxAnyAccess::AssignElement(element, *this, position);
}

// Searches from the front, so the first of several equal keys wins. On failure value is left as it
// was.
HRESULT KUVOmxAny::MapGetValue(const KUVOmxKeyString& key, KUVOmxAny& value) const {
  if (kind_ != Kind::Map) return E_FAIL;
  if (const Document* document = KUVOmxAnyAccess::ParsedDocument(*this)) {
    const std::uint32_t end = document->End(node_);
    for (std::uint32_t at = node_ + 1; at < end; at = document->After(at + 1)) {
      if (document->Text(at) == key.view()) {
        KUVOmxAnyAccess::AssignAt(value, *this, at + 1);
        return S_OK;
      }
    }
    return E_FAIL;
  }
  const int size = Size();
  // An inline empty map has size 0 and never reaches KeyAt, which could not read it.
  for (int position = 1; position <= size; ++position) {
    if (KUVOmxAnyAccess::KeyAt(*this, position) == key.view()) {
      KUVOmxAnyAccess::AssignElement(value, *this, position);
      return S_OK;
    }
  }
  return E_FAIL;
}

// next_ bounds the walk for both representations, while key_ remembers the tape position of the
// next key, so that a parsed map is not searched from its start for each member. At the end, key
// and value stay untouched.
HRESULT KUVOmxAny::MapIterator::nextItem(KUVOmxKeyString& key, KUVOmxAny& value) {
  if (!map_.IsMap() || next_ > map_.Size()) return E_FAIL;
  if (const Document* document = KUVOmxAnyAccess::ParsedDocument(map_)) {
    // A parsed map's members are walked on its tape.
    if (key_ == 0) key_ = map_.node_ + 1;
    KUVOmxAnyAccess::SetKey(key, document->Text(key_));
    KUVOmxAnyAccess::AssignAt(value, map_, key_ + 1);
    key_ = document->After(key_ + 1);
  } else {
    KUVOmxAnyAccess::SetKey(key, KUVOmxAnyAccess::KeyAt(map_, next_));
    KUVOmxAnyAccess::AssignElement(value, map_, next_);
  }
  ++next_;
  return S_OK;
}

KUVOmxAny::operator KUVUnicodeString() const {
  return KUVUnicodeString(StringView());
}

// The view points into storage held by ref_, so it must not outlive the last value that shares it.
std::string_view KUVOmxAny::StringView() const noexcept {
  if (kind_ != Kind::String) return {};
  switch (rep_) {
    case Rep::Inline:
      return {};
    case Rep::Owned:
      return *static_cast<const std::string*>(ref_.get());
    case Rep::Parsed:
      break;
  }
  return KUVOmxAnyAccess::ParsedDocument(*this)->Text(node_);
}

HRESULT KUVOmxAny::GetInteger(std::int64_t& value) const noexcept {
  if (kind_ != Kind::Integer || unsigned_big_) return E_FAIL;
  value = integer_;
  return S_OK;
}

HRESULT KUVOmxAny::GetDouble(double& value) const noexcept {
  if (kind_ == Kind::Double) {
    value = double_;
  } else if (kind_ == Kind::Integer) {
    // The flag tells which field holds the number. Above 2^53 the result may be rounded:
    // 9007199254740993 becomes 9007199254740992.
    value = unsigned_big_ ? static_cast<double>(unsigned_) : static_cast<double>(integer_);
  } else {
    return E_FAIL;
  }
  return S_OK;
}

HRESULT KUVOmxAny::GetBoolean(bool& value) const noexcept {
  if (kind_ != Kind::Boolean) return E_FAIL;
  value = boolean_;
  return S_OK;
}

HRESULT KUVOmxAny::Append(const KUVOmxAny& value) {
  if (kind_ == Kind::Null) *this = EmptyArray();
  if (kind_ != Kind::Array) return E_FAIL;
  // Copy first: value may be this array itself, which must not end up inside itself.
  KUVOmxAny element = value;
  // When a = [1] is appended to itself, element raises the count to 2, so MutableItems copies the
  // vector and the result is [1, [1]].
  KUVOmxAnyAccess::MutableItems(*this).push_back(std::move(element));
  return S_OK;
}

// Unlike Append, this discards a value of any other kind, even for length 0. Growing adds default
// values at the end; shrinking drops the last elements.
HRESULT KUVOmxAny::Resize(int length) {
  if (length < 0) return E_INVALIDARG;
  if (kind_ != Kind::Array) *this = EmptyArray();
  // Leaving here spares a shared or parsed array a needless copy.
  if (length == Size()) return S_OK;
  KUVOmxAnyAccess::MutableItems(*this).resize(static_cast<std::size_t>(length));
  return S_OK;
}

// Replaces existing elements only: position Size() + 1 is refused, and Append must be used to
// grow.
HRESULT KUVOmxAny::Set(int position, const KUVOmxAny& value) {
  if (kind_ != Kind::Array || position < 1 || position > Size()) return E_INVALIDARG;
  KUVOmxAny element = value;  // value may be this array itself
  KUVOmxAnyAccess::MutableItems(*this)[static_cast<std::size_t>(position - 1)] = std::move(element);
  return S_OK;
}

// A key already present keeps its place and gets the new value; a new one goes to the end, so
// members stay in the order they were first put. Each call searches the members from the front.
HRESULT KUVOmxAny::MapPut(const KUVOmxKeyString& key, const KUVOmxAny& value) {
  if (kind_ == Kind::Null) *this = EmptyMap();
  if (kind_ != Kind::Map) return E_FAIL;
  KUVOmxAny member = value;  // value may be this map itself
  // Must follow the copy above: value may also refer to a member of this map, whose storage can go
  // when the members are unshared or the vector grows.
  auto& members = KUVOmxAnyAccess::MutableMembers(*this);
  for (auto& existing : members) {
    if (existing.key == key.view()) {
      existing.value = std::move(member);
      return S_OK;
    }
  }
  members.push_back({std::string(key.view()), std::move(member)});
  return S_OK;
}
