#pragma once
// One hit of an answer: identifier, physical id, position matrix, representation address, type
// and time stamp, bounding box. Made by the response parser, which owns it; never changed after.
#include <memory>
#include <string_view>

#include "navindex/ExportedByZUNNavIndexV2Services.h"
#include "navindex/KUVMath.h"
#include "navindex/KUVPLMID.h"
#include "navindex/KUVResult.h"
#include "navindex/KUVText.h"

// Thread safety: once its parse has returned, any thread; calls may overlap (they only read), for
// as long as the parser lives.
class ExportedByZUNNavIndexV2Services ZUNNavIndexV23DParsedObject {
public:
  // Copies matrix (null: none); takes over the two corners (either may be null).
  ZUNNavIndexV23DParsedObject(const KUVPLMID& id, const KUVPLMID_Any& physicalId,
                              const KUVMathTransformation* matrix, int& timeStamp,
                              KUVUnicodeString url, KUVUnicodeString type, KUVMathPoint* minCorner,
                              KUVMathPoint* maxCorner);
  virtual ~ZUNNavIndexV23DParsedObject();
  ZUNNavIndexV23DParsedObject(const ZUNNavIndexV23DParsedObject&) = delete;
  ZUNNavIndexV23DParsedObject& operator=(const ZUNNavIndexV23DParsedObject&) = delete;

  HRESULT GetPLMID(KUVPLMID& id) const;
  // The record's own matrix (valid while the record lives); E_FAIL without one.
  HRESULT GetMathTransformation(KUVMathTransformation*& matrix) const;
  KUVMathTransformation* Matrix() const noexcept { return matrix_; }
  unsigned char IsMatrixDefined() const noexcept { return matrix_ ? 1 : 0; }
  // E_FAIL (out untouched) when the text is empty / the time stamp is 0.
  HRESULT GetUrl(KUVUnicodeString& url) const;
  HRESULT GetTypeLate(KUVUnicodeString& type) const;
  HRESULT GetTimeStamp(int& timeStamp) const;
  // E_FAIL (outputs untouched) unless both corners exist.
  HRESULT GetBoundingBoxAndCount(KUVMathPoint& minCorner, KUVMathPoint& maxCorner,
                                 int& count) const;
  // Always S_OK. id is always written; every other output only when the record holds a value
  // for it (the corners and the count only when both corners exist).
  HRESULT GetParsedObjectInfo(KUVPLMID& id, KUVMathTransformation*& matrix, KUVUnicodeString& url,
                              int& timeStamp, KUVUnicodeString& type, KUVMathPoint& minCorner,
                              KUVMathPoint& maxCorner, int& count) const;

  const KUVPLMID_Any& PhysicalId() const noexcept { return physicalId_; }

private:
  // The path reading reads the fields in place instead of copying each through GetParsedObjectInfo.
  friend class ZUNNavIndexV23DQueryParser;

  KUVPLMID id_;
  KUVPLMID_Any physicalId_;
  // Held in the record (one allocation less per hit); matrix_ points to it, or is null.
  KUVMathTransformation matrixStorage_;
  KUVMathTransformation* matrix_;
  // The address and the type: for the records the parser makes, views into its text store (the
  // type a literal), so that a hit costs no allocation for them; for others, into ownedTexts_.
  std::string_view url_;
  std::string_view type_;
  std::unique_ptr<char[]> ownedTexts_;
  int timeStamp_;
  // The corners taken over, or the box held in the record itself (two allocations less per hit
  // of a box answer); either way they go with the record.
  KUVMathPoint* minCorner_;
  KUVMathPoint* maxCorner_;
  KUVMathPoint minStorage_;
  KUVMathPoint maxStorage_;
  // The count given with every box: answers carry no count per hit, so a record gives this fixed
  // value, which callers know as "not counted".
  static constexpr int kNotCounted = -654;
  int count_ = kNotCounted;

  // Holds the box in the record instead of the corners taken over (the parser, which makes it).
  void HoldBox(const KUVMathPoint& minCorner, const KUVMathPoint& maxCorner);
};
