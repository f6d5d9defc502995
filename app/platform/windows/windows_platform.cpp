// The Windows build's platform; its Windows-only services join it with their own work.
#include "app/platform/desktop_platform.h"

namespace mirelvoss {

AppPlatform& AppPlatform::current() {
  static DesktopPlatform platform(QStringLiteral("windows"));
  return platform;
}

}  // namespace mirelvoss
