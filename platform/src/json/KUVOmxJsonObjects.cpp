// KUVOmxJsonObject, KUVOmxJsonArray and KUVOmxKeyValueBlock: typed access over KUVOmxAny.
#include <limits>

#include "KUVOmxJsonDetail.h"
#include "navindex/KUVAssert.h"

namespace {

// Only a string passes: a number or any other kind gives E_FAIL with value untouched, never a
// converted text. GetString of both the object and the array ends here.
HRESULT ReadString(const KUVOmxAny& found, KUVUnicodeString& value) {
  if (!found.IsString()) return E_FAIL;
  value = KUVUnicodeString(found.StringView());
  return S_OK;
}

// Reads through a std::int64_t local because long long can be a distinct type of the same width,
// to which GetInteger's reference parameter would not bind. Any failure becomes E_FAIL, and value
// is written only on success.
HRESULT ReadLong(const KUVOmxAny& found, long long& value) {
  std::int64_t integer = 0;
  if (FAILED(found.GetInteger(integer))) return E_FAIL;
  value = integer;
  return S_OK;
}

}  // namespace

// A value of another kind is dropped without an error and map_ keeps its default, so a caller that
// must tell the two cases apart checks IsMap() first.
KUVOmxJsonObject::KUVOmxJsonObject(const KUVOmxAny& value) {
  if (value.IsMap()) map_ = value;
}

KUVOmxJsonObject& KUVOmxJsonObject::PutString(const KUVOmxKeyString& key,
                                              const KUVUnicodeString& value) {
  return PutValue(key, KUVOmxAny(value));
}

KUVOmxJsonObject& KUVOmxJsonObject::PutInteger(const KUVOmxKeyString& key, int value) {
  return PutValue(key, KUVOmxAny(value));
}

KUVOmxJsonObject& KUVOmxJsonObject::PutLong(const KUVOmxKeyString& key, long long value) {
  // The cast names the integer type outright, since std::int64_t may be long rather than long
  // long.
  return PutValue(key, KUVOmxAny(static_cast<std::int64_t>(value)));
}

KUVOmxJsonObject& KUVOmxJsonObject::PutDouble(const KUVOmxKeyString& key, double value) {
  return PutValue(key, KUVOmxAny(value));
}

KUVOmxJsonObject& KUVOmxJsonObject::PutJsonObject(const KUVOmxKeyString& key,
                                                  const KUVOmxJsonObject& value) {
  return PutValue(key, value.map_);
}

KUVOmxJsonObject& KUVOmxJsonObject::PutJsonArray(const KUVOmxKeyString& key,
                                                 const KUVOmxJsonArray& value) {
  return PutValue(key, value.AsKUVOmxAny());
}

// The typed puts above all end here; returning *this lets calls be chained.
KUVOmxJsonObject& KUVOmxJsonObject::PutValue(const KUVOmxKeyString& key, const KUVOmxAny& value) {
  map_.MapPut(key, value);
  return *this;
}

// A missing key and a member that is no string both give E_FAIL, so the caller can't tell them
// apart.
HRESULT KUVOmxJsonObject::GetString(const KUVOmxKeyString& key, KUVUnicodeString& value) const {
  KUVOmxAny found;
  if (FAILED(map_.MapGetValue(key, found))) return E_FAIL;
  return ReadString(found, value);
}

HRESULT KUVOmxJsonObject::GetJsonObject(const KUVOmxKeyString& key, KUVOmxJsonObject& value) const {
  KUVOmxAny found;
  // The kind is checked before wrapping: the constructor would quietly turn a number into an
  // object without its data, and the call would report S_OK.
  if (FAILED(map_.MapGetValue(key, found)) || !found.IsMap()) return E_FAIL;
  value = KUVOmxJsonObject(found);
  return S_OK;
}

HRESULT KUVOmxJsonObject::GetJsonArray(const KUVOmxKeyString& key, KUVOmxJsonArray& value) const {
  KUVOmxAny found;
  if (FAILED(map_.MapGetValue(key, found)) || !found.IsArray()) return E_FAIL;
  value = KUVOmxJsonArray(found);
  return S_OK;
}

HRESULT KUVOmxJsonObject::GetLong(const KUVOmxKeyString& key, long long& value) const {
  KUVOmxAny found;
  if (FAILED(map_.MapGetValue(key, found))) return E_FAIL;
  return ReadLong(found, value);
}

HRESULT KUVOmxJsonObject::GetDouble(const KUVOmxKeyString& key, double& value) const {
  KUVOmxAny found;
  if (FAILED(map_.MapGetValue(key, found))) return E_FAIL;
  // The code from the conversion is passed on as it is, while GetLong turns any failure into
  // E_FAIL.
  return found.GetDouble(value);
}

HRESULT KUVOmxJsonObject::GetValue(const KUVOmxKeyString& key, KUVOmxAny& value) const {
  return map_.MapGetValue(key, value);
}

KUVUnicodeString KUVOmxJsonObject::ToString() const {
  return map_.ToString();
}

