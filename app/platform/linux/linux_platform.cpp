// The Linux build's platform.
#include "app/platform/desktop_platform.h"
#include "app/platform/linux/portal_look.h"
#include "app/platform/secrets/linux_secret_store.h"

namespace mirelvoss {

namespace {

class LinuxPlatform : public DesktopPlatform {
 public:
  using DesktopPlatform::DesktopPlatform;

  const Notifier<PlatformLook>* desktopLook() override {
    // For the whole run, like the host's channels.
    static auto* look = new PortalLook(QDBusConnection::sessionBus());
    return &look->look();
  }
};

}  // namespace

AppPlatform& AppPlatform::current() {
  static LinuxPlatform platform(QStringLiteral("linux"), [] { return newLinuxSecretStore(); });
  return platform;
}

}  // namespace mirelvoss
