/*
 * Carries calls to the host over two method channels and turns the host's events into signals,
 * notifiers and a future. Outgoing calls suspend on ReplyAwaiter; call() then maps the reply to a
 * value, to none or to a HostChannelError, and isFocused alone goes past it. Incoming events need
 * listen(), which installs one handler on first use, and handle() spreads them by method name. The
 * notifiers and toast clicks are also fetched once by a call, to pick up what the host already
 * holds. RunnerDrops follows the same pattern for dropped paths, with events only.
 */
#include "app/platform/runner_window.h"

#include <coroutine>

#include <QPointer>

#include "app/core/log/log.h"
#include "app/platform/host_channels.h"
#include "base/async.h"

namespace mirelvoss {

namespace {

// Awaits one method call's reply. A reply that comes after its owner went never resumes.
struct ReplyAwaiter {
  const engine::MethodChannel& channel;
  std::string method;
  engine::Value arguments;
  QPointer<const QObject> owner;
  std::optional<engine::MethodReply> reply;

  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> waiting) {
    // The callback may keep `this` because the awaiter lives in the suspended coroutine's frame.
    // The reply is stored before resuming, as await_resume dereferences it without a check.
    channel.invokeMethod(method, arguments, [this, waiting](const engine::MethodReply& r) {
      if (!owner) return;
      reply = r;
      waiting.resume();
    });
  }
  engine::MethodReply await_resume() { return std::move(*reply); }
};

ReplyAwaiter invoke(const engine::MethodChannel& channel, std::string method,
                    engine::Value arguments, const QObject* owner) {
  return ReplyAwaiter{channel, std::move(method), std::move(arguments), std::move(owner), {}};
}

// Needs a reply that is not a success: the default branch reads the error code and message.
[[noreturn]] void throwFailure(const std::string& method, const engine::MethodReply& reply) {
  switch (reply.kind()) {
    case engine::MethodReply::Kind::NoHandler:
      throw HostChannelError(method, "no-handler", "the host does not serve the channel");
    case engine::MethodReply::Kind::NotImplemented:
      throw HostChannelError(method, "not-implemented", "the host does not know the method");
    default:
      throw HostChannelError(method, reply.errorCode(), reply.errorMessage().value_or(""));
  }
}

engine::Value text(const QString& s) {
  return s.toStdString();
}

}  // namespace

// For isFocused without a handler, what() reads "isFocused: no-handler the host does not serve the
// channel". The base is built first, so code is still whole there and is moved only afterwards.
HostChannelError::HostChannelError(std::string method, std::string code, std::string message)
    : std::runtime_error(method + ": " + code + (message.empty() ? "" : " " + message)),
      code_(std::move(code)) {}

RunnerWindow& RunnerWindow::app() {
  static auto* window = new RunnerWindow(hostMessenger());
  return *window;
}

RunnerWindow::RunnerWindow(engine::BinaryMessenger& messenger, QObject* parent)
    : QObject(parent), channel_(messenger, kWindowChannel) {}

RunnerWindow::~RunnerWindow() {
  // Only an instance that installed the handler takes it away; one that never listened leaves the
  // channel's handler alone.
  if (listening_) channel_.setMethodCallHandler(nullptr);
}

QCoro::Task<std::optional<engine::Value>> RunnerWindow::call(std::string method,
                                                             engine::Value arguments) {
  // method is copied, not moved, because the lines below still use it as the key and in the log.
  const engine::MethodReply reply = co_await invoke(channel_, method, std::move(arguments), this);
  // Any other kind of answer forgets the refusal, so the same code is logged again next time.
  // Replies of A, A, B, a success and B, where the letters are refusal codes, log three lines: the
  // first A and both Bs.
  if (reply.kind() != engine::MethodReply::Kind::Error) refusals_.erase(method);
  switch (reply.kind()) {
    case engine::MethodReply::Kind::Success:
      co_return reply.value();
    case engine::MethodReply::Kind::NoHandler:
      co_return std::nullopt;
    case engine::MethodReply::Kind::Error:
      // A host that keeps refusing (a toast for every arriving message) is said once.
      if (auto said = refusals_.find(method);
          said == refusals_.end() || said->second != reply.errorCode()) {
        refusals_[method] = reply.errorCode();
        appLog(QStringLiteral("window"),
               QStringLiteral("the runner refused %1 (%2)")
                   .arg(QString::fromStdString(method), QString::fromStdString(reply.errorCode())));
      }
      co_return std::nullopt;
    case engine::MethodReply::Kind::NotImplemented:
      break;
  }
  // Reached by NotImplemented alone: an unknown method throws, where a missing host or a refusal
  // gives none.
  throwFailure(method, reply);
}

void RunnerWindow::listen() {
  if (listening_) return;
  listening_ = true;
  channel_.setMethodCallHandler([self = QPointer<RunnerWindow>(this)](const engine::MethodCall& c,
                                                                      engine::MethodResult result) {
    if (self) self->handle(c, std::move(result));
  });
}

