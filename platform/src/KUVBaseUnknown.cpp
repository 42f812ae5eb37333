#include "KUVBaseUnknown.h"

KUVBaseUnknown::~KUVBaseUnknown() = default;

unsigned long KUVBaseUnknown::AddRef() noexcept {
  // A new reference is always made from one already held, so nothing needs ordering here.
  return refs_.fetch_add(1, std::memory_order_relaxed) + 1;
}

unsigned long KUVBaseUnknown::Release() noexcept {
  // acq_rel: the thread that drops the last reference must see every write made through the
  // others before it deletes the object.
  const unsigned long left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left == 0) delete this;
  return left;
}
