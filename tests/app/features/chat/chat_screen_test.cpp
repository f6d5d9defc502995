// The chat page in the whole program against the local service: opened from the list with its
// header, muted and unmuted through the service, blocked by the user and unblocked through the
// bar, back on the narrow layout, and blocking asked for first.
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "app/app.h"
#include "app/core/i18n/t.h"
#include "app/core/net/api.h"
#include "app/core/session/store/session_store.h"
#include "app/core/socket/socket.h"
#include "app/core/sync/chat_live.h"
#include "app/core/sync/messages_repo.h"
#include "app/core/theme/platform_look.h"
#include "app/features/chat/blocked_bar.h"
#include "app/features/chat/chat_header.h"
#include "app/features/chat/chat_screen.h"
#include "app/features/chats/chat_list.h"
#include "app/features/chats/chats_state.h"
#include "app/features/common/toast.h"
#include "app/features/gate/router.h"
#include "app/features/safety/block.h"
#include "app/features/shell/routes.h"
#include "base/manual_clock.h"
#include "localservice/messages.h"
#include "tests/app/support/app_run.h"
#include "tests/support/async_wait.h"
#include "tests/support/local_service.h"
#include "tests/support/memory_secret_store.h"
#include "tests/support/qt_printers.h"
#include "tests/support/screens.h"

namespace mirelvoss {
namespace {

const QLocale kEn("en");

class ChatScreenInTheApp : public ::testing::Test {
 protected:
  void SetUp() override {
    setAppTexts(Texts::load());
    platformLook().set({.dark = false, .reduceMotion = true});
    ana = service.addAccount(test::kAna, "ana");
    ben = service.addAccount(
        {.email = test::kBen, .username = "ben", .displayName = "Ben Okafor", .lang = "de"});
    chat = service.openChat(test::kAna, test::kBen);
    ASSERT_TRUE(service.service().messages().post(ben, chat, "Hallo Ana"));
  }
  void TearDown() override {
    root_.reset();
    run_.reset();
    platformLook().set({});
  }

  // The program signed in as ana, on the chat list.
  void start(int width = 1000) {
    secrets_->values[SessionStore::kCookieKey] =
        QString::fromStdString(service.sessionFor(test::kAna));
    run_ = std::make_unique<test::AppRun>(service.baseUrl(), secrets_, clock_);
    run_->container.overrideWithValue(storeClockProvider, &storeClock_);
    root_ = std::make_unique<MirelvossApp>(run_->container);
    root_->resize(width, 720);
    root_->show();
    ASSERT_TRUE(test::waitForLocation(router(), "/home"));
  }
  // Opens the chat from the list and waits for its profile.
  ChatScreen* open() {
    ChatListRow* row = nullptr;
    EXPECT_TRUE(waitFor([&] {
      ChatListPane* pane = test::shown<ChatListPane>(root_.get(), "chat-list-pane");
      return pane && (row = pane->row(qs(chat))) != nullptr;
    }));
    if (!row) return nullptr;
    click(row);
    EXPECT_TRUE(test::waitForLocation(router(), AppRoutes::chat(qs(chat))));
    ChatScreen* page = screen();
    EXPECT_NE(page, nullptr);
    if (page) {
      EXPECT_TRUE(waitFor([&] { return page->page().profile.has_value(); }));
    }
    return page;
  }
  ChatScreen* screen() { return test::shown<ChatScreen>(root_.get(), "chat-screen"); }
  Router& router() { return *run_->container.read(routerProvider); }
  QWidget* shown(const char* name) { return test::shown(root_.get(), name); }
  QString toastText() {
    Toasts* toasts = root_->findChild<Toasts*>();
    return toasts ? toasts->pillLines().join(' ') : QString();
  }
  bool waitFor(const std::function<bool()>& condition) { return QTest::qWaitFor(condition, 5000); }
  void click(QWidget* w) {
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(w->isEnabled());
    QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(w->width() / 2, w->height() / 2));
  }
  // Picks an entry of the header's menu.
  void pick(const char* entry) {
    click(shown("chat-more"));
    QMenu* menu = screen()->header()->menu();
    ASSERT_NE(menu, nullptr);
    auto* action = menu->findChild<QAction*>(entry);
    ASSERT_NE(action, nullptr) << entry;
    action->trigger();
    menu->close();
  }
  bool mutedAtService() {
    return service.service().chats().profile(chat, ana)->at("muted").get<bool>();
  }
  QWidget* ask() { return root_->findChild<QWidget*>("ask"); }
  static QString qs(const std::string& s) { return QString::fromStdString(s); }

