/*
 * Sends notifications to an installed sink, or to stderr when there is none, and keeps one
 * application object for the process.
 */
#include "navindex/KUVDialogs.h"

#include <cstdio>
#include <mutex>
#include <utility>

namespace {
std::mutex& SinkMutex() {
  static std::mutex mutex;
  return mutex;
}
KUVNotificationSink& Sink() {
  static KUVNotificationSink sink;
  return sink;
}
}  // namespace

KUVApplication* KUVApplication::MainApplication() noexcept {
  static KUVApplication application;
  return &application;
}

KUVNotificationSink KUVSetNotificationSink(KUVNotificationSink sink) {
  std::lock_guard lock(SinkMutex());
  return std::exchange(Sink(), std::move(sink));
}

KUVDlgNotify::KUVDlgNotify(KUVApplication*, const KUVString& name, long style)
    : name_(name.str()), style_(style) {}

KUVDlgNotify::~KUVDlgNotify() = default;

void KUVDlgNotify::DisplayBlocked(const KUVUnicodeString& message, const KUVUnicodeString& title) {
  KUVNotificationSink sink;
  {
    std::lock_guard lock(SinkMutex());
    sink = Sink();
  }
  // The sink runs without the lock, so it may show another notification or replace the sink.
  if (sink) {
    sink(KUVNotification{name_, style_, message, title});
    return;
  }
  std::fprintf(stderr, "notification: %s%s%s\n", title.ConvertToChar(), title.IsEmpty() ? "" : ": ",
               message.ConvertToChar());
}

void KUVDlgNotify::RequestDelayedDestruction() noexcept {
  // Repeated requests give up just one reference. The flag is set before Release, since that call
  // may end the dialog's life.
  if (destructionRequested_) return;
  destructionRequested_ = true;
  Release();
}
