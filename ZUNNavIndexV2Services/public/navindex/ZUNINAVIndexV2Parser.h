#pragma once
// Interface of a parser of the navigation index's answers: an object of the platform's object
// model that reads one query response.
#include "navindex/ExportedByZUNNavIndexV2Services.h"
#include "navindex/KUVBaseUnknown.h"
#include "navindex/KUVResult.h"

extern ExportedByZUNNavIndexV2Services const KUVIID IID_ZUNINAVIndexV2Parser;

// Thread safety: that of the implementation (the response parser: one thread at a time while it
// parses).
class ExportedByZUNNavIndexV2Services ZUNINAVIndexV2Parser : public KUVBaseUnknown {
public:
  ZUNINAVIndexV2Parser() = default;
  ZUNINAVIndexV2Parser(const ZUNINAVIndexV2Parser&) = default;
  ZUNINAVIndexV2Parser& operator=(const ZUNINAVIndexV2Parser&) = default;
  ~ZUNINAVIndexV2Parser() override;

  using KUVBaseUnknown::QueryInterface;
  HRESULT QueryInterface(const KUVIID& iid, void** object) noexcept override;
  const KUVMetaObject* GetMetaObject() const noexcept override;
  static const KUVMetaObject& ClassMetaObject() noexcept;

  virtual HRESULT ParseQueryResponse() = 0;
};
