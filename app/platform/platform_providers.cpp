#include "app/platform/platform_providers.h"

namespace mirelvoss {

const Provider<Notifier<bool>*> windowVisibilityProvider("windowVisibility", [](Ref) {
  DesktopShell* shell = AppPlatform::current().desktopShell();
  return shell ? &shell->visibility() : nullptr;
});

const Provider<LinkSharer*> linkSharerProvider("linkSharer", [](Ref) {
  return AppPlatform::current().linkSharer();
});

const Provider<PhotoPicker*> photoPickerProvider("photoPicker", [](Ref) {
  return AppPlatform::current().photoPicker();
});

}  // namespace mirelvoss
