#pragma once
// Blocking notifications to the user. The host installs the sink that shows them (a dialog of
// its own, a log); without one, each notification is printed as one line on stderr.
#include <functional>

#include "navindex/KUVBaseUnknown.h"
#include "navindex/KUVPlatformExport.h"
#include "navindex/KUVText.h"

// The running application, parent of its dialogs.
// Thread safety: any thread (one object for the process, made on first use, without state).
class KUV_PLATFORM_API KUVApplication {
public:
  static KUVApplication* MainApplication() noexcept;

private:
  KUVApplication() = default;
};

struct KUVNotification {
  KUVUnicodeString name;  // the dialog's name
  long style = 0;
  KUVUnicodeString message;
  KUVUnicodeString title;
};

// Shows a notification and returns when the user has closed it.
using KUVNotificationSink = std::function<void(const KUVNotification&)>;
// Installs the sink (empty: the default line on stderr); returns the previous one.
// Thread safety: any thread; calls may overlap (a lock guards the sink). The sink is called on the
// thread that shows the notification, outside the lock, so it may run on several threads at once.
KUV_PLATFORM_API KUVNotificationSink KUVSetNotificationSink(KUVNotificationSink sink);

// Thread safety: one thread at a time per dialog (RequestDelayedDestruction is not locked);
// distinct dialogs on distinct threads are independent.
class KUV_PLATFORM_API KUVDlgNotify : public KUVBaseUnknown {
public:
  KUVDlgNotify(KUVApplication* parent, const KUVString& name, long style);
  // Shows message under title through the sink; returns when the user closed it.
  void DisplayBlocked(const KUVUnicodeString& message, const KUVUnicodeString& title);
  // The dialog goes away once it is no longer shown: the maker's reference is dropped.
  void RequestDelayedDestruction() noexcept;

private:
  ~KUVDlgNotify() override;
  KUVUnicodeString name_;
  long style_;
  bool destructionRequested_ = false;
};
