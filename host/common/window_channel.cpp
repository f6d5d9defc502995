// The window channel's methods: what each reads, does and answers.

#include "host/common/channel_args.h"
#include "host/common/registration.h"
#include "host/common/text.h"
#include "host/common/window_host.h"

namespace mirelvoss::host {

namespace {

constexpr char kBadArguments[] = "bad-arguments";

}  // namespace

// Replaces the whole layout with what the arguments give, and tells the window before the dark
// setting is looked at.
void WindowHost::setTitleBar(const engine::Value& arguments) {
  titleBar_ = TitleBarLayout{readHeightArg(arguments), readRectArg(arguments, "minimize"),
                             readRectArg(arguments, "maximize"), readRectArg(arguments, "close")};
  ports_.window.titleBarChanged(titleBar_);
  const engine::Value& dark = arguments["dark"];
  // Anything but a bool makes no call, so an earlier override is left as it was.
  if (dark.isBool()) ports_.window.setDarkOverride(dark.asBool());
}

// The reply, or null after answering with an error.
engine::Value WindowHost::protect(const engine::Value& arguments, engine::MethodResult& result) {
  const engine::Value& on = arguments["on"];
  if (!on.isBool()) {
    result.error(kBadArguments, std::string("protect takes on: bool"));
    return {};
  }
  WindowPort& w = ports_.window;
  // Answers with the error at once and returns null, so each failing path is a single return; the
  // caller sees that the result is already answered.
  auto failed = [&result] {
    result.error("protect-failed", std::string("the window's display affinity did not change"));
    return engine::Value();
  };
  if (!w.hasTopLevel()) return failed();
  if (on.asBool()) {
    // Monitor is tried only when exclude was refused, and the call fails only when both were.
    if (!w.setDisplayAffinity(kAffinityExclude) && !w.setDisplayAffinity(kAffinityMonitor)) {
      return failed();
    }
  } else if (!w.setDisplayAffinity(kAffinityNone)) {
    return failed();
  }
  // Reads the affinity back instead of relying on the calls above: asked for on, a value of 0 is a
  // failure, and asked for off, so is any other value.
  const auto affinity = w.displayAffinity();
  if (!affinity || (*affinity != 0) != on.asBool()) return failed();
  // Names the mode in force, so the application can tell whether it got exclude or the fallback.
  if (*affinity == kAffinityMonitor) return "monitor";
  if (*affinity == kAffinityExclude) return "exclude";
  return "none";
}

void WindowHost::showToast(const engine::Value& arguments, engine::MethodResult result) {
  ports_.toasts.show(readTextArg(arguments, "xml"), readTextArg(arguments, "tag"),
                     readTextArg(arguments, "group"), readFlagArg(arguments, "quiet"),
                     [result](std::optional<std::string> refusal) mutable {
                       if (refusal) {
                         result.error("toast-refused", *refusal);
                       } else {
                         result.success();
                       }
                     });
}

// Picks one branch by the method's name. Each branch must answer the result once on every path or
// hand it on, as `toast.show` does; a name that matches nothing is answered as not implemented.
void WindowHost::handleWindowCall(const engine::MethodCall& call, engine::MethodResult result) {
  const std::string& method = call.method;
  const engine::Value& args = call.arguments;
  WindowPort& w = ports_.window;
  // Methods whose argument must be a map answer this when it is not.
  auto needsMap = [&](const char* text) {
    if (args.isMap()) return true;
    // The error is already sent when this returns false, so the caller must return without
    // answering again.
    result.error(kBadArguments, std::string(text));
    return false;
  };

  if (method == "isFocused") {
    result.success(w.exists() && w.isVisible() && !w.isMinimized() && w.isForeground());
  } else if (method == "frame") {
    // Turns frame events on and keeps the very map sent in the reply, so `frameStateChanged` later
    // sends only what differs from what the application already has.
    frameEventsOn_ = true;
    lastFrame_ = frameStateMap(frameState());
    result.success(lastFrame_);
  } else if (method == "setTitleBar") {
    if (!needsMap("setTitleBar takes a map")) return;
    setTitleBar(args);
    result.success();
  } else if (method == "minimize") {
    w.postMinimize();
    result.success();
  } else if (method == "toggleMaximize") {
    w.postToggleMaximize();
    result.success();
  } else if (method == "close") {
    w.postClose();
    result.success();
  } else if (method == "show") {
    showAndFocus();
    result.success();
  } else if (method == "quit") {
    // Answered before the window begins to close.
    result.success();
    // Goes through the loop, so the window is destroyed in a task of its own and not inside this
    // handler.
    requestQuit();
  } else if (method == "visibility") {
    // The same pattern as for the frame: until this call `recheckVisibility` sends nothing, and
    // afterwards it compares with the value replied here.
    visibilityEventsOn_ = true;
    lastVisibility_ = computeVisibilityNow();
    result.success(lastVisibility_);
  } else if (method == "isVisible") {
    // Looks at the window alone. With the session locked, an open window still gives true here,
    // while `visibility` gives false.
    result.success(w.exists() && w.isVisible() && !w.isMinimized());
  } else if (method == "tray.set") {
    if (!needsMap("tray.set takes a map")) return;
    // The outcome is not part of the reply; `tray.state` tells under "present" whether the icon is
    // there.
    tray_.set(readFlagArg(args, "dot"), readTextArg(args, "openLabel"),
              readTextArg(args, "quitLabel"), readFlagArg(args, "rtl"));
    result.success();
  } else if (method == "tray.hint") {
    if (!needsMap("tray.hint takes a map")) return;
    tray_.hint(readTextArg(args, "title"), readTextArg(args, "text"));
    result.success();
  } else if (method == "tray.state") {
    result.success(tray_.stateMap());
  } else if (method == "autostart.get") {
    result.success(isAutostartOn(ports_.autostart, ports_.autostartCommand));
  } else if (method == "autostart.set") {
    if (!needsMap("autostart.set takes a map")) return;
    // The reply is the state read back afterwards, so asking for on can still answer false, for
    // example when there is no command to store.
    result.success(
        setAutostart(ports_.autostart, ports_.autostartCommand, readFlagArg(args, "on")));
  } else if (method == "protect") {
    if (!needsMap("protect takes a map")) return;
    engine::Value reply = protect(args, result);
    // On failure `protect` has already answered, and a second answer must not follow.
    if (!result.answered()) result.success(reply);
  } else if (method == "toast.show") {
    if (!needsMap("toast.show takes a map")) return;
    showToast(args, std::move(result));
  } else if (method == "toast.remove") {
    if (!needsMap("toast.remove takes a map")) return;
    ports_.toasts.remove(readTextArg(args, "tag"), readTextArg(args, "group"));
    result.success();
  } else if (method == "toast.clear") {
    ports_.toasts.removeGroup(u"");
    result.success();
  } else if (method == "toast.history") {
    engine::ValueList list;
    for (auto& entry : ports_.toasts.history()) list.emplace_back(std::move(entry));
    result.success(std::move(list));
  } else if (method == "toast.listen") {
    // Clicks queued so far go out in this reply and later ones as events. Since `take` empties the
    // queue, a delivery already posted for the same clicks finds nothing and repeats none.
    toastEventsOn_ = true;
    engine::ValueList list;
    for (const auto& activation : ports_.activations.take()) {
      list.push_back(activationToMap(activation));
    }
    result.success(std::move(list));
  } else {
    result.notImplemented();
  }
}

}  // namespace mirelvoss::host
