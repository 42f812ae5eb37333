/*
 * Reads the current time from a replaceable process-wide clock and formats instants as text. With
 * no clock set, the system clock is used.
 */
#include "navindex/KUVTime.h"

#include <ctime>
#include <mutex>
#include <utility>

namespace {
std::mutex& ClockMutex() {
  static std::mutex mutex;
  return mutex;
}
KUVTime::Clock& CurrentClock() {
  static KUVTime::Clock clock;
  return clock;
}
}  // namespace

KUVTime KUVTime::GetCurrentLocalTime() {
  Clock clock;
  {
    std::lock_guard lock(ClockMutex());
    // The copy lets the clock run outside the lock, so it may call SetClock itself.
    clock = CurrentClock();
  }
  return KUVTime(clock ? clock() : std::chrono::system_clock::now());
}

void KUVTime::SetClock(Clock clock) {
  std::lock_guard lock(ClockMutex());
  CurrentClock() = std::move(clock);
}

KUVUnicodeString KUVTime::ConvertToString(const KUVUnicodeString& format, const KUVTz& zone) const {
  if (format.IsEmpty()) return {};
  const std::time_t seconds = std::chrono::system_clock::to_time_t(instant_);
  std::tm parts{};
  // Selectors other than kUtc use the process's local time zone.
  const bool converted = zone.Selector() == KUVTz::kUtc ? gmtime_r(&seconds, &parts) != nullptr
                                                        : localtime_r(&seconds, &parts) != nullptr;
  if (!converted) return {};
  char text[256];
  // strftime returns 0 when the result and its terminator exceed 256 bytes, so such a text comes
  // back empty.
  const std::size_t length = std::strftime(text, sizeof text, format.ConvertToChar(), &parts);
  return KUVUnicodeString(std::string_view(text, length));
}
