/*
 * Ties the application's channels to the window, tray and toast ports, and keeps the state that
 * decides which events go out. Changes in the caption, the session or the display lead to a
 * recheck, which sends an event only if the application has asked for that kind and the value
 * differs from the last one it got. Closing merely hides the window until `quitNow` sets
 * `quitting_` and destroys it. Work left with the loop or the quit timer checks a weak reference
 * to `alive_` first, so it does nothing once the host is destroyed.
 */
#include "host/common/window_host.h"

#include "host/common/text.h"

namespace mirelvoss::host {

engine::Value frameStateMap(const FrameState& state) {
  auto button = [](CaptionButton b) {
    const char* name = captionButtonName(b);
    // A button without a name becomes a null value in the map.
    return name ? engine::Value(name) : engine::Value();
  };
  return engine::ValueMap{{"active", state.active},
                          {"hovered", button(state.hovered)},
                          {"maximized", state.maximized},
                          {"pressed", button(state.pressed)}};
}

bool computeVisibility(const VisibilityInputs& in) {
  return in.exists && in.visible && !in.minimized && !in.cloaked && !in.locked && in.displayOn &&
         !in.suspended;
}

// `tray_` takes its port from the member, as the parameter has been moved from by then; `ports_`
// must therefore be declared before `tray_`.
WindowHost::WindowHost(HostPorts ports, bool startHidden)
    : ports_(std::move(ports)),
      caption_([this] { frameStateChanged(); }),
      tray_(ports_.tray),
      startHidden_(startHidden) {}

WindowHost::~WindowHost() {
  teardown();
}

void WindowHost::attach(engine::BinaryMessenger& messenger) {
  messenger_ = &messenger;
  windowChannel_.emplace(messenger, kWindowChannel);
  dropChannel_.emplace(messenger, kDropChannel);
  windowChannel_->setMethodCallHandler(
      [this, weak = std::weak_ptr<int>(alive_)](const engine::MethodCall& call,
                                                engine::MethodResult result) {
        if (weak.lock()) handleWindowCall(call, std::move(result));
      });
  // A click may come on any thread; the window thread collects it.
  ports_.activations.setTarget([this, weak = std::weak_ptr<int>(alive_), &loop = ports_.loop] {
    // The click's thread only posts; the check and the use of the host both happen in the loop's
    // task.
    loop.post([this, weak] {
      if (weak.lock()) deliverToastActivations();
    });
  });
}

void WindowHost::teardown() {
  // The destructor calls this again after an explicit teardown.
  if (tornDown_) return;
  tornDown_ = true;
  ports_.quitTimer.stop();
  tray_.remove();
  ports_.activations.clearTarget();
  // There is no channel when `attach` never ran.
  if (windowChannel_) windowChannel_->setMethodCallHandler(nullptr);
  windowChannel_.reset();
  dropChannel_.reset();
  messenger_ = nullptr;
}

FrameState WindowHost::frameState() const {
  // An outside tracker, once set, replaces the host's own as the source of the caption state.
  const CaptionTracker& caption = externalCaption_ ? *externalCaption_ : caption_;
  return FrameState{ports_.window.isMaximized(), caption.active(), caption.hovered(),
                    caption.pressed()};
}

void WindowHost::send(const char* event, engine::Value arguments) {
  if (windowChannel_) windowChannel_->invokeMethod(event, arguments);
}

void WindowHost::post(std::function<void()> task) {
  ports_.loop.post([weak = std::weak_ptr<int>(alive_), task = std::move(task)] {
    if (weak.lock()) task();
  });
}

void WindowHost::firstFrame() {
  if (startHidden_) return;
  // Set before showing, so that a `windowShowing` call made during `showNormal` sends no second
  // "shown".
  shown_ = true;
  ports_.window.showNormal();
  send("shown");
}

void WindowHost::windowShowing() {
  if (shown_) return;
  shown_ = true;
  send("shown");
}

// True lets the window close; false means it was only hidden and the program runs on.
bool WindowHost::closeRequested() {
  if (quitting_) return true;
  ports_.window.hide();
  send("hidden");
  recheckVisibility();
  return false;
}

void WindowHost::setLocked(bool locked) {
  locked_ = locked;
  recheckVisibility();
}

void WindowHost::setDisplayOn(bool on) {
  displayOn_ = on;
  recheckVisibility();
}

void WindowHost::setSuspended(bool suspended) {
  suspended_ = suspended;
  recheckVisibility();
}

void WindowHost::postVisibilityRecheck() {
  post([this] { recheckVisibility(); });
}

bool WindowHost::computeVisibilityNow() const {
  const WindowPort& w = ports_.window;
  // For a window that is gone, the other questions are not asked and count as false.
  const bool exists = w.exists();
  return computeVisibility(VisibilityInputs{exists, exists && w.isVisible(),
                                            exists && w.isMinimized(), exists && w.isCloaked(),
                                            locked_, displayOn_, suspended_});
}

void WindowHost::recheckVisibility() {
  if (!visibilityEventsOn_ || !windowChannel_) return;
  const bool visible = computeVisibilityNow();
  if (visible == lastVisibility_) return;
  lastVisibility_ = visible;
  send("visibility", engine::ValueMap{{"visible", visible}});
}

void WindowHost::trayCommand(TrayCommand command) {
  if (command == TrayCommand::Open) showAndFocus();
  if (command == TrayCommand::Quit) beginQuit();
}

// Asks the application to finish first; it agrees by calling `quit`. If it does not do so in time,
// the timer quits anyway. Without a channel there is nobody to ask, so quitting is requested
// directly.
void WindowHost::beginQuit() {
  if (!windowChannel_) {
    requestQuit();
    return;
  }
  send("quitRequested");
  ports_.quitTimer.start(kQuitFallbackMs, [this, weak = std::weak_ptr<int>(alive_)] {
    if (weak.lock()) quitNow();
  });
}

void WindowHost::requestQuit() {
  post([this] { quitNow(); });
}

void WindowHost::quitNow() {
  // Both the application's `quit` and the timer can lead here; whichever comes second finds no
  // window and stops.
  if (!ports_.window.exists()) return;
  // Must be set before `destroy`, so that a close request arriving meanwhile is let through and
  // not turned into hiding.
  quitting_ = true;
  ports_.quitTimer.stop();
  tray_.remove();
  ports_.toasts.removeGroup(ascii16(kCallsToastGroup));
  ports_.window.destroy();
}

void WindowHost::deliverToastActivations() {
  // Returns before `take`, so clicks stay queued until the application listens.
  if (!toastEventsOn_ || !windowChannel_) return;
  for (const auto& activation : ports_.activations.take()) {
    send("toast.activated", activationToMap(activation));
  }
}

void WindowHost::showAndFocus() {
  WindowPort& w = ports_.window;
  if (!w.exists()) return;
  // After a hidden start the window has not been shown yet, and its first showing goes through
  // `showNormal`.
  if (shown_) {
    w.show(w.isMinimized());
  } else {
    w.showNormal();
  }
  w.bringToForeground();
  recheckVisibility();
}

void WindowHost::filesDropped(const std::vector<std::u16string>& paths) {
  engine::ValueList list;
  for (const auto& path : paths) {
    std::string utf8 = utf16ToUtf8(path);
    // A path that is not valid UTF-16 converts to empty and is left out; if none remain, no event
    // is sent.
    if (!utf8.empty()) list.emplace_back(std::move(utf8));
  }
  if (dropChannel_ && !list.empty()) dropChannel_->invokeMethod("dropped", std::move(list));
}

void WindowHost::frameStateChanged() {
  if (!windowChannel_ || !frameEventsOn_) return;
  engine::Value map = frameStateMap(frameState());
  // Different changes can leave the same map, and those send nothing.
  if (map == lastFrame_) return;
  lastFrame_ = map;
  send("frame", std::move(map));
}

}  // namespace mirelvoss::host
