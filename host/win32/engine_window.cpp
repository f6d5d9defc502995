/*
 * Turns the messages of one top-level window into calls on a `WindowHost`, and gives that host the
 * window back through the port and timer classes defined here. Creation builds the engine, the
 * tray and then the host, because the host is built on the tray and attached to the engine's
 * messenger. After that `routeMessage` offers a message to the host, the tray, the engine and last
 * the base window. Teardown undoes what was registered for the window, while those three objects
 * live on until the destructor.
 */
#include "host/win32/engine_window.h"

#include <dwmapi.h>
#include <shellapi.h>
#include <wtsapi32.h>

#include <cstring>

#include "host/common/text.h"
#include "host/win32/toast_activator.h"
#include "host/win32/utilities.h"
#include "host/win32/win32_missing.h"

namespace mirelvoss::host::win32 {

namespace {

// {6FE69556-704A-47A0-8F24-C28D936FDA47}: the console display's state (0 off, 1 on, 2 dimmed).
constexpr GUID kConsoleDisplayState = {
    0x6FE69556, 0x704A, 0x47A0, {0x8F, 0x24, 0xC2, 0x8D, 0x93, 0x6F, 0xDA, 0x47}};
// The two events are neighbours, so one hook with them as its lowest and highest event covers both
// and nothing else.
constexpr DWORD kObjectCloaked = 0x8017;
constexpr DWORD kObjectUncloaked = 0x8018;

// The window the cloak hook watches; set while the engine window exists.
HWND mainWindow = nullptr;

// The hook reports every window of this process and carries no context pointer, which is why the
// window is found through `mainWindow`.
void CALLBACK cloakChanged(HWINEVENTHOOK, DWORD, HWND window, LONG object, LONG child, DWORD,
                           DWORD) {
  // Object 0 and child 0 stand for the window itself, not for a part such as a scroll bar.
  if (window && window == mainWindow && object == 0 && child == 0) {
    PostMessageW(window, kVisibilityRecheckMessage, 0, 0);
  }
}

}  // namespace

// Leaves `drop` open: the caller must still end it with DragFinish.
std::vector<std::u16string> droppedPaths(HDROP drop) {
  std::vector<std::u16string> paths;
  const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
  for (UINT i = 0; i < count; ++i) {
    // The length leaves out the terminator. A path of 10 units gets a buffer of 11, and is cut
    // back to the 10 that were read.
    const UINT length = DragQueryFileW(drop, i, nullptr, 0);
    if (length == 0) continue;
    std::wstring path(length + 1, L'\0');
    const UINT read = DragQueryFileW(drop, i, path.data(), length + 1);
    if (read == 0) continue;
    path.resize(read);
    paths.push_back(units(path));
  }
  return paths;
}

// The window as the host's rules see it.
class EngineWindow::Port : public WindowPort {
 public:
  explicit Port(EngineWindow& w) : w_(w) {}

  // Asked afresh on each use, so the queries below answer false once the window is gone.
  HWND handle() const { return w_.windowHandle(); }
  bool exists() const override { return handle() != nullptr; }
  bool isVisible() const override { return handle() && IsWindowVisible(handle()); }
  bool isMinimized() const override { return handle() && IsIconic(handle()); }
  bool isMaximized() const override { return w_.isMaximized(); }
  bool isForeground() const override { return handle() && GetForegroundWindow() == handle(); }
  // A cloaked window still counts as visible to IsWindowVisible, hence the separate question to
  // DWM. If DWM cannot answer, the window counts as not cloaked.
  bool isCloaked() const override {
    DWORD cloaked = 0;
    if (!handle()) return false;
    if (FAILED(DwmGetWindowAttribute(handle(), DWMWA_CLOAKED, &cloaked, sizeof cloaked))) {
      return false;
    }
    return cloaked != 0;
  }

  void showNormal() override { w_.showNormal(); }
  void show(bool restore) override { ShowWindow(handle(), restore ? SW_RESTORE : SW_SHOW); }
  void bringToForeground() override { SetForegroundWindow(handle()); }
  void hide() override { ShowWindow(handle(), SW_HIDE); }
  void destroy() override {
    if (HWND window = handle()) DestroyWindow(window);
  }

  void postMinimize() override { w_.postMinimize(); }
  void postToggleMaximize() override { w_.postToggleMaximize(); }
  void postClose() override { w_.postClose(); }

  void titleBarChanged(const TitleBarLayout& layout) override { w_.setTitleBarLayout(layout); }
  void setDarkOverride(bool dark) override { w_.setDarkOverride(dark); }

  bool hasTopLevel() const override { return topLevel() != nullptr; }
  bool setDisplayAffinity(std::uint32_t affinity) override {
    HWND root = topLevel();
    return root && SetWindowDisplayAffinity(root, affinity);
  }
  // An empty result means the affinity could not be read, which is different from an affinity of
  // 0.
  std::optional<std::uint32_t> displayAffinity() const override {
    DWORD affinity = 0;
    HWND root = topLevel();
    if (!root || !GetWindowDisplayAffinity(root, &affinity)) return std::nullopt;
    return affinity;
  }

