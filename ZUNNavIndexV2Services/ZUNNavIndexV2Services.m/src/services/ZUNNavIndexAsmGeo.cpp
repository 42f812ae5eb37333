/*
 * Keeps a list of context identifiers in the order they were added, refusing a null one with
 * E_FAIL and making no check for duplicates.
 */
#include "navindex/ZUNNavIndexAsmGeo.h"

ZUNNavIndexAsmGeo::ZUNNavIndexAsmGeo() = default;
ZUNNavIndexAsmGeo::~ZUNNavIndexAsmGeo() = default;

HRESULT ZUNNavIndexAsmGeo::AddContext(const KUVPLMID& id) {
  if (id == KUVPLMID_Null) return E_FAIL;
  contexts_.Append(id);
  return S_OK;
}

// The transformation and position are dropped; only the identifier is kept.
HRESULT ZUNNavIndexAsmGeo::AddContext(const KUVPLMID& id,
                                      const KUVMathTransformation& /*transformation*/,
                                      const FlagPosition& /*position*/) {
  return AddContext(id);
}

KUVListValKUVPLMID ZUNNavIndexAsmGeo::GetListContext() const {
  return contexts_;
}

HRESULT ZUNNavIndexAsmGeo::ResetContextList() {
  contexts_.RemoveAll();
  return S_OK;
}
