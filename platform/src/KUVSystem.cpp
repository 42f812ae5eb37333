/*
 * Gives access to environment variables, the application's named arguments and the current
 * tenant's data. The arguments and the tenant are process-wide, each behind its own mutex, and
 * readers receive copies made under the lock. Arguments have to be set, directly or from a command
 * line, before a lookup can find them.
 */
#include "navindex/KUVSystem.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>

const char* KUVGetEnv(const char* name) {
  if (name == nullptr || *name == '\0') return nullptr;
  return std::getenv(name);
}

namespace {
std::mutex& ArgumentsMutex() {
  static std::mutex mutex;
  return mutex;
}
// Hands out a bare reference, so callers must hold ArgumentsMutex for as long as they use it.
std::vector<HLMSysApplicationArguments::Argument>& Arguments() {
  static std::vector<HLMSysApplicationArguments::Argument> arguments;
  return arguments;
}

template <class Text>
HRESULT GetArgument(const char* name, int& occurrence, int& count, Text& value) {
  count = 0;
  if (name == nullptr) return E_FAIL;
  std::lock_guard lock(ArgumentsMutex());
  const std::string* found = nullptr;
  for (const auto& [key, text] : Arguments()) {
    if (key != name) continue;
    // The scan goes on past the match so that count ends as the total: occurrence 0 of a name
    // given three times yields the first value and a count of 3. A negative or too large
    // occurrence fails, yet count is still filled in.
    if (count == occurrence) found = &text;
    ++count;
  }
  if (found == nullptr) return E_FAIL;
  value = Text(*found);
  return S_OK;
}
}  // namespace

HRESULT HLMSysTSGetArg(const char* name, int& occurrence, int& count, KUVUnicodeString& value) {
  return GetArgument(name, occurrence, count, value);
}

HRESULT HLMSysTSGetArg(const char* name, int& occurrence, int& count,
                       KUVSysTSUnicodeString& value) {
  return GetArgument(name, occurrence, count, value);
}

void HLMSysApplicationArguments::Set(std::vector<Argument> arguments) {
  std::lock_guard lock(ArgumentsMutex());
  Arguments() = std::move(arguments);
}

// Accepts -name value, --name value and either dash form with name=value. Parsing works on a local
// list without the lock, and the finished list replaces the old one in a single step.
HRESULT HLMSysApplicationArguments::SetFromCommandLine(int argc, const char* const* argv) {
  std::vector<Argument> parsed;
  HRESULT result = S_OK;
  for (int i = 0; i < argc && argv != nullptr; ++i) {
    std::string_view word = argv[i] ? argv[i] : "";
    if (word.size() < 2 || word[0] != '-') continue;
    word.remove_prefix(word[1] == '-' ? 2 : 1);
    // A bare "--" has nothing left after its dashes and is skipped.
    if (word.empty()) continue;
    if (const auto equals = word.find('='); equals != std::string_view::npos) {
      if (equals == 0) continue;
      parsed.emplace_back(std::string(word.substr(0, equals)),
                          std::string(word.substr(equals + 1)));
    } else if (i + 1 < argc && argv[i + 1] != nullptr) {
      // The next word becomes the value even if it starts with a dash, and the loop then steps
      // over it: "-a -b 5" stores "-b" for a and ignores the 5.
      parsed.emplace_back(std::string(word), std::string(argv[++i]));
    } else {
      result = E_INVALIDARG;
    }
  }
  // The arguments that did parse take effect even when a last name without a value makes the
  // result E_INVALIDARG.
  Set(std::move(parsed));
  return result;
}

void HLMSysApplicationArguments::Clear() {
  Set({});
}

namespace {
std::mutex& TenantMutex() {
  static std::mutex mutex;
  return mutex;
}
std::optional<HLMSysTenantData>& Tenant() {
  static std::optional<HLMSysTenantData> tenant;
  return tenant;
}
}  // namespace

HRESULT HLMSysGetCurrentTenantData(HLMSysTenantData& data) {
  std::lock_guard lock(TenantMutex());
  if (!Tenant()) return E_FAIL;
  data = *Tenant();
  return S_OK;
}

// Null clears the tenant, after which the getter returns E_FAIL.
void HLMSysSetCurrentTenantData(const HLMSysTenantData* data) {
  std::lock_guard lock(TenantMutex());
  if (data)
    Tenant() = *data;
  else
    Tenant().reset();
}