  test::LocalService service;
  std::string ana, ben, chat;
  std::shared_ptr<test::MemorySecretStore> secrets_ = std::make_shared<test::MemorySecretStore>();
  ManualClock storeClock_{QDateTime::currentMSecsSinceEpoch()};
  SystemClock& clock_ = SystemClock::instance();
  std::unique_ptr<test::AppRun> run_;
  std::unique_ptr<MirelvossApp> root_;
};

TEST_F(ChatScreenInTheApp, OpensFromTheListWithItsHeader) {
  start();
  ChatScreen* page = open();
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->page().shownName, "Ben Okafor");
  EXPECT_EQ(page->page().otherId, ben);
  EXPECT_EQ(page->page().translating, true);  // "en" beside "de"
  EXPECT_TRUE(page->page().translationOn);
  EXPECT_EQ(page->bubbleContext()->myId, ana);
  EXPECT_EQ(page->bubbleContext()->name, "Ben Okafor");
  // Wide: the list is beside the page, so there is no way back.
  EXPECT_EQ(shown("chat-back"), nullptr);
  EXPECT_NE(shown("call-voice"), nullptr);
  EXPECT_NE(shown("call-video"), nullptr);
  EXPECT_NE(shown("chat-search"), nullptr);
  EXPECT_EQ(shown("chat-muted"), nullptr);
  EXPECT_TRUE(shown("chat-more")->isEnabled());
  EXPECT_NE(shown("chat-composer"), nullptr);
  EXPECT_EQ(shown("blocked-bar"), nullptr);

  // The title opens the person's page.
  click(shown("chat-title"));
  EXPECT_TRUE(test::waitForLocation(router(), AppRoutes::chatProfile(qs(chat))));
}

TEST_F(ChatScreenInTheApp, TheStatusLineFollowsTypingAndTheConnection) {
  start();
  ChatScreen* page = open();
  ASSERT_NE(page, nullptr);
  ChatStatus* status = page->header()->status();
  ASSERT_TRUE(waitFor([&] { return run_->container.read(chatLiveProvider) != nullptr; }));
  EXPECT_EQ(status->shownKey(), "");

  service.service().messages().typing(localservice::Actor{ben, nullptr},
                                      ClientTyping{.chatId = chat});
  ASSERT_TRUE(waitFor([&] { return status->shownKey() == "chat.typing"; }));
  EXPECT_EQ(status->text(), t(kEn, "chat.typing"));
  storeClock_.advance(ChatLive::kTypingMs);
  ASSERT_TRUE(waitFor([&] { return status->shownKey() == ""; }));

  // The connection drops: after a second without it the line says so, over anything else.
  std::shared_ptr<ChatSocket> socket = run_->container.read(chatSocketProvider);
  ASSERT_NE(socket, nullptr);
  service.closeSockets(test::kAna, 1012);
  ASSERT_TRUE(waitFor([&] { return !socket->isOpen(); }));
  test::flushEvents();
  storeClock_.advance(ChatLive::kOfflineAfterMs);
  EXPECT_EQ(status->shownKey(), "chat.waiting");
  // Open again, the line goes back to what applies.
  EXPECT_TRUE(waitFor([&] { return status->shownKey() == ""; }));
}

TEST_F(ChatScreenInTheApp, MutesAndUnmutesThroughTheService) {
  start();
  ASSERT_NE(open(), nullptr);
  pick("chat-menu-mute");
  ASSERT_TRUE(waitFor([&] { return shown("chat-muted") != nullptr; }));
  EXPECT_TRUE(mutedAtService());
  EXPECT_EQ(toastText(), t(kEn, "toast.muted"));
  EXPECT_EQ(shown("chat-muted")->accessibleName(), t(kEn, "profile.muted"));

  // The menu now offers the muted state as its entry; picking it unmutes.
  click(shown("chat-more"));
  QAction* entry = screen()->header()->menu()->findChild<QAction*>("chat-menu-mute");
  EXPECT_EQ(entry->text(), t(kEn, "profile.muted"));
  screen()->header()->menu()->close();
  pick("chat-menu-mute");
  ASSERT_TRUE(waitFor([&] { return shown("chat-muted") == nullptr; }));
  EXPECT_FALSE(mutedAtService());
  EXPECT_EQ(toastText(), t(kEn, "toast.unmuted"));
}

