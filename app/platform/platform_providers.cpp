/*
 * Hands out members of the current AppPlatform through providers. Apart from two, the lambdas just
 * forward a raw pointer, which carries no ownership; the visibility is derived from the shell, and
 * the phone bridge is a constant null.
 */
#include "app/platform/platform_providers.h"

#include "app/platform/phone_bridge.h"

namespace mirelvoss {

const Provider<DesktopShell*> desktopShellProvider("desktopShell", [](Ref) {
  return AppPlatform::current().desktopShell();
});

// With a RunnerWindow as the shell, the first read also installs its channel handler and asks the
// host for the current value.
const Provider<Notifier<bool>*> windowVisibilityProvider("windowVisibility", [](Ref) {
  DesktopShell* shell = AppPlatform::current().desktopShell();
  return shell ? &shell->visibility() : nullptr;
});

const Provider<LinkSharer*> linkSharerProvider("linkSharer", [](Ref) {
  return AppPlatform::current().linkSharer();
});

// The extern declaration in phone_bridge.h gives this const external linkage; without that include
// the name would be local to this translation unit.
const Provider<std::shared_ptr<AndroidNative>> androidNativeProvider("androidNative", [](Ref) {
  return std::shared_ptr<AndroidNative>();
});

const Provider<PhotoPicker*> photoPickerProvider("photoPicker", [](Ref) {
  return AppPlatform::current().photoPicker();
});

const Provider<MediaPicker*> mediaPickerProvider("mediaPicker", [](Ref) {
  return AppPlatform::current().mediaPicker();
});

const Provider<ClipboardFiles*> clipboardFilesProvider("clipboardFiles", [](Ref) {
  return AppPlatform::current().clipboardFiles();
});

const Provider<FileDrops*> fileDropsProvider("fileDrops", [](Ref) {
  return AppPlatform::current().fileDrops();
});

const Provider<MediaSaver*> mediaSaverProvider("mediaSaver", [](Ref) {
  return AppPlatform::current().mediaSaver();
});

const Provider<ScreenGuard*> screenGuardProvider("screenGuard", [](Ref) {
  return AppPlatform::current().screenGuard();
});

}  // namespace mirelvoss
