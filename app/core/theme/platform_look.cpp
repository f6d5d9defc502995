/*
 * Keeps the process-wide look in a function-local static and mirrors a given notifier into it
 * until that notifier is destroyed.
 */
#include "app/core/theme/platform_look.h"

namespace mirelvoss {

Notifier<PlatformLook>& platformLook() {
  static Notifier<PlatformLook> look;
  return look;
}

void followPlatformLook(const Notifier<PlatformLook>& desktop) {
  platformLook().set(desktop.value());
  QObject::connect(&desktop, &NotifierBase::changed, &desktop,
                   [&desktop] { platformLook().set(desktop.value()); });
}

}  // namespace mirelvoss
