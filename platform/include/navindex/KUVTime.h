#pragma once
// Time of the platform, with a clock a host or a test can replace.
#include <chrono>
#include <functional>

#include "navindex/KUVPlatformExport.h"
#include "navindex/KUVText.h"

// Time-zone selector of text conversions: 1 the machine's local time zone, 0 UTC.
// Thread safety: a plain value.
class KUV_PLATFORM_API KUVTz {
public:
  static constexpr int kUtc = 0;
  static constexpr int kLocal = 1;
  explicit KUVTz(int selector = kLocal) noexcept : selector_(selector) {}
  int Selector() const noexcept { return selector_; }

private:
  int selector_;
};

// Thread safety: any thread; calls may overlap. A time is a plain value; a lock guards the clock,
// which is called outside it on the asking thread, so it may run on several at once.
class KUV_PLATFORM_API KUVTime {
public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  explicit KUVTime(std::chrono::system_clock::time_point instant) noexcept : instant_(instant) {}
  // Now, by the platform's clock.
  static KUVTime GetCurrentLocalTime();
  // Text of the time in a strftime format, in the selected time zone (any selector other than
  // 0 is the local zone). The empty text for an empty format.
  KUVUnicodeString ConvertToString(const KUVUnicodeString& format, const KUVTz& zone) const;
  std::chrono::system_clock::time_point Instant() const noexcept { return instant_; }

  // Replaces the platform's clock (an empty clock restores the system clock).
  static void SetClock(Clock clock);

private:
  std::chrono::system_clock::time_point instant_;
};
