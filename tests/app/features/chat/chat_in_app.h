#pragma once
// Ana signed in to the whole program against the local service, with a chat to Ben (who reads
// German) open on its page, for tests of what the page does with its messages.
//
//   class MyTest : public test::ChatInApp {};
//   start();                          // after seeding the service
//   ChatScreen* page = open();
//   std::optional<ChatMessage> m = stored(seq);

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "app/app.h"
#include "app/core/i18n/t.h"
#include "app/core/session/store/session_store.h"
#include "app/core/sync/messages_repo.h"
#include "app/core/theme/platform_look.h"
#include "app/features/chat/chat_screen.h"
#include "app/features/chats/chats_state.h"
#include "app/features/common/toast.h"
#include "app/features/gate/router.h"
#include "app/features/shell/routes.h"
#include "base/manual_clock.h"
#include "localservice/messages.h"
#include "tests/app/support/app_run.h"
#include "tests/support/local_service.h"
#include "tests/support/memory_secret_store.h"
#include "tests/support/screens.h"

namespace mirelvoss::test {

class ChatInApp : public ::testing::Test {
 protected:
  void SetUp() override {
    setAppTexts(Texts::load());
    platformLook().set({.dark = false, .reduceMotion = true});
    ana = service.addAccount(kAna, "ana");
    ben = service.addAccount(
        {.email = kBen, .username = "ben", .displayName = "Ben Okafor", .lang = "de"});
    chat = service.openChat(kAna, kBen);
  }
  void TearDown() override {
    root.reset();
    run.reset();
    platformLook().set({});
  }

  void start(int width = 1000, int height = 720) {
    secrets->values[SessionStore::kCookieKey] = QString::fromStdString(service.sessionFor(kAna));
    run = std::make_unique<AppRun>(service.baseUrl(), secrets, SystemClock::instance(), nullptr,
                                   cache.path());
    if (manualStoreClock) run->container.overrideWithValue(storeClockProvider, &storeClock);
    root = std::make_unique<MirelvossApp>(run->container);
    root->resize(width, height);
    root->show();
    ASSERT_TRUE(waitForLocation(router(), "/home"));
  }
  // A first run reads the whole chat; the program started again keeps only the newest
  // messages of it, so that the rest is history to load.
  void startWithHistory(std::int64_t newest) {
    start();
    ASSERT_NE(open(), nullptr);
    ASSERT_TRUE(waitFor([&] { return stored(newest).has_value(); }));
    root.reset();
    run.reset();
    start();
  }
  // The chat's page with its profile read.
  ChatScreen* open() {
    router().go(AppRoutes::chat(QString::fromStdString(chat)));
    ChatScreen* page = nullptr;
    EXPECT_TRUE(waitFor([&] {
      page = test::shown<ChatScreen>(root.get(), "chat-screen");
      return page && page->page().profile.has_value();
    }));
    return page;
  }
  ChatScreen* page() { return test::shown<ChatScreen>(root.get(), "chat-screen"); }
  Router& router() { return *run->container.read(routerProvider); }
  QWidget* shown(const char* name) { return test::shown(root.get(), name); }
  std::shared_ptr<MessagesRepo> store() { return run->container.read(messagesRepoProvider); }

  // The stored message of the chat with the seq, or the server id.
  std::optional<ChatMessage> stored(std::int64_t seq) {
    return find([seq](const ChatMessage& m) { return m.message.seq == seq; });
  }
  std::optional<ChatMessage> stored(const std::string& id) {
    return find([&id](const ChatMessage& m) { return m.message.id == id; });
  }
  std::optional<ChatMessage> find(const std::function<bool(const ChatMessage&)>& which) {
    const AsyncValue<ChatMessages> items =
        run->container.read(threadProvider(QString::fromStdString(chat)));
    if (!items.value()) return std::nullopt;
    for (const ChatMessage& m : *items.value()) {
      if (!m.pending && which(m)) return m;
    }
    return std::nullopt;
  }
  std::int64_t lowestStored() {
    std::int64_t lowest = 0;
    find([&lowest](const ChatMessage& m) {
      lowest = m.message.seq;
      return true;
    });
    return lowest;
  }
  QString toastText() {
    Toasts* toasts = root->findChild<Toasts*>();
    return toasts && toasts->pill() ? toasts->pillLines().join(' ') : QString();
  }
  // Whole chats and history pages come slowly under a loaded sanitizer run: a generous ceiling.
  static bool waitFor(const std::function<bool()>& condition, int ms = 30000) {
    return QTest::qWaitFor(condition, ms);
  }

  // Both clocks start at one instant: the service's message times and the store's timers agree.
  const std::int64_t startMs = QDateTime::currentMSecsSinceEpoch();
  ManualClock serviceClock{startMs};
  LocalService service{&serviceClock};
  std::string ana, ben, chat;
  // The database of every run of a test: a second run is a restart.
  QTemporaryDir cache;
  std::shared_ptr<MemorySecretStore> secrets = std::make_shared<MemorySecretStore>();
  // The store's clock, when a test sets manualStoreClock before start (the thread's scrolling
  // then moves only with it too).
  ManualClock storeClock{startMs};
  bool manualStoreClock = false;
  std::unique_ptr<AppRun> run;
  std::unique_ptr<MirelvossApp> root;
};

}  // namespace mirelvoss::test
