#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>

#include "KUVOmxHttpBudget.h"
#include "navindex/KUVOmxHttp.h"

namespace {

// Takes a whole decimal number of at least 0 from the environment; anything else is ignored. 0
// means what it means set from code (no limit, or the default size cap).
template <typename T>
void FromEnvironment(const char* name, T& field) {
  const char* text = std::getenv(name);
  if (!text || !*text) return;
  const char* end = text + std::strlen(text);
  T value{};
  const auto [stop, error] = std::from_chars(text, end, value);
  if (error == std::errc{} && stop == end && value >= 0) field = value;
}

// Takes a text that is not empty from the environment.
void FromEnvironment(const char* name, std::string& field) {
  if (const char* text = std::getenv(name); text && *text) field = text;
}

KUVOmxHttpSettings FromEnvironment() {
  KUVOmxHttpSettings settings;
  FromEnvironment("NAVINDEX_HTTP_CONNECT_TIMEOUT_MS", settings.connectTimeoutMs);
  FromEnvironment("NAVINDEX_HTTP_LOW_SPEED_LIMIT", settings.lowSpeedLimitBytesPerSecond);
  FromEnvironment("NAVINDEX_HTTP_LOW_SPEED_TIME", settings.lowSpeedTimeSeconds);
  FromEnvironment("NAVINDEX_HTTP_TIMEOUT_MS", settings.totalTimeoutMs);
  FromEnvironment("NAVINDEX_HTTP_MAX_RESPONSE_BYTES", settings.maxResponseBytes);
  FromEnvironment("NAVINDEX_ANSWER_MEMORY_BUDGET_BYTES", settings.answerMemoryBudgetBytes);
  FromEnvironment("NAVINDEX_KEPT_MEMORY_CAP_BYTES", settings.keptMemoryCapBytes);
  FromEnvironment("NAVINDEX_HTTP_CA_BUNDLE", settings.caBundlePath);
  FromEnvironment("NAVINDEX_HTTP_USER_AGENT", settings.userAgent);
  return settings;
}

struct Store {
  std::mutex mutex;
  KUVOmxHttpSettings settings = FromEnvironment();
};

// Built at first use, so the environment is read once and after the host had a chance to set it.
Store& TheStore() {
  static Store store;
  return store;
}

}  // namespace

KUVOmxHttpSettings KUVOmxHttpSettings::Get() {
  Store& store = TheStore();
  const std::lock_guard lock(store.mutex);
  return store.settings;
}

void KUVOmxHttpSettings::Set(const KUVOmxHttpSettings& settings) {
  Store& store = TheStore();
  const std::lock_guard lock(store.mutex);
  store.settings = settings;
}

long long KUVOmxHttpSettings::DefaultAnswerMemoryBudget() noexcept {
  // Read once: the machine's memory does not change under a running process.
  static const long long budget = [] {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageBytes = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageBytes <= 0) return kFallbackAnswerMemoryBudget;
    return static_cast<long long>(pages) / 4 * 3 * pageBytes;
  }();
  return budget;
}

long long KUVOmxHttpSettings::AnswerMemoryBudget() const noexcept {
  return answerMemoryBudgetBytes > 0 ? answerMemoryBudgetBytes : DefaultAnswerMemoryBudget();
}

long long KUVOmxHttpSettings::DefaultKeptMemoryCap(long long budget) noexcept {
  return std::min(kDefaultKeptMemoryCeiling, std::max(budget, 0LL) / 16);
}

long long KUVOmxHttpSettings::KeptMemoryCap() const noexcept {
  return keptMemoryCapBytes > 0 ? keptMemoryCapBytes : DefaultKeptMemoryCap(AnswerMemoryBudget());
}

long long kuv::http::CurrentAnswerMemoryBudget() noexcept {
  Store& store = TheStore();
  const std::lock_guard lock(store.mutex);
  return store.settings.AnswerMemoryBudget();
}

long long kuv::http::CurrentKeptMemoryCap() noexcept {
  Store& store = TheStore();
  const std::lock_guard lock(store.mutex);
  return store.settings.KeptMemoryCap();
}
