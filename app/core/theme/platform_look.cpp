#include "app/core/theme/platform_look.h"

namespace mirelvoss {

Notifier<PlatformLook>& platformLook() {
  static Notifier<PlatformLook> look;
  return look;
}

}  // namespace mirelvoss
