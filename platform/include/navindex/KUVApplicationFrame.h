#pragma once
// The application's frame: for now only its busy cursor.
#include <functional>

#include "navindex/KUVPlatformExport.h"

class KUV_PLATFORM_API KUVApplicationFrame {
public:
  // Shows the busy cursor: calls the host's hook, does nothing without one.
  static void SetBusyCursor();
  // Installs the host's busy-cursor hook (empty: none).
  static void SetBusyCursorHook(std::function<void()> hook);
};
