#pragma once
// Named settings repositories of the application ("WBXNavigator", ...), holding unsigned values
// by key. Hosts write them; the library only reads.
#include "navindex/KUVPlatformExport.h"
#include "navindex/KUVResult.h"

class KUVISysSettingController;

// Thread safety: any thread; calls may overlap (one lock guards the repositories, another each
// repository's values). A repository lives as long as the process.
class KUV_PLATFORM_API KUVSettingRepository {
public:
  enum AccessType { ReadOnly = 0, ReadWrite = 1 };

  // The repository of that name, made on first use; never null, owned by the platform. The
  // integer and the controller are accepted for the callers' sake and not used here.
  static KUVSettingRepository* GetRepository(const char* name, int flags = 0,
                                             AccessType access = ReadWrite,
                                             KUVISysSettingController* controller = nullptr);

  // Copies up to count values of the setting into values: S_OK, or E_FAIL (values untouched)
  // when the setting does not exist (or values is null, or count below 1).
  HRESULT ReadSetting(const char* key, unsigned int* values, long count) const;
  // Writes count values (at least one); E_INVALIDARG otherwise.
  HRESULT WriteSetting(const char* key, const unsigned int* values, long count);
  // Removes the setting; S_FALSE when it did not exist.
  HRESULT RemoveSetting(const char* key);

  KUVSettingRepository(const KUVSettingRepository&) = delete;
  KUVSettingRepository& operator=(const KUVSettingRepository&) = delete;

private:
  KUVSettingRepository();
  ~KUVSettingRepository();
  struct Deleter;
  struct Values;
  Values* values_;
};
