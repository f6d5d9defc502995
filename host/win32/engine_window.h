#pragma once
// The host's one window: the engine's view inside the frameless window, the two channels
// (served by host/common's `WindowHost`), the tray icon, the toast activator, and what a
// close, a quit and a change of visibility mean here. Closing hides to the tray; quitting
// asks the application first; the application learns whether the user can see the window
// (lock, display, suspend, minimised, cloaked).

#include <windows.h>
// Needs windows.h first.
#include <shellapi.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/embedding.h"
#include "host/common/window_host.h"
#include "host/win32/registry.h"
#include "host/win32/stub_engine.h"
#include "host/win32/tray_icon.h"
#include "host/win32/win32_window.h"
#include "host/win32/winrt_toasts.h"

namespace mirelvoss::host::win32 {

inline constexpr UINT kQuitNowMessage = WM_APP + 0x53;
inline constexpr UINT kVisibilityRecheckMessage = WM_APP + 0x54;
inline constexpr UINT_PTR kQuitFallbackTimer = 0x5301;

struct EngineWindowOptions {
  engine::Project project;
  bool startHidden = false;
  // For the autostart command and the toast activator's server command.
  std::u16string programPath;
  // The plug-ins this build carries, by name; the host registers them in its fixed order
  // before the application starts.
  std::map<std::string, PluginRegistration> plugins;
  // Starts the application on the engine; false when it could not start.
  std::function<bool(StubEngine&)> startApplication;
  ActivationQueue* activations = &ActivationQueue::process();
  // Whether toast clicks may reach this process through its COM class object. Under wine
  // registering and revoking it waits on the system's RPC service for seconds, so tests that
  // do not need it leave it out.
  bool registerToastClass = true;
};

// The paths of a shell drop, in its order, without those of length 0 or that cannot be read.
std::vector<std::u16string> droppedPaths(HDROP drop);

class EngineWindow : public Win32Window {
 public:
  EngineWindow(engine::TaskRunner& loop, EngineWindowOptions options);
  ~EngineWindow() override;

  // Null before the window was created.
  WindowHost* host() { return host_.get(); }
  StubEngine* engine() { return engine_.get(); }
  Win32Tray* tray() { return tray_.get(); }
  // Shows the window (restored when minimised) and brings it to the front.
  void showAndFocus();

 protected:
  LRESULT routeMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;
  bool onCreate() override;
  void onTeardown() override;
  void onFrameStateChanged() override;

 private:
  class Port;
  class QuitTimer;

  // The host's own messages; true when the message ends here with `result`.
  bool hostMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);
  void powerBroadcast(WPARAM event, LPARAM data);
  void filesDropped(HDROP drop);

  engine::TaskRunner& loop_;
  EngineWindowOptions options_;
  std::unique_ptr<Port> port_;
  std::unique_ptr<QuitTimer> timer_;
  CurrentUserRegistry registry_;
  RegistryAutostart autostart_{registry_};
  WinRtToasts toasts_;
  std::unique_ptr<StubEngine> engine_;
  std::unique_ptr<Win32Tray> tray_;
  std::unique_ptr<WindowHost> host_;
  HPOWERNOTIFY powerNotification_ = nullptr;
  HWND sessionNotificationWindow_ = nullptr;
  HWINEVENTHOOK cloakHook_ = nullptr;
};

}  // namespace mirelvoss::host::win32
