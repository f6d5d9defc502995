/*
 * Builds the portable window host on this desktop's ports and routes outside events into it. The
 * ports come first, the host takes references to them, and then the window, the tray and the
 * session watch are pointed back at the host. Tray commands, lock and display state and the
 * arguments of later starts reach the host through these links.
 */
#include "host/linux/linux_host.h"

#include "host/common/hand_over.h"

namespace mirelvoss::host {

LinuxHost::LinuxHost(engine::EngineView* view, engine::BinaryMessenger& messenger,
                     LinuxHostOptions options)
    : window_(std::make_unique<HostWindow>(view)),
      tray_(std::make_unique<QtTray>(options.trayAvailable)),
      toasts_(std::make_unique<DbusToasts>(options.sessionBus, *options.activations)),
      autostart_(std::make_unique<XdgAutostart>(options.folders)),
      timer_(std::make_unique<ClockTimer>(*options.clock)) {
  host_ = std::make_unique<WindowHost>(
      HostPorts{window_->port(), *tray_, *toasts_, *autostart_, *timer_, loop_,
                *options.activations, xdgAutostartCommand(options.programPath)},
      options.startHidden);
  window_->setHost(host_.get());
  tray_->setCommandHandler([this](TrayCommand command) { host_->trayCommand(command); });
  host_->attach(messenger);
  session_ = std::make_unique<DesktopSession>(
      options.sessionBus, options.systemBus, [this](bool locked) { host_->setLocked(locked); },
      [this](bool on) { host_->setDisplayOn(on); },
      [this](bool suspended) { host_->setSuspended(suspended); });
  // The notification area (re)appearing: the tray icon goes back in when it is wanted.
  trayArea_ = std::make_unique<QDBusServiceWatcher>(QString::fromLatin1(kStatusNotifierWatcher),
                                                    options.sessionBus,
                                                    QDBusServiceWatcher::WatchForRegistration);
  QObject::connect(trayArea_.get(), &QDBusServiceWatcher::serviceRegistered, trayArea_.get(),
                   [this] { host_->tray().areaRestarted(); });
}

LinuxHost::~LinuxHost() {
  // Teardown runs while the window, the tray and the timer still exist. The window then loses its
  // raw pointer to the host, because members are destroyed in reverse order and the host goes
  // before the window.
  host_->teardown();
  window_->setHost(nullptr);
}

void LinuxHost::handOver(const QStringList& arguments) {
  std::vector<std::u16string> units;
  for (const auto& argument : arguments) units.push_back(argument.toStdU16String());
  const HandOver handOver = readHandOver(units);
  // With no links target set, the links are dropped, yet the window can still come to the front.
  if (links_) {
    for (const auto& link : handOver.links) links_->open(link);
  }
  if (handOver.bringToFront) host_->showAndFocus();
}

}  // namespace mirelvoss::host
