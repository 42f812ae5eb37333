#pragma once
// Message catalogs: texts shown to the user, by catalog name and key. A host loads the texts.
#include "navindex/KUVPlatformExport.h"
#include "navindex/KUVText.h"

// Thread safety: any thread; calls may overlap (a lock guards the texts).
class KUV_PLATFORM_API KUVMsgCatalog {
public:
  // The text of key in catalog; defaultText when the catalog holds no such key. The texts of this
  // platform take no parameters: parameters and the last argument are accepted for the callers'
  // sake.
  static KUVUnicodeString BuildMessage(const KUVString& catalog, const KUVString& key,
                                       const KUVUnicodeString* parameters, int parameterCount,
                                       const KUVUnicodeString& defaultText,
                                       KUVString* unused = nullptr);
  // Sets (replaces) the text of a key.
  static void SetMessage(const KUVString& catalog, const KUVString& key,
                         const KUVUnicodeString& text);
  // Forgets every text of a catalog.
  static void ClearCatalog(const KUVString& catalog);
};
