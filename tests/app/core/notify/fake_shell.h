/*
 * Requests from the code under test arrive through the DesktopShell overrides and are kept in
 * public containers in call order, while the public flags decide the answers. Host events go the
 * other way: activate(), hide() and askQuit() emit Qt signals, and the subscriptions made by
 * activations(), hidden() and quitRequested() turn those into listener calls. The flags are read
 * while a request runs, so a test sets them before the code under test asks.
 */
#pragma once
// A desktop shell for tests: records what the application asks of the host, answers as the
// test says, and raises host events on demand.

#include <functional>
#include <optional>
#include <vector>

#include <QObject>
#include <QStringList>

#include "app/platform/app_platform.h"
#include "base/shared_future.h"

namespace mirelvoss::test {

class FakeShell : public QObject, public DesktopShell {
  Q_OBJECT

 public:
  struct Tray {
    bool dot;
    QString openLabel;
    QString quitLabel;
    bool rtl;
  };

  std::vector<ToastRequest> posted;
  std::vector<std::pair<QString, QString>> removed;  // (group, tag)
  std::vector<Tray> trays;
  QStringList hints;  // titles
  QStringList calls;  // "show", "quit", "clear", "autostart.set on|off"
  bool trayTaken = true;
  bool autostartAnswer = true;
  bool autostartOn = false;
  bool failPost = false;
  // When set, a post waits for it before the host answers.
  std::optional<Completer<>> postGate;

  void activate(const ToastActivation& activation) { emit activated(activation); }
  void hide() { emit windowHidden(); }
  void askQuit() { emit quitAsked(); }

  // A refused post throws before it is recorded, so posted holds accepted toasts only. A gated one
  // is recorded first and then waits, which lets a test look at it while the caller is still
  // pending.
  QCoro::Task<void> post(ToastRequest request) override {
    if (failPost) throw std::runtime_error("refused");
    posted.push_back(std::move(request));
    if (postGate) {
      // The local keeps the future in the coroutine frame while the post is suspended, whatever
      // the test does with postGate meanwhile.
      SharedFuture<> open = postGate->future();
      co_await open;
    }
  }
  QCoro::Task<void> remove(QString group, QString tag) override {
    removed.emplace_back(group, tag);
    co_return;
  }
  QCoro::Task<void> clear() override {
    calls << QStringLiteral("clear");
    co_return;
  }
  Subscription activations(std::function<void(const ToastActivation&)> listener) override {
    return Subscription::connect(this, &FakeShell::activated, this, std::move(listener));
  }
  QCoro::Task<bool> setTray(bool dot, QString openLabel, QString quitLabel, bool rtl) override {
    trays.push_back({dot, openLabel, quitLabel, rtl});
    co_return trayTaken;
  }
  QCoro::Task<void> trayHint(QString title, QString) override {
    hints << title;
    co_return;
  }
  QCoro::Task<bool> autostart() override { co_return autostartOn; }
  QCoro::Task<bool> setAutostart(bool on) override {
    calls << (on ? QStringLiteral("autostart.set on") : QStringLiteral("autostart.set off"));
    // A refusal leaves autostartOn as it was and answers false. An accepted setAutostart(false)
    // answers false as well, because the answer is the resulting state and not a success flag.
    if (autostartAnswer) autostartOn = on;
    co_return autostartAnswer&& on;
  }
  Notifier<bool>& visibility() override { return visible_; }
  Subscription hidden(std::function<void()> listener) override {
    return Subscription::connect(this, &FakeShell::windowHidden, this, std::move(listener));
  }
  Subscription quitRequested(std::function<void()> listener) override {
    return Subscription::connect(this, &FakeShell::quitAsked, this, std::move(listener));
  }
  // Ready from the start, so code that waits for the window goes straight on.
  SharedFuture<void> shown() override { return SharedFuture<void>::ready(); }
  QCoro::Task<bool> isFocused() override { co_return true; }
  QCoro::Task<void> showWindow() override {
    calls << QStringLiteral("show");
    co_return;
  }
  QCoro::Task<void> quit() override {
    calls << QStringLiteral("quit");
    co_return;
  }
  QCoro::Task<std::optional<QString>> protect(bool) override { co_return std::nullopt; }

 signals:
  void activated(const mirelvoss::ToastActivation& activation);
  void windowHidden();
  void quitAsked();

 private:
  Notifier<bool> visible_{true};
};

}  // namespace mirelvoss::test