TEST_F(ChatScreenInTheApp, ABlockShowsTheBarAndTheBarUnblocks) {
  start();
  ChatScreen* page = open();
  ASSERT_NE(page, nullptr);
  // The user blocks ben (as the person page would), the page reads the profile again.
  auto api = run_->container.read(apiProvider);
  test::await(
      api->send<Json>("POST", "/api/block", Json{{"userId", ben}, {"blocked", true}}, readAny));
  run_->container.invalidate(chatProfileReadProvider);
  ASSERT_TRUE(waitFor([&] { return shown("blocked-bar") != nullptr; }));
  EXPECT_TRUE(page->blocked());
  EXPECT_EQ(shown("chat-composer"), nullptr);
  EXPECT_EQ(shown("call-voice"), nullptr);
  EXPECT_EQ(static_cast<QLabel*>(shown("blocked-bar-text"))->text(),
            t(kEn, "chat.blockedBar", {{"name", "Ben Okafor"}}));

  // Unblocking asks nothing, says so, and brings the composer and the calls back.
  click(shown("blocked-bar-unblock"));
  EXPECT_EQ(ask(), nullptr);
  ASSERT_TRUE(waitFor([&] { return shown("blocked-bar") == nullptr; }));
  EXPECT_FALSE(service.service().chats().blocks().has(ana, ben));
  EXPECT_EQ(toastText(), t(kEn, "toast.unblocked"));
  EXPECT_NE(shown("chat-composer"), nullptr);
  EXPECT_NE(shown("call-voice"), nullptr);
}

TEST_F(ChatScreenInTheApp, BackOnTheNarrowLayoutGoesHome) {
  start(700);
  ASSERT_NE(open(), nullptr);
  QWidget* back = shown("chat-back");
  ASSERT_NE(back, nullptr);
  click(back);
  EXPECT_TRUE(test::waitForLocation(router(), "/home"));
  EXPECT_NE(test::shown<ChatListPane>(root_.get(), "chat-list-pane"), nullptr);
}

TEST_F(ChatScreenInTheApp, BlockingAsksFirstAndRefusalsSaySo) {
  start();
  ChatScreen* page = open();
  ASSERT_NE(page, nullptr);
  auto changing = [&](bool blocked, std::string userId) {
    return share(changeBlock(page, run_->container, blocked, "Ben Okafor", qs(userId)));
  };

  // Declined: nothing is sent.
  SharedFuture<bool> declined = changing(true, ben);
  ASSERT_NE(ask(), nullptr);
  ask()->findChild<QPushButton*>("ask-cancel")->click();
  EXPECT_FALSE(test::await(declined));
  EXPECT_FALSE(service.service().chats().blocks().has(ana, ben));

  // Confirmed: blocked, said so, and the page follows.
  SharedFuture<bool> confirmed = changing(true, ben);
  ASSERT_TRUE(waitFor([&] { return ask() != nullptr; }));
  ask()->findChild<QPushButton*>("ask-ok")->click();
  EXPECT_TRUE(test::await(confirmed));
  EXPECT_TRUE(service.service().chats().blocks().has(ana, ben));
  EXPECT_EQ(toastText(), t(kEn, "toast.blocked"));
  EXPECT_TRUE(waitFor([&] { return page->blocked(); }));

  // Refused by the service (the user cannot block themself): one toast, false.
  SharedFuture<bool> refused = changing(false, ana);
  EXPECT_FALSE(test::await(refused));
  EXPECT_EQ(toastText(), t(kEn, "error.generic"));
  EXPECT_TRUE(page->blocked());
}

TEST_F(ChatScreenInTheApp, ABlockThatEndsAfterThePageWentStillRefreshes) {
  start();
  ChatScreen* page = open();
  ASSERT_NE(page, nullptr);
  // Confirmed, then the asking widget goes while the request is under way.
  auto* context = new QWidget(page);
  SharedFuture<bool> done =
      share(changeBlock(context, run_->container, true, "Ben Okafor", qs(ben)));
  ASSERT_TRUE(waitFor([&] { return ask() != nullptr; }));
  ask()->findChild<QPushButton*>("ask-ok")->click();
  delete context;
  EXPECT_TRUE(test::await(done));
  EXPECT_EQ(toastText(), QString());
  // The open chat's profile was read again all the same.
  EXPECT_TRUE(waitFor([&] { return page->blocked(); }));
}

}  // namespace
}  // namespace mirelvoss
