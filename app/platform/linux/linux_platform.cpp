// The Linux build's platform.
#include "app/platform/desktop_platform.h"

namespace mirelvoss {

AppPlatform& AppPlatform::current() {
  static DesktopPlatform platform(QStringLiteral("linux"));
  return platform;
}

}  // namespace mirelvoss
