/*
 * Passes two D-Bus signals on to the callbacks given at construction: the screen saver's state as
 * locked and display on, the system's sleep as suspended. Nothing here asks for the current state,
 * so the callbacks stay silent until the first signal arrives.
 */
#include "host/linux/desktop_session.h"

namespace mirelvoss::host {

DesktopSession::DesktopSession(QDBusConnection session, QDBusConnection system,
                               std::function<void(bool)> locked,
                               std::function<void(bool)> displayOn,
                               std::function<void(bool)> suspended, QObject* parent)
    : QObject(parent),
      locked_(std::move(locked)),
      displayOn_(std::move(displayOn)),
      suspended_(std::move(suspended)) {
  // A bus that is not connected is skipped, and its callbacks are then never called.
  if (session.isConnected()) {
    session.connect(QStringLiteral("org.freedesktop.ScreenSaver"),
                    QStringLiteral("/org/freedesktop/ScreenSaver"),
                    QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("ActiveChanged"),
                    this, SLOT(screenSaverActive(bool)));
  }
  if (system.isConnected()) {
    system.connect(QStringLiteral("org.freedesktop.login1"),
                   QStringLiteral("/org/freedesktop/login1"),
                   QStringLiteral("org.freedesktop.login1.Manager"),
                   QStringLiteral("PrepareForSleep"), this, SLOT(prepareForSleep(bool)));
  }
}

void DesktopSession::screenSaverActive(bool active) {
  if (locked_) locked_(active);
  // The desktop says nothing of its own about the display's power; the screen saver
  // blanks it.
  if (displayOn_) displayOn_(!active);
}

// The signal comes with true before the sleep and false after waking, so one slot serves both.
void DesktopSession::prepareForSleep(bool sleeping) {
  if (suspended_) suspended_(sleeping);
}

}  // namespace mirelvoss::host

#include "moc_desktop_session.cpp"