void RunnerWindow::handle(const engine::MethodCall& c, engine::MethodResult result) {
  // Acknowledged first, whatever the method, so the host's reply does not wait for listeners.
  // Events with an unknown name or an unusable value are then dropped.
  result.success();
  const std::string& method = c.method;
  const engine::Value& args = c.arguments;
  if (method == "shown") {
    if (!shown_.isCompleted()) shown_.complete();
  } else if (method == "frame") {
    if (args.isMap() && state_) state_->set(WindowFrameState::fromMap(args));
  } else if (method == "hidden") {
    emit windowHidden();
  } else if (method == "visibility") {
    const engine::Value& visible = args["visible"];
    if (visible.isBool() && visibility_) visibility_->set(visible.asBool());
  } else if (method == "quitRequested") {
    emit quitAsked();
  } else if (method == "toast.activated") {
    if (auto activation = activationOf(args)) emit toastActivated(*activation);
  }
}

// {"args": "open", "inputs": {"reply": "hi", "n": 3}} gives "open" with the one input reply =
// "hi"; the number is skipped. Missing inputs leave the map empty, but args has to be a string.
std::optional<ToastActivation> RunnerWindow::activationOf(const engine::Value& value) {
  const engine::Value& args = value["args"];
  if (!args.isString()) return std::nullopt;
  ToastActivation activation{QString::fromStdString(args.asString()), {}};
  const engine::Value& inputs = value["inputs"];
  if (inputs.isMap()) {
    for (const auto& [key, entry] : inputs.asMap()) {
      if (entry.isString()) {
        activation.inputs.insert(QString::fromStdString(key),
                                 QString::fromStdString(entry.asString()));
      }
    }
  }
  return activation;
}

Notifier<WindowFrameState>& RunnerWindow::state() {
  if (!state_) {
    listen();
    // Made before the request starts, because the reply and the "frame" event both write through
    // state_.
    state_ = std::make_unique<Notifier<WindowFrameState>>(WindowFrameState{});
    // The weak pointer is a parameter, not a capture: a parameter is copied into the coroutine's
    // frame, while captures die with the temporary lambda. If the call fails, the default state
    // stays.
    detached(
        [](QPointer<RunnerWindow> self) -> QCoro::Task<void> {
          auto answer = co_await self->call("frame");
          if (!self) co_return;
          if (answer && answer->isMap()) self->state_->set(WindowFrameState::fromMap(*answer));
        }(QPointer<RunnerWindow>(this)),
        [](const QString& error) {
          appLog(QStringLiteral("window"),
                 QStringLiteral("the frame state was not read (%1)").arg(error));
        });
  }
  return *state_;
}

Notifier<bool>& RunnerWindow::visibility() {
  if (!visibility_) {
    listen();
    // Reads as hidden until the host's answer or a "visibility" event arrives.
    visibility_ = std::make_unique<Notifier<bool>>(false);
    detached(
        [](QPointer<RunnerWindow> self) -> QCoro::Task<void> {
          auto answer = co_await self->call("visibility");
          if (!self) co_return;
          // No answer (refused, or no host) counts as visible.
          self->visibility_->set(answer && answer->isBool() ? answer->asBool() : true);
        }(QPointer<RunnerWindow>(this)),
        [](const QString& error) {
          appLog(QStringLiteral("window"),
                 QStringLiteral("the visibility was not read (%1)").arg(error));
        });
  }
  return *visibility_;
}

Subscription RunnerWindow::hidden(std::function<void()> listener) {
  listen();
  return Subscription::connect(this, &RunnerWindow::windowHidden, this, std::move(listener));
}

Subscription RunnerWindow::quitRequested(std::function<void()> listener) {
  listen();
  return Subscription::connect(this, &RunnerWindow::quitAsked, this, std::move(listener));
}

SharedFuture<void> RunnerWindow::shown() {
  listen();
  return shown_.future();
}

Subscription RunnerWindow::activations(std::function<void(const ToastActivation&)> listener) {
  // Connected before followToasts, so that the clicks the host kept reach this listener. One added
  // after they were emitted gets only new clicks.
  Subscription subscription =
      Subscription::connect(this, &RunnerWindow::toastActivated, this, std::move(listener));
  followToasts();
  return subscription;
}

void RunnerWindow::followToasts() {
  if (toastsFollowed_) return;
  // Set before the request and never cleared, so the kept clicks are asked for once, even if that
  // call is refused.
  toastsFollowed_ = true;
  listen();
  detached(
      [](QPointer<RunnerWindow> self) -> QCoro::Task<void> {
        auto queued = co_await self->call("toast.listen");
        if (!self || !queued || !queued->isList()) co_return;
        for (const auto& entry : queued->asList()) {
          if (auto activation = activationOf(entry)) emit self->toastActivated(*activation);
        }
      }(QPointer<RunnerWindow>(this)),
      [](const QString& error) {
        appLog(QStringLiteral("window"),
               QStringLiteral("the kept toast clicks were not read (%1)").arg(error));
      });
}

