#pragma once
// What the desktop tells about the user's session, where it tells it: the screen saver's
// state on the session bus (while it is on, the screen is locked and shows nothing of ours)
// and the system's sleep on the system bus. Only the named services' own signals count.

#include <QDBusConnection>
#include <QObject>
#include <functional>

namespace mirelvoss::host {

class DesktopSession : public QObject {
  Q_OBJECT

 public:
  DesktopSession(QDBusConnection session, QDBusConnection system, std::function<void(bool)> locked,
                 std::function<void(bool)> displayOn, std::function<void(bool)> suspended,
                 QObject* parent = nullptr);

 private Q_SLOTS:
  void screenSaverActive(bool active);
  void prepareForSleep(bool sleeping);

 private:
  std::function<void(bool)> locked_;
  std::function<void(bool)> displayOn_;
  std::function<void(bool)> suspended_;
};

}  // namespace mirelvoss::host
