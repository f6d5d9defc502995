#include "app/platform/desktop_platform.h"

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

std::shared_ptr<DeviceKeyStore> DesktopPlatform::deviceKeys(std::shared_ptr<SecretStore> store) {
  return std::make_shared<SecretDeviceKeyStore>(std::move(store));
}

}  // namespace mirelvoss
