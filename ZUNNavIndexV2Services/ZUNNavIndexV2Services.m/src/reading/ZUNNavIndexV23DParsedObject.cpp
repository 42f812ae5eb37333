/*
 * Holds what was read of one hit and gives it out piece by piece or all at once. The parser's
 * readings fill a record partly through the constructor and partly by setting its fields or
 * calling HoldBox, and path reading later uses those fields directly. Absence is encoded in the
 * values: a null matrix or corner pointer, an empty text, a zero time stamp.
 */
#include "navindex/ZUNNavIndexV23DParsedObject.h"

#include <algorithm>

// The matrix is copied, so the caller's may go afterwards; the corners are not, and the record
// takes ownership of these heap points.
ZUNNavIndexV23DParsedObject::ZUNNavIndexV23DParsedObject(
    const KUVPLMID& id, const KUVPLMID_Any& physicalId, const KUVMathTransformation* matrix,
    int& timeStamp, KUVUnicodeString url, KUVUnicodeString type, KUVMathPoint* minCorner,
    KUVMathPoint* maxCorner)
    : id_(id),
      physicalId_(physicalId),
      matrixStorage_(matrix ? *matrix : KUVMathTransformation()),
      matrix_(matrix ? &matrixStorage_ : nullptr),
      timeStamp_(timeStamp),
      minCorner_(minCorner),
      maxCorner_(maxCorner) {
  const std::string_view urlText = url.view();
  const std::string_view typeText = type.view();
  if (urlText.empty() && typeText.empty()) return;
  // Both texts share one block without terminators: a 5-byte url and a 3-byte type take 8 bytes,
  // with the type starting at offset 5.
  ownedTexts_ = std::make_unique_for_overwrite<char[]>(urlText.size() + typeText.size());
  char* const bytes = ownedTexts_.get();
  std::copy(urlText.begin(), urlText.end(), bytes);
  std::copy(typeText.begin(), typeText.end(), bytes + urlText.size());
  url_ = {bytes, urlText.size()};
  type_ = {bytes + urlText.size(), typeText.size()};
}

ZUNNavIndexV23DParsedObject::~ZUNNavIndexV23DParsedObject() {
  // Corners held inline by HoldBox are members and must not be deleted.
  if (minCorner_ != &minStorage_) delete minCorner_;
  if (maxCorner_ != &maxStorage_) delete maxCorner_;
}

void ZUNNavIndexV23DParsedObject::HoldBox(const KUVMathPoint& minCorner,
                                          const KUVMathPoint& maxCorner) {
  if (minCorner_ != &minStorage_) delete minCorner_;
  if (maxCorner_ != &maxStorage_) delete maxCorner_;
  minStorage_ = minCorner;
  maxStorage_ = maxCorner;
  minCorner_ = &minStorage_;
  maxCorner_ = &maxStorage_;
}

HRESULT ZUNNavIndexV23DParsedObject::GetPLMID(KUVPLMID& id) const {
  id = id_;
  return S_OK;
}

HRESULT ZUNNavIndexV23DParsedObject::GetMathTransformation(KUVMathTransformation*& matrix) const {
  // The pointer handed out leads into this record: the caller must not delete it or use it after
  // the record is gone.
  if (!matrix_) return E_FAIL;
  matrix = matrix_;
  return S_OK;
}

HRESULT ZUNNavIndexV23DParsedObject::GetUrl(KUVUnicodeString& url) const {
  if (url_.empty()) return E_FAIL;
  url.Assign(url_);
  return S_OK;
}

HRESULT ZUNNavIndexV23DParsedObject::GetTypeLate(KUVUnicodeString& type) const {
  if (type_.empty()) return E_FAIL;
  type.Assign(type_);
  return S_OK;
}

HRESULT ZUNNavIndexV23DParsedObject::GetTimeStamp(int& timeStamp) const {
  if (timeStamp_ == 0) return E_FAIL;
  timeStamp = timeStamp_;
  return S_OK;
}

HRESULT ZUNNavIndexV23DParsedObject::GetBoundingBoxAndCount(KUVMathPoint& minCorner,
                                                            KUVMathPoint& maxCorner,
                                                            int& count) const {
  if (!minCorner_ || !maxCorner_) return E_FAIL;
  minCorner = *minCorner_;
  maxCorner = *maxCorner_;
  count = count_;
  return S_OK;
}

HRESULT ZUNNavIndexV23DParsedObject::GetParsedObjectInfo(
    KUVPLMID& id, KUVMathTransformation*& matrix, KUVUnicodeString& url, int& timeStamp,
    KUVUnicodeString& type, KUVMathPoint& minCorner, KUVMathPoint& maxCorner, int& count) const {
  id = id_;
  // Unlike the single getters, an absent part is no failure here: its argument keeps the caller's
  // value, so callers should initialise them all beforehand.
  if (matrix_) matrix = matrix_;
  if (!url_.empty()) url.Assign(url_);
  if (timeStamp_ != 0) timeStamp = timeStamp_;
  if (!type_.empty()) type.Assign(type_);
  GetBoundingBoxAndCount(minCorner, maxCorner, count);
  return S_OK;
}
