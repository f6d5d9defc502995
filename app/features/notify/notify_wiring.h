#pragma once
// The desktop notification services of the application and when they exist: the alerts while
// a realtime socket and a signed-in user exist, the tray for the whole run (its dot following
// unread chats and its labels the interface language), autostart with its default, and the
// phone's notification and ringing services, which a desktop never has. The root keeps each
// alive; a rebuild disposes the old object first.

#include <memory>

#include <QCoro/QCoroTask>
#include <QString>

#include "app/core/notify/desktop_alerts.h"
#include "app/core/notify/desktop_tray.h"
#include "base/provider.h"

namespace mirelvoss {

// The phone build's notification and ringing services; never made on the desktop.
class AndroidNotify {
 public:
  virtual ~AndroidNotify() = default;
};
class AndroidRing {
 public:
  virtual ~AndroidRing() = default;
};

// The language of notification and tray texts: the signed-in account's interface language
// (also while the session reloads), else the desktop's, as one of the ten; "en" when none
// fits.
QString currentLang(ProviderContainer& container);

// Ends the current call before the program quits from the tray: a ringing one is declined, a
// placed, connecting or running one hung up, and the end is given 300 ms (on the calls'
// clock) to reach the service. Without a call it returns at once.
QCoro::Task<void> endCallBeforeQuit(ProviderContainer& container);

// Declines the call of that id when it is the one ringing here: the store's current call, not
// ended, not placed here, not answered yet. Any other id does nothing.
void declineIfRinging(ProviderContainer& container, const QString& callId);

extern const Provider<std::shared_ptr<DesktopAlerts>> desktopAlertsProvider;
extern const Provider<std::shared_ptr<DesktopTray>> desktopTrayProvider;
// Null where there is no desktop shell; then the switch is off and no default is applied.
extern const Provider<std::shared_ptr<StartWithWindows>> startWithWindowsControlProvider;
// Null on the desktop.
extern const Provider<std::shared_ptr<AndroidNotify>> androidNotifyProvider;
extern const Provider<std::shared_ptr<AndroidRing>> androidRingProvider;

}  // namespace mirelvoss
