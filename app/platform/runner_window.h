#pragma once
// The application's client of the host's channels: `RunnerWindow` on "mirelvoss/window"
// (the desktop shell and the window frame) and `RunnerDrops` on "mirelvoss/drop". A host
// that refuses a call is logged and counts as no effect; a missing host counts as none.
// Host events are followed only from the first use of a listener or notifier on.

#include <QObject>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "app/platform/app_platform.h"
#include "engine/core/method_channel.h"

namespace mirelvoss {

inline constexpr char kWindowChannel[] = "mirelvoss/window";
inline constexpr char kDropChannel[] = "mirelvoss/drop";

// A channel failure other than a refusal or a missing host.
class HostChannelError : public std::runtime_error {
 public:
  HostChannelError(std::string method, std::string code, std::string message);
  const std::string& code() const { return code_; }

 private:
  std::string code_;
};

class RunnerWindow : public QObject, public DesktopShell, public WindowFrame {
  Q_OBJECT

 public:
  // The one client of the process, made on first use.
  static RunnerWindow& app();
  explicit RunnerWindow(engine::BinaryMessenger& messenger, QObject* parent = nullptr);
  ~RunnerWindow() override;

  Notifier<WindowFrameState>& state() override;
  QCoro::Task<void> minimize() override;
  QCoro::Task<void> toggleMaximize() override;
  QCoro::Task<void> close() override;
  QCoro::Task<void> setTitleBar(TitleBarLayout layout) override;

  QCoro::Task<void> post(ToastRequest request) override;
  QCoro::Task<void> remove(QString group, QString tag) override;
  QCoro::Task<void> clear() override;
  Subscription activations(std::function<void(const ToastActivation&)> listener) override;
  QCoro::Task<bool> setTray(bool dot, QString openLabel, QString quitLabel, bool rtl) override;
  QCoro::Task<void> trayHint(QString title, QString text) override;
  QCoro::Task<bool> autostart() override;
  QCoro::Task<bool> setAutostart(bool on) override;
  Notifier<bool>& visibility() override;
  Subscription hidden(std::function<void()> listener) override;
  Subscription quitRequested(std::function<void()> listener) override;
  SharedFuture<void> shown() override;
  QCoro::Task<bool> isFocused() override;
  QCoro::Task<void> showWindow() override;
  QCoro::Task<void> quit() override;
  QCoro::Task<std::optional<QString>> protect(bool on) override;

  // The host's activation map as an activation, or none when it is not one.
  static std::optional<ToastActivation> activationOf(const engine::Value& value);

 signals:
  void windowHidden();
  void quitAsked();
  void toastActivated(const mirelvoss::ToastActivation& activation);

 private:
  // A call whose refusal is logged and whose missing host is quiet; both give none. A refusal
  // is logged when it differs from the method's last answer.
  QCoro::Task<std::optional<engine::Value>> call(std::string method,
                                                 engine::Value arguments = engine::Value());
  void listen();
  void handle(const engine::MethodCall& call, engine::MethodResult result);
  void followToasts();

  engine::MethodChannel channel_;
  bool listening_ = false;
  Completer<void> shown_;
  std::unique_ptr<Notifier<WindowFrameState>> state_;
  std::unique_ptr<Notifier<bool>> visibility_;
  bool toastsFollowed_ = false;
  std::map<std::string, std::string> refusals_;  // method: the code of its last answer, a refusal
};

class RunnerDrops : public QObject, public FileDrops {
  Q_OBJECT

 public:
  static RunnerDrops& app();
  explicit RunnerDrops(engine::BinaryMessenger& messenger, QObject* parent = nullptr);

  Subscription dropped(std::function<void(const QStringList&)> listener) override;

 signals:
  void filesDropped(const QStringList& paths);

 private:
  engine::MethodChannel channel_;
  bool listening_ = false;
};

}  // namespace mirelvoss