 private:
  // Display affinity can be set on top-level windows only, so both calls above go to the root.
  HWND topLevel() const { return handle() ? GetAncestor(handle(), GA_ROOT) : nullptr; }

  EngineWindow& w_;
};

// The quit fallback: one window timer, restarted by each start.
class EngineWindow::QuitTimer : public TimerPort {
 public:
  explicit QuitTimer(EngineWindow& w) : w_(w) {}
  void start(std::int64_t ms, std::function<void()> fire) override {
    fire_ = std::move(fire);
    // Setting a timer under an id the window already uses replaces it, so a second start moves the
    // deadline. Without a window the callback is kept but no timer runs.
    if (HWND window = w_.windowHandle()) SetTimer(window, kQuitFallbackTimer, UINT(ms), nullptr);
  }
  void stop() override {
    if (HWND window = w_.windowHandle()) KillTimer(window, kQuitFallbackTimer);
  }
  void fired() {
    // Window timers repeat until killed, so this one is stopped before its callback runs.
    stop();
    // A copy is called, because the callback may start the timer again and so replace `fire_`
    // while it is still running.
    if (auto fire = fire_) fire();
  }

 private:
  EngineWindow& w_;
  std::function<void()> fire_;
};

EngineWindow::EngineWindow(engine::TaskRunner& loop, EngineWindowOptions options)
    : loop_(loop),
      options_(std::move(options)),
      port_(std::make_unique<Port>(*this)),
      timer_(std::make_unique<QuitTimer>(*this)) {}

EngineWindow::~EngineWindow() {
  // Has to happen in this destructor: once it has ended, a virtual call from the base class no
  // longer reaches the overrides here.
  teardown();
  // The tray removes its icon and frees its icons; then the channels and the engine go.
  if (host_) host_->useCaption(nullptr);
  // The host goes first, since it was given the tray by reference and is attached to the engine's
  // messenger.
  host_.reset();
  tray_.reset();
  engine_.reset();
}

bool EngineWindow::onCreate() {
  // Assignment alone would build the new engine while an old one was still alive.
  engine_.reset();
  engine_ = std::make_unique<StubEngine>(options_.project, loop_);
  HWND view = engine_->createView(windowHandle());
  if (!view) return false;
  registerNativePlugins(*engine_, options_.plugins);
  adoptContent(view);

  HWND window = windowHandle();
  tray_ = std::make_unique<Win32Tray>(window);
  host_ = std::make_unique<WindowHost>(
      HostPorts{*port_, *tray_, toasts_, autostart_, *timer_, loop_, *options_.activations,
                autostartCommand(options_.programPath)},
      options_.startHidden);
  host_->useCaption(&frame());
  host_->attach(engine_->hostMessenger());
  DragAcceptFiles(window, TRUE);
  registerToastActivator(window, kToastActivationMessage, *options_.activations, registry_,
                         options_.programPath, options_.registerToastClass);
  // Set before the hook below is installed, so that its first event already finds the window.
  mainWindow = window;
  // The handle is kept only on success, so teardown unregisters exactly what was registered.
  if (WTSRegisterSessionNotification(window, NOTIFY_FOR_THIS_SESSION)) {
    sessionNotificationWindow_ = window;
  }
  powerNotification_ =
      RegisterPowerSettingNotification(window, &kConsoleDisplayState, DEVICE_NOTIFY_WINDOW_HANDLE);
  // Out of context means the callback arrives on this thread through its message loop, not inside
  // another thread's call.
  cloakHook_ = SetWinEventHook(kObjectCloaked, kObjectUncloaked, nullptr, &cloakChanged,
                               GetCurrentProcessId(), 0, WINEVENT_OUTOFCONTEXT);
  // The engine outlives the host in the destructor, so the callback checks that the host is still
  // there.
  engine_->setNextFrameCallback([this] {
    if (host_) host_->firstFrame();
  });
  engine_->scheduleFrame();
  // The application starts last, when the channels, tray and frame callback are in place for its
  // first calls. Without a start function, creation counts as successful.
  return !options_.startApplication || options_.startApplication(*engine_);
}

// Each handle is cleared once released, so a second pass finds nothing to release twice.
void EngineWindow::onTeardown() {
  timer_->stop();
  if (cloakHook_) {
    UnhookWinEvent(cloakHook_);
    cloakHook_ = nullptr;
  }
  if (powerNotification_) {
    UnregisterPowerSettingNotification(powerNotification_);
    powerNotification_ = nullptr;
  }
  if (sessionNotificationWindow_) {
    WTSUnRegisterSessionNotification(sessionNotificationWindow_);
    sessionNotificationWindow_ = nullptr;
  }
  mainWindow = nullptr;
  if (host_) host_->tray().remove();
  unregisterToastActivator(*options_.activations);
  // Stops the timer, removes the tray icon and closes the channels; the engine stays until
  // the window object goes, since this may run inside a call the host is still making.
  if (host_) host_->teardown();
}

void EngineWindow::showAndFocus() {
  if (host_) host_->showAndFocus();
}

void EngineWindow::onFrameStateChanged() {
  if (host_) host_->frameStateChanged();
}

// Uses `host_` unchecked: `routeMessage` lets messages through to here only while the host exists.
void EngineWindow::powerBroadcast(WPARAM event, LPARAM data) {
  switch (event) {
    case PBT_APMSUSPEND:
      host_->setSuspended(true);
      break;
    // A wake may bring both events or the automatic one alone, so either ends the suspension.
    case PBT_APMRESUMESUSPEND:
    case PBT_APMRESUMEAUTOMATIC:
      host_->setSuspended(false);
      break;
    case PBT_POWERSETTINGCHANGE: {
      const auto* setting = reinterpret_cast<const POWERBROADCAST_SETTING*>(data);
      // Other power settings arrive under the same event, so the GUID and the data length are
      // checked before the state is read.
      if (setting && IsEqualGUID(setting->PowerSetting, kConsoleDisplayState) &&
          setting->DataLength >= sizeof(DWORD)) {
        DWORD state = 0;
        std::memcpy(&state, setting->Data, sizeof state);
        // Only 0 is off; a dimmed display (2) still counts as on.
        host_->setDisplayOn(state != 0);
      }
      break;
    }
    default:
      break;
  }
}

void EngineWindow::filesDropped(HDROP drop) {
  const std::vector<std::u16string> paths = droppedPaths(drop);
  // The paths are copies by now, so the drop can be freed before the host acts on them.
  DragFinish(drop);
  if (host_) host_->filesDropped(paths);
}

bool EngineWindow::hostMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  result = 0;
  switch (message) {
    case WM_CLOSE:
      // The message ends here whatever the host answers; otherwise default handling would destroy
      // a window that was merely hidden.
      if (host_->closeRequested()) DestroyWindow(windowHandle());
      return true;
    // Agrees to the session's end without quitting yet, since another program may still refuse.
    // The quit follows at WM_ENDSESSION when `wParam` is nonzero.
    case WM_QUERYENDSESSION:
      result = 1;
      return true;
    case WM_ENDSESSION:
      if (wParam) host_->quitNow();
      return true;
    case WM_SHOWWINDOW:
      if (wParam) host_->windowShowing();
      return false;
    case WM_WINDOWPOSCHANGED:
      // Posted, so that the recheck runs after the base window has dealt with this change.
      PostMessageW(windowHandle(), kVisibilityRecheckMessage, 0, 0);
      return false;
    case WM_COMMAND:
      if (LOWORD(wParam) == UINT(TrayCommand::Open) || LOWORD(wParam) == UINT(TrayCommand::Quit)) {
        host_->trayCommand(TrayCommand(LOWORD(wParam)));
        return true;
      }
      return false;
    case WM_TIMER:
      if (wParam != kQuitFallbackTimer) return false;
      timer_->fired();
      return true;
    case WM_POWERBROADCAST:
      powerBroadcast(wParam, lParam);
      return false;
    case WM_WTSSESSION_CHANGE:
      if (wParam == WTS_SESSION_LOCK) host_->setLocked(true);
      if (wParam == WTS_SESSION_UNLOCK) host_->setLocked(false);
      return false;
    case kToastActivationMessage:
      host_->deliverToastActivations();
      return true;
    case kQuitNowMessage:
      host_->quitNow();
      return true;
    case kVisibilityRecheckMessage:
      host_->recheckVisibility();
      return true;
    default:
      return false;
  }
}

LRESULT EngineWindow::routeMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // Messages sent while `onCreate` is still building these objects go straight to the base window.
  if (host_ && tray_ && engine_) {
    LRESULT result = 0;
    if (hostMessage(message, wParam, lParam, result)) return result;
    // An id of 0 would match WM_NULL, hence the second test.
    if (message == tray_->taskbarCreatedMessage() && message != 0) {
      host_->tray().areaRestarted();
      return 0;
    }
    if (auto command = tray_->handleCallback(message, wParam, lParam)) {
      host_->trayCommand(*command);
      return 0;
    }
    if (auto answer = engine_->handleTopLevelMessage(window, message, wParam, lParam)) {
      return *answer;
    }
    // Not answered here: the base window gets the font change as well.
    if (message == WM_FONTCHANGE) engine_->reloadSystemFonts();
    if (message == WM_DROPFILES) {
      filesDropped(reinterpret_cast<HDROP>(wParam));
      return 0;
    }
  }
  return Win32Window::routeMessage(window, message, wParam, lParam);
}

}  // namespace mirelvoss::host::win32
