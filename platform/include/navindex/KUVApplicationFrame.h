#pragma once
// The application's frame: for now only its busy cursor.
#include <functional>

#include "navindex/KUVPlatformExport.h"

// Thread safety: any thread; calls may overlap (a lock guards the hook). The hook is called on the
// thread that shows the cursor (each query's, after its exchange), outside the lock, so it may run
// on several threads at once.
class KUV_PLATFORM_API KUVApplicationFrame {
public:
  // Shows the busy cursor: calls the host's hook, does nothing without one.
  static void SetBusyCursor();
  // Installs the host's busy-cursor hook (empty: none).
  static void SetBusyCursorHook(std::function<void()> hook);
};
