#pragma once
// The assertion hook: developer diagnostics (a file and a line) that never reach the user.
#include <functional>

#include "navindex/KUVPlatformExport.h"

// Reports a diagnostic. The default handler prints one line on stderr; a host can install its own.
// Thread safety: any thread; calls may overlap (a lock guards the handler, which is called outside
// it on the reporting thread: it may run on several threads at once, and a report under way keeps
// the handler it took even when another is installed meanwhile).
KUV_PLATFORM_API void __OmyAssertionFailed(const char* file, int line,
                                           const char* message = nullptr);

using KUVAssertionHandler = std::function<void(const char* file, int line, const char* message)>;

// Installs the handler that __OmyAssertionFailed calls; an empty handler restores the default.
// Returns the previous handler (empty when the default was active).
KUV_PLATFORM_API KUVAssertionHandler KUVSetAssertionHandler(KUVAssertionHandler handler);
