#pragma once
// The whole program signed in to the local service, for tests of a chat's sheets and menus:
// one account's session cookie stored as after a sign-in, the root shown, and a chat's page
// opened.
//
//   test::LocalService service;
//   test::ChatApp app(service, test::kAna);
//   app.start();                          // waits for "/home"
//   QWidget* page = app.openChat(chat);   // the chat's page, shown
//   Toasts* toasts = app.toasts();

#include <functional>
#include <memory>
#include <string>

#include "app/app.h"
#include "app/core/session/store/session_store.h"
#include "app/core/theme/platform_look.h"
#include "app/features/common/toast.h"
#include "app/features/gate/router.h"
#include "app/features/shell/routes.h"
#include "tests/app/support/app_run.h"
#include "tests/support/local_service.h"
#include "tests/support/memory_secret_store.h"
#include "tests/support/screens.h"

namespace mirelvoss::test {

class ChatApp {
 public:
  ChatApp(LocalService& service, std::string email, Clock& clock = SystemClock::instance())
      : service_(service), email_(std::move(email)), clock_(clock) {}
  ~ChatApp() {
    root_.reset();
    run_.reset();
  }

  // Signs in and shows the root; false when the home page did not come.
  bool start(int width = 1000, int height = 700) {
    secrets_->values[SessionStore::kCookieKey] =
        QString::fromStdString(service_.sessionFor(email_));
    run_ = std::make_unique<AppRun>(service_.baseUrl(), secrets_, clock_);
    if (beforeStart) beforeStart(run_->container);
    root_ = std::make_unique<MirelvossApp>(run_->container);
    root_->resize(width, height);
    root_->show();
    return waitForLocation(router(), QStringLiteral("/home"));
  }

  // Goes to the chat's page; null when it did not show.
  QWidget* openChat(const std::string& chatId) {
    const QString id = QString::fromStdString(chatId);
    router().go(AppRoutes::chat(id));
    if (!waitForLocation(router(), AppRoutes::chat(id))) return nullptr;
    return shown(root_.get(), "chat-screen");
  }

  // Overrides of the test's, made on the run's container before the root reads anything.
  std::function<void(ProviderContainer&)> beforeStart;

  Router& router() { return *run_->container.read(routerProvider); }
  ProviderContainer& container() { return run_->container; }
  MirelvossApp& root() { return *root_; }
  Toasts* toasts() { return root_->findChild<Toasts*>(); }
  // The shown toast's text, empty without one.
  QString toast() {
    Toasts* host = toasts();
    return host && host->pill() ? host->pillLines().join(' ') : QString();
  }

 private:
  LocalService& service_;
  std::string email_;
  Clock& clock_;
  std::shared_ptr<MemorySecretStore> secrets_ = std::make_shared<MemorySecretStore>();
  std::unique_ptr<AppRun> run_;
  std::unique_ptr<MirelvossApp> root_;
};

}  // namespace mirelvoss::test
