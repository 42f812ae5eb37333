#pragma once
// The library's one export macro: the library builds with hidden visibility, so exactly the
// classes that carry it are exported.
#if defined(ZUN_NAVINDEX_BUILDING)
#define ExportedByZUNNavIndexV2Services __attribute__((visibility("default")))
#else
#define ExportedByZUNNavIndexV2Services
#endif