KUVOmxJsonArray::KUVOmxJsonArray(const KUVOmxAny& value) {
  if (value.IsArray()) array_ = value;
}

KUVOmxJsonArray& KUVOmxJsonArray::PutString(const KUVUnicodeString& value) {
  // Positions count from 1, so Length() + 1 is the place after the last element, which PutValue
  // treats as an append.
  return PutValue(Length() + 1, KUVOmxAny(value));
}

KUVOmxJsonArray& KUVOmxJsonArray::PutString(int position, const KUVUnicodeString& value) {
  return PutValue(position, KUVOmxAny(value));
}

KUVOmxJsonArray& KUVOmxJsonArray::PutJsonObject(const KUVOmxJsonObject& value) {
  return PutValue(Length() + 1, value.AsKUVOmxAny());
}

KUVOmxJsonArray& KUVOmxJsonArray::PutJsonObject(int position, const KUVOmxJsonObject& value) {
  return PutValue(position, value.AsKUVOmxAny());
}

KUVOmxJsonArray& KUVOmxJsonArray::PutJsonArray(const KUVOmxJsonArray& value) {
  return PutValue(Length() + 1, value.array_);
}

KUVOmxJsonArray& KUVOmxJsonArray::PutDouble(double value) {
  return PutValue(Length() + 1, KUVOmxAny(value));
}

KUVOmxJsonArray& KUVOmxJsonArray::PutDouble(int position, double value) {
  return PutValue(position, KUVOmxAny(value));
}

KUVOmxJsonArray& KUVOmxJsonArray::PutInteger(int value) {
  return PutValue(Length() + 1, KUVOmxAny(value));
}

KUVOmxJsonArray& KUVOmxJsonArray::PutInteger(int position, int value) {
  return PutValue(position, KUVOmxAny(value));
}

// Replaces an element or appends one. With three elements, position 2 goes to Set, 4 appends, and
// 0 or 5 also goes to Set, whose failure is reported to the assertion hook. The caller gets *this
// either way, so the hook is the only sign of a refused position.
KUVOmxJsonArray& KUVOmxJsonArray::PutValue(int position, const KUVOmxAny& value) {
  if (position == Length() + 1) {
    array_.Append(value);
  } else if (FAILED(array_.Set(position, value))) {
    __OmyAssertionFailed(__FILE__, __LINE__, "KUVOmxJsonArray: put position out of range");
  }
  return *this;
}

HRESULT KUVOmxJsonArray::GetJsonObject(int position, KUVOmxJsonObject& value) const {
  // AssignMapElement reads parsed containers only, so this test picks the arrays it can serve;
  // others take the path through operator[] below. When it returns false, value keeps what it
  // held.
  if (KUVOmxView(array_).Exists()) {
    // The element is found once, and refills value in place.
    return KUVOmxAnyAccess::AssignMapElement(value.map_, array_, position) ? S_OK : E_FAIL;
  }
  const KUVOmxAny found = array_[position];
  if (!found.IsMap()) return E_FAIL;
  value = KUVOmxJsonObject(found);
  return S_OK;
}

HRESULT KUVOmxJsonArray::GetJsonArray(int position, KUVOmxJsonArray& value) const {
  const KUVOmxAny found = array_[position];
  // As with objects, the check must precede the constructor, which accepts any kind without
  // complaint.
  if (!found.IsArray()) return E_FAIL;
  value = KUVOmxJsonArray(found);
  return S_OK;
}

HRESULT KUVOmxJsonArray::GetString(int position, KUVUnicodeString& value) const {
  return ReadString(array_[position], value);
}

HRESULT KUVOmxJsonArray::GetInteger(int position, int& value) const {
  std::int64_t integer = 0;
  // The element is read at 64 bits and then checked against int: 2147483648 gives E_FAIL instead
  // of wrapping to a negative number. The range tests run only once the read has succeeded.
  if (FAILED(array_[position].GetInteger(integer)) || integer < std::numeric_limits<int>::min() ||
      integer > std::numeric_limits<int>::max()) {
    return E_FAIL;
  }
  value = static_cast<int>(integer);
  return S_OK;
}

HRESULT KUVOmxJsonArray::GetDouble(int position, double& value) const {
  return array_[position].GetDouble(value);
}

KUVUnicodeString KUVOmxJsonArray::ToString() const {
  return array_.ToString();
}

HRESULT KUVOmxKeyValueBlock::GetValue(const KUVOmxKeyString& key, KUVOmxAny& value) const {
  return map_.MapGetValue(key, value);
}

// Unlike the getters above, which leave their output alone when the kind is wrong, a failure here
// resets the block, so that members of an earlier map can't be read as if they came from this
// value.
HRESULT operator>>(const KUVOmxAny& value, KUVOmxKeyValueBlock& block) {
  if (!value.IsMap()) {
    block.map_ = KUVOmxAny();
    return E_FAIL;
  }
  block.map_ = value;
  return S_OK;
}
