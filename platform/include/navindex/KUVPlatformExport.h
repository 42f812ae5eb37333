#pragma once
// Export macro of the platform's shared library: everything hosts and the library's headers need
// carries it; the rest stays hidden.
#if defined(KUV_PLATFORM_BUILDING)
#define KUV_PLATFORM_API __attribute__((visibility("default")))
#else
#define KUV_PLATFORM_API
#endif
