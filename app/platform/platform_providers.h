#pragma once
// Providers over members of the platform, made once per application container.

#include "app/platform/app_platform.h"
#include "base/provider.h"

namespace mirelvoss {

// The host program's desktop services, or none where there is no host window; the one of the
// whole run.
extern const Provider<DesktopShell*> desktopShellProvider;

// The desktop shell's visibility notifier, or none without a desktop shell. It lives with
// the shell (the whole run).
extern const Provider<Notifier<bool>*> windowVisibilityProvider;

// The platform's link sharer (never null). Tests put a fake in its place.
extern const Provider<LinkSharer*> linkSharerProvider;

// The platform's photo picker (never null). Tests put a fake in its place.
extern const Provider<PhotoPicker*> photoPickerProvider;

// The platform's picker of files to send (never null), its clipboard files and the files
// dropped on its window (either may be none). Tests put fakes in their place.
extern const Provider<MediaPicker*> mediaPickerProvider;
extern const Provider<ClipboardFiles*> clipboardFilesProvider;
extern const Provider<FileDrops*> fileDropsProvider;

// The platform's media saver and its screen guard (never null). Tests put their own in place.
extern const Provider<MediaSaver*> mediaSaverProvider;
extern const Provider<ScreenGuard*> screenGuardProvider;

}  // namespace mirelvoss
