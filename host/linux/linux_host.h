#pragma once
// The host on this desktop, put together: the window, the tray, notifications over the
// session bus, the XDG registrations, the session watch and the quit timer, around the
// portable window host and its channels.

#include <QDBusConnection>
#include <QDBusServiceWatcher>
#include <QStringList>
#include <functional>
#include <memory>

#include "base/clock.h"
#include "engine/core/deep_links.h"
#include "engine/qt_task_runner.h"
#include "host/common/window_host.h"
#include "host/linux/dbus_toasts.h"
#include "host/linux/desktop_session.h"
#include "host/linux/host_window.h"
#include "host/linux/tray_icon.h"
#include "host/linux/xdg_registration.h"

namespace mirelvoss::host {

// The quit fallback on an injectable clock.
class ClockTimer : public TimerPort {
 public:
  explicit ClockTimer(Clock& clock) : clock_(clock) {}
  void start(std::int64_t ms, std::function<void()> fire) override {
    handle_ = clock_.singleShot(ms, std::move(fire));
  }
  void stop() override { handle_.cancel(); }

 private:
  Clock& clock_;
  TimerHandle handle_;
};

struct LinuxHostOptions {
  bool startHidden = false;
  QString programPath;
  XdgFolders folders = XdgFolders::fromEnvironment();
  QDBusConnection sessionBus = QDBusConnection::sessionBus();
  QDBusConnection systemBus = QDBusConnection::systemBus();
  Clock* clock = &SystemClock::instance();
  ActivationQueue* activations = &ActivationQueue::process();
  // Whether the desktop has a notification area; notificationAreaAvailable when empty.
  std::function<bool()> trayAvailable;
};

class LinuxHost {
 public:
  // Takes the view into the window and serves the channels on the host's messenger end.
  LinuxHost(engine::EngineView* view, engine::BinaryMessenger& messenger, LinuxHostOptions options);
  ~LinuxHost();

  HostWindow& window() { return *window_; }
  WindowHost& host() { return *host_; }
  QtTray& tray() { return *tray_; }
  DbusToasts& toasts() { return *toasts_; }

  // Where handed-over links go; none until set.
  void setDeepLinks(engine::DeepLinks* links) { links_ = links; }
  // The engine has drawn: the window shows unless it started hidden.
  void firstFrame() { host_->firstFrame(); }
  // A later start's arguments: its links go to the application, and the window comes to
  // the front unless that start was one for the tray.
  void handOver(const QStringList& arguments);

 private:
  engine::QtTaskRunner loop_;
  std::unique_ptr<HostWindow> window_;
  std::unique_ptr<QtTray> tray_;
  std::unique_ptr<DbusToasts> toasts_;
  std::unique_ptr<XdgAutostart> autostart_;
  std::unique_ptr<ClockTimer> timer_;
  std::unique_ptr<WindowHost> host_;
  std::unique_ptr<DesktopSession> session_;
  std::unique_ptr<QDBusServiceWatcher> trayArea_;
  engine::DeepLinks* links_ = nullptr;
};

}  // namespace mirelvoss::host
