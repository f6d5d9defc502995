#pragma once
// The host's tray in step with the application: the unread dot and the two menu labels in
// the interface language (right to left for Arabic), a one-time hint the first time the
// window goes to the tray, and the tray's Quit, which first ends what must end. Beside it
// the login autostart: turned on once by default, then only by the user's choice.
//
//   auto tray = std::make_shared<DesktopTray>(*shell, store, beforeQuit);
//   tray->start();
//   co_await tray->show(anyUnread, lang);        // the host hears only of changes
//
// Host and store failures are logged and swallowed; none reaches the user.

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <QCoro/QCoroTask>
#include <QString>

#include "base/subscription.h"

namespace mirelvoss {

class DesktopShell;
class SecretStore;

inline constexpr char kTrayHintKey[] = "windows.tray_hint_shown";
inline constexpr char kAutostartKey[] = "windows.start_with_windows";

class DesktopTray : public std::enable_shared_from_this<DesktopTray> {
 public:
  DesktopTray(DesktopShell& shell, std::shared_ptr<SecretStore> store,
              std::function<QCoro::Task<void>()> beforeQuit);

  // Follows the window going to the tray and the tray's Quit.
  void start();
  QCoro::Task<void> show(bool dot, QString lang);
  void dispose();

 private:
  QCoro::Task<void> onHidden();
  QCoro::Task<void> onQuit();

  DesktopShell& shell_;
  std::shared_ptr<SecretStore> store_;
  std::function<QCoro::Task<void>()> beforeQuit_;
  QString lang_ = QStringLiteral("en");
  std::optional<std::pair<bool, QString>> lastShown_;
  bool hintBusy_ = false;
  bool quitting_ = false;
  std::vector<Subscription> subscriptions_;
};

// Starting with the desktop session.
class StartWithWindows : public std::enable_shared_from_this<StartWithWindows> {
 public:
  StartWithWindows(DesktopShell& shell, std::shared_ptr<SecretStore> store)
      : shell_(shell), store_(std::move(store)) {}

  // Turns autostart on the first time only; a failure leaves it to the next start.
  QCoro::Task<void> applyDefault();
  // Whether autostart is now on, by the host's answer; the choice is kept either way.
  QCoro::Task<bool> set(bool on);
  QCoro::Task<bool> isOn();

 private:
  DesktopShell& shell_;
  std::shared_ptr<SecretStore> store_;
};

}  // namespace mirelvoss
