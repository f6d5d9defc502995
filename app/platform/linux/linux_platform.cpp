// The Linux build's platform.
#include "app/platform/desktop_platform.h"
#include "app/platform/secrets/linux_secret_store.h"

namespace mirelvoss {

AppPlatform& AppPlatform::current() {
  static DesktopPlatform platform(QStringLiteral("linux"), [] { return newLinuxSecretStore(); });
  return platform;
}

}  // namespace mirelvoss
