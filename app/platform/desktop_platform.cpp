/*
 * Hands out the desktop's services: the shell, window frame and drops are application-wide runner
 * objects, while the media saver and screen guard are built on first use and kept until the
 * program ends.
 */
#include "app/platform/desktop_platform.h"

#include "app/core/config/config.h"
#include "app/platform/runner_window.h"
#include "app/platform/secrets/secret_device_key_store.h"

namespace mirelvoss {

FileDrops* DesktopPlatform::fileDrops() {
  return &RunnerDrops::app();
}

DesktopShell* DesktopPlatform::desktopShell() {
  return &RunnerWindow::app();
}

WindowFrame* DesktopPlatform::windowFrame() {
  return &RunnerWindow::app();
}

MediaSaver* DesktopPlatform::mediaSaver() {
  static DesktopMediaSaver saver([] {
    // The service's origin only: a signed address is a key to the media.
    const QUrl api = AppConfig::of().api;
    QUrl origin;
    origin.setScheme(api.scheme());
    origin.setHost(api.host());
    origin.setPort(api.port());
    origin.setPath(QStringLiteral("/"));
    return origin.toString();
  });
  return &saver;
}

ScreenGuard* DesktopPlatform::screenGuard() {
  static ShellScreenGuard guard([this] { return desktopShell(); });
  return &guard;
}

std::shared_ptr<DeviceKeyStore> DesktopPlatform::deviceKeys(std::shared_ptr<SecretStore> store) {
  return std::make_shared<SecretDeviceKeyStore>(std::move(store));
}

}  // namespace mirelvoss
