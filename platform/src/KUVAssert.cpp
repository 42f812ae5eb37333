/*
 * Passes a failed assertion to the installed handler, or prints it to stderr when there is none.
 */
#include "navindex/KUVAssert.h"

#include <cstdio>
#include <mutex>
#include <utility>

namespace {
std::mutex& HandlerMutex() {
  static std::mutex mutex;
  return mutex;
}
KUVAssertionHandler& Handler() {
  static KUVAssertionHandler handler;
  return handler;
}
}  // namespace

void __OmyAssertionFailed(const char* file, int line, const char* message) {
  KUVAssertionHandler handler;
  {
    std::lock_guard lock(HandlerMutex());
    handler = Handler();
  }
  // The copy runs with the lock released, so a handler may install another one without deadlock.
  if (handler) {
    handler(file ? file : "", line, message ? message : "");
    return;
  }
  std::fprintf(stderr, "assertion failed: %s:%d%s%s\n", file ? file : "?", line,
               message && *message ? ": " : "", message ? message : "");
}

// Gives back the previous handler, so that a caller can restore it later.
KUVAssertionHandler KUVSetAssertionHandler(KUVAssertionHandler handler) {
  std::lock_guard lock(HandlerMutex());
  return std::exchange(Handler(), std::move(handler));
}
