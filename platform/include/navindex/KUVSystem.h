#pragma once
// Process environment, the application's named arguments and the current tenant.
#include <string>
#include <utility>
#include <vector>

#include "navindex/KUVPlatformExport.h"
#include "navindex/KUVResult.h"
#include "navindex/KUVText.h"

// The value of an environment variable of the process, or null when it is not set. The text is
// the process's own: copy it before the environment can change.
// Thread safety: any thread, as long as nothing changes the environment meanwhile (setenv and
// putenv are not thread-safe).
KUV_PLATFORM_API const char* KUVGetEnv(const char* name);

// Named application arguments. A host sets them explicitly, or from its command line.
//
// occurrence selects which value of a name given several times (0: the first); count receives
// how many times the name was given. S_OK with the value, or E_FAIL (value untouched) when the
// name was not given or occurrence is out of range.
//
// Thread safety: any thread; calls may overlap (a lock guards the arguments). A query reads the
// arguments it needs one by one: set them before queries run, not while they do.
KUV_PLATFORM_API HRESULT HLMSysTSGetArg(const char* name, int& occurrence, int& count,
                                        KUVUnicodeString& value);
KUV_PLATFORM_API HRESULT HLMSysTSGetArg(const char* name, int& occurrence, int& count,
                                        KUVSysTSUnicodeString& value);

// Thread safety: as HLMSysTSGetArg (the same lock).
class KUV_PLATFORM_API HLMSysApplicationArguments {
public:
  using Argument = std::pair<std::string, std::string>;
  // Replaces every argument with the given name/value pairs (names may repeat).
  static void Set(std::vector<Argument> arguments);
  // Replaces every argument with those of a command line: "-Name value" or "-Name=value" (one or
  // two dashes). Words that are not such a pair are ignored. E_INVALIDARG for a name without a
  // value at the end; the arguments read before it are kept.
  static HRESULT SetFromCommandLine(int argc, const char* const* argv);
  static void Clear();
};

// The current tenant of the application. Thread safety: a plain value.
class KUV_PLATFORM_API HLMSysTenantData {
public:
  HLMSysTenantData() = default;
  HLMSysTenantData(KUVUnicodeString name, bool cloud) : name_(std::move(name)), cloud_(cloud) {}
  unsigned char IsCloud() const noexcept { return cloud_ ? 1 : 0; }
  const KUVUnicodeString& GetName() const noexcept { return name_; }

private:
  KUVUnicodeString name_;
  bool cloud_ = false;
};

// S_OK with the current tenant, E_FAIL (data untouched) when the host has set none.
// Thread safety (both functions): any thread; calls may overlap (a lock guards the tenant).
KUV_PLATFORM_API HRESULT HLMSysGetCurrentTenantData(HLMSysTenantData& data);
// Sets (or, with null, clears) the current tenant.
KUV_PLATFORM_API void HLMSysSetCurrentTenantData(const HLMSysTenantData* data);
