#pragma once
// The host's side of the application's window: the two channels, what a close, a quit and a
// change of visibility mean, the frame state the title bar draws, the tray and toast
// commands, and drops. Platform work goes through ports; everything here runs on the
// window thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/method_channel.h"
#include "host/common/caption.h"
#include "host/common/registration.h"
#include "host/common/toasts.h"
#include "host/common/tray.h"

namespace mirelvoss::host {

inline constexpr char kWindowChannel[] = "mirelvoss/window";
inline constexpr char kDropChannel[] = "mirelvoss/drop";
inline constexpr std::int64_t kQuitFallbackMs = 3000;

// Display affinities of capture protection.
inline constexpr std::uint32_t kAffinityNone = 0;
inline constexpr std::uint32_t kAffinityMonitor = 1;
inline constexpr std::uint32_t kAffinityExclude = 0x11;

struct FrameState {
  bool maximized = false;
  bool active = false;
  CaptionButton hovered = CaptionButton::None;
  CaptionButton pressed = CaptionButton::None;
};
// {"active", "hovered", "maximized", "pressed"}; a button by name or null.
engine::Value frameStateMap(const FrameState& state);

struct VisibilityInputs {
  bool exists = false;
  bool visible = false;
  bool minimized = false;
  bool cloaked = false;
  bool locked = false;
  bool displayOn = true;
  bool suspended = false;
};
// The user can see the window at all.
bool computeVisibility(const VisibilityInputs& inputs);

class WindowPort {
 public:
  virtual ~WindowPort() = default;

  virtual bool exists() const = 0;
  virtual bool isVisible() const = 0;
  virtual bool isMinimized() const = 0;
  virtual bool isMaximized() const = 0;
  virtual bool isForeground() const = 0;
  // Hidden by the desktop (another virtual desktop); false where the desktop cannot say.
  virtual bool isCloaked() const = 0;

  // The first showing, in the normal state.
  virtual void showNormal() = 0;
  // Later showings: restored when minimized, else as it was.
  virtual void show(bool restore) = 0;
  virtual void bringToForeground() = 0;
  virtual void hide() = 0;
  // Ends the window; the platform then ends the program's loop.
  virtual void destroy() = 0;

  // Asked later on the window thread, like the system's own commands.
  virtual void postMinimize() = 0;
  virtual void postToggleMaximize() = 0;
  virtual void postClose() = 0;

  virtual void titleBarChanged(const TitleBarLayout& layout) = 0;
  virtual void setDarkOverride(bool dark) = 0;

  // Capture protection.
  virtual bool hasTopLevel() const = 0;
  virtual bool setDisplayAffinity(std::uint32_t affinity) = 0;
  virtual std::optional<std::uint32_t> displayAffinity() const = 0;
};

// One restartable single-shot timer.
class TimerPort {
 public:
  virtual ~TimerPort() = default;
  // Starts, or restarts, the timer.
  virtual void start(std::int64_t ms, std::function<void()> fire) = 0;
  virtual void stop() = 0;
};

struct HostPorts {
  WindowPort& window;
  TrayPort& tray;
  ToastPort& toasts;
  AutostartPort& autostart;
  TimerPort& quitTimer;
  engine::TaskRunner& loop;  // the window thread's loop
  ActivationQueue& activations;
  std::u16string autostartCommand;
};

class WindowHost {
 public:
  WindowHost(HostPorts ports, bool startHidden);
  ~WindowHost();

  WindowHost(const WindowHost&) = delete;
  WindowHost& operator=(const WindowHost&) = delete;

  // Opens both channels on the host's messenger end, serves the window channel and starts
  // taking toast clicks.
  void attach(engine::BinaryMessenger& messenger);
  // Stops the quit timer, removes the tray icon, stops taking toast clicks and closes the
  // channels. Runs once; later calls do nothing.
  void teardown();

  CaptionTracker& caption() { return caption_; }
  // Where hover, press and active come from when the window tracks them itself; the host's
  // own tracker when null. The tracker must outlive the host or be unset first.
  void useCaption(const CaptionTracker* tracker) { externalCaption_ = tracker; }
  const TitleBarLayout& titleBar() const { return titleBar_; }
  TrayIcon& tray() { return tray_; }
  bool startHidden() const { return startHidden_; }
  bool shown() const { return shown_; }
  bool quitting() const { return quitting_; }
  FrameState frameState() const;

  // The engine drew its first frame.
  void firstFrame();
  // The window is being shown (for any reason).
  void windowShowing();
  // A close request; true when the window is to be destroyed now (quitting), false when it
  // was hidden to the tray.
  bool closeRequested();
  void setLocked(bool locked);
  void setDisplayOn(bool on);
  void setSuspended(bool suspended);
  // Re-checks visibility later on the loop (after moves, state and cloak changes).
  void postVisibilityRecheck();
  void recheckVisibility();
  void trayCommand(TrayCommand command);
  // The tray's Quit: asks the application, which answers "quit"; quits by itself after
  // `kQuitFallbackMs` otherwise. Without a channel it quits at once.
  void beginQuit();
  void requestQuit();
  void quitNow();
  void deliverToastActivations();
  void showAndFocus();
  // Paths in the order the desktop gives them; unreadable ones are dropped.
  void filesDropped(const std::vector<std::u16string>& paths);
  // Active, hovered, pressed or the window's state may have changed.
  void frameStateChanged();

  // The window channel's handler.
  void handleWindowCall(const engine::MethodCall& call, engine::MethodResult result);

 private:
  void send(const char* event, engine::Value arguments = engine::Value());
  void post(std::function<void()> task);
  bool computeVisibilityNow() const;
  engine::Value protect(const engine::Value& arguments, engine::MethodResult& result);
  void setTitleBar(const engine::Value& arguments);
  void showToast(const engine::Value& arguments, engine::MethodResult result);

  HostPorts ports_;
  CaptionTracker caption_;
  const CaptionTracker* externalCaption_ = nullptr;
  TitleBarLayout titleBar_;
  TrayIcon tray_;
  engine::BinaryMessenger* messenger_ = nullptr;
  std::optional<engine::MethodChannel> windowChannel_;
  std::optional<engine::MethodChannel> dropChannel_;
  bool startHidden_;
  bool shown_ = false;
  bool quitting_ = false;
  bool tornDown_ = false;
  bool frameEventsOn_ = false;
  engine::Value lastFrame_ = engine::ValueMap{};
  bool visibilityEventsOn_ = false;
  bool lastVisibility_ = false;
  bool toastEventsOn_ = false;
  bool locked_ = false;
  bool displayOn_ = true;
  bool suspended_ = false;
  // Tasks posted to the loop run only while this lives.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace mirelvoss::host
