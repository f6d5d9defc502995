#pragma once
// Everything in the application that depends on the operating system is reached through
// `AppPlatform::current()`: one service object per concern. Callers hold the interfaces
// only and test the optional members for absence.
//
// Member still to come with its own work, and left out until then: the phone bridge (none on
// the desktop).

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>
#include <optional>

#include "app/platform/clipboard_files.h"
#include "app/platform/desktop_look.h"
#include "app/platform/link_sharer.h"
#include "app/platform/media_picker.h"
#include "app/platform/media_saver.h"
#include "app/platform/microphone.h"
#include "app/platform/photo_picker.h"
#include "app/platform/screen_guard.h"
#include "app/platform/secrets/secret_store.h"
#include "app/platform/window_types.h"
#include "base/notifier.h"
#include "base/shared_future.h"
#include "base/subscription.h"

namespace mirelvoss {

// The host window as the title bar sees it.
class WindowFrame {
 public:
  virtual ~WindowFrame() = default;
  virtual Notifier<WindowFrameState>& state() = 0;
  virtual QCoro::Task<void> minimize() = 0;
  virtual QCoro::Task<void> toggleMaximize() = 0;
  virtual QCoro::Task<void> close() = 0;
  virtual QCoro::Task<void> setTitleBar(TitleBarLayout layout) = 0;
};

// The host program's desktop services: toasts, tray, autostart, the window's visibility
// and life, and capture protection.
class DesktopShell {
 public:
  virtual ~DesktopShell() = default;

  virtual QCoro::Task<void> post(ToastRequest request) = 0;
  virtual QCoro::Task<void> remove(QString group, QString tag) = 0;
  virtual QCoro::Task<void> clear() = 0;
  // Every toast click from now on; the first listener also receives those the host kept.
  virtual Subscription activations(std::function<void(const ToastActivation&)> listener) = 0;

  // Whether the host took it: false when it refused or there is no host.
  virtual QCoro::Task<bool> setTray(bool dot, QString openLabel, QString quitLabel, bool rtl) = 0;
  virtual QCoro::Task<void> trayHint(QString title, QString text) = 0;

  virtual QCoro::Task<bool> autostart() = 0;
  virtual QCoro::Task<bool> setAutostart(bool on) = 0;

  // Whether the user can see the window at all.
  virtual Notifier<bool>& visibility() = 0;
  // One call per close of the window to the tray.
  virtual Subscription hidden(std::function<void()> listener) = 0;
  // One call per Quit chosen in the tray.
  virtual Subscription quitRequested(std::function<void()> listener) = 0;
  // Finishes when the window is shown for the first time; never fails.
  virtual SharedFuture<void> shown() = 0;
  // Throws when the host answers with an error.
  virtual QCoro::Task<bool> isFocused() = 0;
  virtual QCoro::Task<void> showWindow() = 0;
  virtual QCoro::Task<void> quit() = 0;

  // "exclude", "monitor", "none", or none when refused.
  virtual QCoro::Task<std::optional<QString>> protect(bool on) = 0;
};

// Files dropped on the window.
class FileDrops {
 public:
  virtual ~FileDrops() = default;
  // Each drop as a non-empty list of paths.
  virtual Subscription dropped(std::function<void(const QStringList&)> listener) = 0;
};

class AppPlatform {
 public:
  virtual ~AppPlatform() = default;

  // This build's platform.
  static AppPlatform& current();

  // Input older than this counts the user as away.
  virtual std::chrono::seconds activityIdleAfter() const = 0;
  virtual FileDrops* fileDrops() = 0;
  virtual DesktopShell* desktopShell() = 0;
  // On the desktop the same object as the desktop shell.
  virtual WindowFrame* windowFrame() = 0;
  // Asked before recording or call audio; lives for the whole run.
  virtual Microphone* microphone() = 0;
  // A new secret store on every call; the application makes exactly one (its secret-store
  // provider) and every other user reads that one. No input or output until first used.
  virtual std::shared_ptr<SecretStore> newSecretStore() = 0;
  // A new device key store over the given secret store.
  virtual std::shared_ptr<DeviceKeyStore> deviceKeys(std::shared_ptr<SecretStore> store) = 0;
  // The name the service knows this platform by.
  virtual QString platformName() const = 0;
  // Screens choose their desktop controls by this.
  virtual bool desktop() const = 0;
  // The desktop's dark mode and reduced-motion setting, followed from the first call on for
  // the whole run; none where this platform cannot tell.
  virtual const Notifier<PlatformLook>* desktopLook() { return nullptr; }
  // Opens links outside the application and shares texts; lives as long as the platform.
  virtual LinkSharer* linkSharer() = 0;
  // Picks a photo for the user's own picture; lives as long as the platform.
  virtual PhotoPicker* photoPicker() = 0;
  // Picks files to send from the attach sheet; lives as long as the platform.
  virtual MediaPicker* mediaPicker() = 0;
  // Files and pictures on the clipboard; none where the platform cannot read them.
  virtual ClipboardFiles* clipboardFiles() = 0;
  // Saves received media where the user chooses; lives as long as the platform.
  virtual MediaSaver* mediaSaver() = 0;
  // The window's protection from screen capture, one for the process.
  virtual ScreenGuard* screenGuard() = 0;
};

}  // namespace mirelvoss
