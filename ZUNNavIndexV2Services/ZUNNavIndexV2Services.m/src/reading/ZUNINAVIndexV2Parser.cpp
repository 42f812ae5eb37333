/*
 * Answers interface queries for the parser base class and links its run-time metadata to that of
 * KUVBaseUnknown, which also handles the identifiers not matched here.
 */
#include "navindex/ZUNINAVIndexV2Parser.h"

const KUVIID IID_ZUNINAVIndexV2Parser = {
    0x5a554e49u, 0x4e41, 0x5649, {'n', 'd', 'x', 'V', '2', 'P', 'r', 's'}};

ZUNINAVIndexV2Parser::~ZUNINAVIndexV2Parser() = default;

HRESULT ZUNINAVIndexV2Parser::QueryInterface(const KUVIID& iid, void** object) noexcept {
  if (!(iid == IID_ZUNINAVIndexV2Parser)) return KUVBaseUnknown::QueryInterface(iid, object);
  if (!object) return E_POINTER;
  // The reference is counted before the pointer goes out, so the caller owes one Release.
  AddRef();
  *object = this;
  return S_OK;
}

const KUVMetaObject& ZUNINAVIndexV2Parser::ClassMetaObject() noexcept {
  static const KUVMetaObject meta{"ZUNINAVIndexV2Parser", &KUVBaseUnknown::ClassMetaObject()};
  return meta;
}

const KUVMetaObject* ZUNINAVIndexV2Parser::GetMetaObject() const noexcept {
  return &ClassMetaObject();
}
