// The Windows build's platform; its Windows-only services join it with their own work.
#include "app/platform/desktop_platform.h"

namespace mirelvoss {

AppPlatform& AppPlatform::current() {
  // The DPAPI secret store comes with the Windows build of the services; until then there
  // is none, and the session is not kept.
  static DesktopPlatform platform(QStringLiteral("windows"),
                                  [] { return std::shared_ptr<SecretStore>(); });
  return platform;
}

}  // namespace mirelvoss
