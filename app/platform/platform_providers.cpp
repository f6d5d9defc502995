#include "app/platform/platform_providers.h"

namespace mirelvoss {

const Provider<Notifier<bool>*> windowVisibilityProvider("windowVisibility", [](Ref) {
  DesktopShell* shell = AppPlatform::current().desktopShell();
  return shell ? &shell->visibility() : nullptr;
});

const Provider<LinkSharer*> linkSharerProvider("linkSharer", [](Ref) {
  return AppPlatform::current().linkSharer();
});

}  // namespace mirelvoss
