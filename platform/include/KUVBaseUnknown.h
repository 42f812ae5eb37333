#pragma once
// The platform's reference-counted object base. An object starts with one reference, held by
// whoever made it; Release deletes it when the last reference goes.
#include <atomic>

#include "KUVPlatformExport.h"
#include "KUVResult.h"

class KUV_PLATFORM_API KUVBaseUnknown {
public:
  KUVBaseUnknown() noexcept = default;
  // A copy is a new object with its own single reference.
  KUVBaseUnknown(const KUVBaseUnknown&) noexcept {}
  KUVBaseUnknown& operator=(const KUVBaseUnknown&) noexcept { return *this; }

  virtual unsigned long AddRef() noexcept;
  virtual unsigned long Release() noexcept;
  // The number of references held, for diagnostics and tests.
  unsigned long RefCount() const noexcept { return refs_.load(std::memory_order_relaxed); }

protected:
  virtual ~KUVBaseUnknown();

private:
  std::atomic<unsigned long> refs_{1};
};