// The result is dropped, as in the other commands that return nothing: the caller cannot tell a
// refusal or a missing host from success, but a method the host does not know still throws.
QCoro::Task<void> RunnerWindow::minimize() {
  co_await call("minimize");
}
QCoro::Task<void> RunnerWindow::toggleMaximize() {
  co_await call("toggleMaximize");
}
QCoro::Task<void> RunnerWindow::close() {
  co_await call("close");
}
QCoro::Task<void> RunnerWindow::setTitleBar(TitleBarLayout layout) {
  co_await call("setTitleBar", layout.toMap());
}
QCoro::Task<void> RunnerWindow::showWindow() {
  co_await call("show");
}
QCoro::Task<void> RunnerWindow::quit() {
  co_await call("quit");
}

QCoro::Task<void> RunnerWindow::post(ToastRequest request) {
  engine::ValueMap arguments{{"xml", text(request.xml)},
                             {"tag", text(request.tag)},
                             {"group", text(request.group)},
                             {"quiet", request.quiet}};
  co_await call("toast.show", std::move(arguments));
}

// The group comes first here, though the map lists the tag first; the host gets them by key.
QCoro::Task<void> RunnerWindow::remove(QString group, QString tag) {
  engine::ValueMap arguments{{"tag", text(tag)}, {"group", text(group)}};
  co_await call("toast.remove", std::move(arguments));
}

QCoro::Task<void> RunnerWindow::clear() {
  co_await call("toast.clear");
}

QCoro::Task<bool> RunnerWindow::setTray(bool dot, QString openLabel, QString quitLabel, bool rtl) {
  engine::ValueMap arguments{
      {"dot", dot}, {"openLabel", text(openLabel)}, {"quitLabel", text(quitLabel)}, {"rtl", rtl}};
  auto answer = co_await call("tray.set", std::move(arguments));
  // Success counts whatever value it carries; a refusal or a missing host gives false.
  co_return answer.has_value();
}

// The parameter is called body, though it is sent as "text", because a parameter named text would
// hide the helper text().
QCoro::Task<void> RunnerWindow::trayHint(QString title, QString body) {
  engine::ValueMap arguments{{"title", text(title)}, {"text", text(body)}};
  co_await call("tray.hint", std::move(arguments));
}

QCoro::Task<bool> RunnerWindow::autostart() {
  auto answer = co_await call("autostart.get");
  // False also stands for a missing host, a refusal or an answer that is not a boolean.
  co_return answer && answer->isBool() && answer->asBool();
}

QCoro::Task<bool> RunnerWindow::setAutostart(bool on) {
  engine::ValueMap arguments{{"on", on}};
  auto answer = co_await call("autostart.set", std::move(arguments));
  // Gives back the host's answer, not the wish. After setAutostart(false), a false can mean a
  // refusal as well.
  co_return answer && answer->isBool() && answer->asBool();
}

QCoro::Task<std::optional<QString>> RunnerWindow::protect(bool on) {
  engine::ValueMap arguments{{"on", on}};
  auto answer = co_await call("protect", std::move(arguments));
  if (!answer || !answer->isString()) co_return std::nullopt;
  // The host's word goes back as it came; ShellScreenGuard compares it with "exclude", "monitor"
  // and "none".
  co_return QString::fromStdString(answer->asString());
}

QCoro::Task<bool> RunnerWindow::isFocused() {
  // Not through `call`: a refusal reaches the caller, which leaves the focus undecided.
  const engine::MethodReply reply = co_await invoke(channel_, "isFocused", {}, this);
  if (!reply.isSuccess()) throwFailure("isFocused", reply);
  co_return reply.value().isBool() && reply.value().asBool();
}

RunnerDrops& RunnerDrops::app() {
  static auto* drops = new RunnerDrops(hostMessenger());
  return *drops;
}

RunnerDrops::RunnerDrops(engine::BinaryMessenger& messenger, QObject* parent)
    : QObject(parent), channel_(messenger, kDropChannel) {}

Subscription RunnerDrops::dropped(std::function<void(const QStringList&)> listener) {
  if (!listening_) {
    listening_ = true;
    channel_.setMethodCallHandler([self = QPointer<RunnerDrops>(this)](
                                      const engine::MethodCall& c, engine::MethodResult result) {
      result.success();
      if (!self || c.method != "dropped" || !c.arguments.isList()) return;
      QStringList paths;
      for (const auto& entry : c.arguments.asList()) {
        // ["a", "", 3] emits just "a"; a list with nothing usable emits no signal.
        if (entry.isString() && !entry.asString().empty()) {
          paths.append(QString::fromStdString(entry.asString()));
        }
      }
      if (!paths.isEmpty()) emit self->filesDropped(paths);
    });
  }
  return Subscription::connect(this, &RunnerDrops::filesDropped, this, std::move(listener));
}

}  // namespace mirelvoss

#include "moc_runner_window.cpp"
