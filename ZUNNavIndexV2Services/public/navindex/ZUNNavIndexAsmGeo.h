#pragma once
// The context of an assembly-geometry question: the identifiers of the objects in whose context
// something is shown. It only keeps the list.
#include "navindex/ExportedByZUNNavIndexV2Services.h"
#include "navindex/KUVMath.h"
#include "navindex/KUVPLMID.h"
#include "navindex/KUVResult.h"

// Thread safety: plain data without a lock: one thread at a time while the list changes;
// GetListContext calls may overlap on any threads.
class ExportedByZUNNavIndexV2Services ZUNNavIndexAsmGeo {
public:
  // Where a context object stands; accepted with it and not interpreted.
  enum FlagPosition { First = 0, Last = 1 };

  ZUNNavIndexAsmGeo();
  ~ZUNNavIndexAsmGeo();

  // Appends id (the same id may be listed several times); E_FAIL for the null identifier.
  HRESULT AddContext(const KUVPLMID& id);
  // The same; the transformation and the flag are accepted and not kept.
  HRESULT AddContext(const KUVPLMID& id, const KUVMathTransformation& transformation,
                     const FlagPosition& position);
  // A copy of the list.
  KUVListValKUVPLMID GetListContext() const;
  HRESULT ResetContextList();

private:
  KUVListValKUVPLMID contexts_;
};
