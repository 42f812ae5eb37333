/*
 * Hands out the version string that the library was built with.
 */
#include "navindex/ZUNNavIndexV2Version.h"

const char* ZUNNavIndexV2LibraryVersion() noexcept {
  return ZUN_NAVINDEX_VERSION_STRING;
}
