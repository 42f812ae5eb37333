/*
 * Runs a replaceable hook when the busy cursor is asked for, and does nothing while none is set.
 */
#include "navindex/KUVApplicationFrame.h"

#include <mutex>
#include <utility>

namespace {
std::mutex& HookMutex() {
  static std::mutex mutex;
  return mutex;
}
std::function<void()>& Hook() {
  static std::function<void()> hook;
  return hook;
}
}  // namespace

void KUVApplicationFrame::SetBusyCursor() {
  std::function<void()> hook;
  {
    std::lock_guard lock(HookMutex());
    hook = Hook();
  }
  // Called outside the lock, so the hook may itself replace the hook.
  if (hook) hook();
}

void KUVApplicationFrame::SetBusyCursorHook(std::function<void()> hook) {
  std::lock_guard lock(HookMutex());
  Hook() = std::move(hook);
}
