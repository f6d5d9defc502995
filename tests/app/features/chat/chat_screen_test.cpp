// The chat page in the whole program against the local service: opened from the list with its
// header, muted and unmuted through the service, blocked by the user and unblocked through the
// bar, back on the narrow layout, and blocking asked for first.
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <set>

#include <QScrollBar>
#include <QTemporaryDir>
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
#include "app/features/chat/bubble/message_line.h"
#include "app/features/chat/chat_header.h"
#include "app/features/chat/chat_screen.h"
#include "app/features/chat/composer/composer.h"
#include "app/features/chat/search/chat_search_bar.h"
#include "app/features/chat/thread/jump_button.h"
#include "app/features/chat/thread/thread.h"
#include "app/features/chat/thread/thread_view.h"
#include "app/features/chats/chat_list.h"
#include "app/features/chats/chats_state.h"
#include "app/features/common/in_view.h"
#include "app/features/common/toast.h"
#include "app/features/gate/router.h"
#include "app/features/safety/block.h"
#include "app/features/shell/routes.h"
#include "base/manual_clock.h"
#include "localservice/messages.h"
#include "localservice/realtime.h"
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
    run_ =
        std::make_unique<test::AppRun>(service.baseUrl(), secrets_, clock_, nullptr, cache_.path());
    run_->container.overrideWithValue(storeClockProvider, &storeClock_);
    root_ = std::make_unique<MirelvossApp>(run_->container);
    root_->resize(width, 720);
    root_->show();
    ASSERT_TRUE(test::waitForLocation(router(), "/home"));
  }
  // Opens the chat from the list and waits for its profile.
  ChatScreen* open() { return open(chat); }
  ChatScreen* open(const std::string& chat) {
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
    opened_ = page;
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
  // Whole chats and history pages take long under a loaded sanitizer run.
  static constexpr int kHistoryWaitMs = 30000;
  bool waitFor(const std::function<bool()>& condition, int ms = 5000) {
    return QTest::qWaitFor(condition, ms);
  }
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
  std::int64_t readAtService(const std::string& chatId) {
    return service.service().chats().member(chatId, ana)->readSeq;
  }
  // The opened page's messages of one sender, stored ones only (also while it is covered).
  std::vector<ChatMessage> storedOf(const std::string& sender) {
    std::vector<ChatMessage> found;
    if (!opened_) return found;
    for (const ChatMessage& m : opened_->messages()) {
      if (!m.pending && m.message.senderId == sender) found.push_back(m);
    }
    return found;
  }
  void send(const QString& text) {
    QPlainTextEdit* field = screen()->composer()->field();
    type(field, text);
    QTest::keyClick(field, Qt::Key_Return);
  }
  bool mutedAtService() {
    return service.service().chats().profile(chat, ana)->at("muted").get<bool>();
  }
  QWidget* ask() { return root_->findChild<QWidget*>("ask"); }
  void type(QWidget* field, const QString& text) {
    ASSERT_NE(field, nullptr);
    QTest::keyClicks(field, text);
  }
  static QString qs(const std::string& s) { return QString::fromStdString(s); }

  ManualClock serviceClock_{QDateTime::currentMSecsSinceEpoch()};
  test::LocalService service{&serviceClock_};
  std::string ana, ben, chat;
  std::shared_ptr<test::MemorySecretStore> secrets_ = std::make_shared<test::MemorySecretStore>();
  ManualClock storeClock_{QDateTime::currentMSecsSinceEpoch()};
  SystemClock& clock_ = SystemClock::instance();
  // The database and pending files of every run of a test: a second run is a restart.
  QTemporaryDir cache_;
  QPointer<ChatScreen> opened_;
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
  EXPECT_NE(shown("composer"), nullptr);
  EXPECT_EQ(shown("blocked-bar"), nullptr);

  // The title opens the person's page.
  click(shown("chat-title"));
  EXPECT_TRUE(test::waitForLocation(router(), AppRoutes::chatProfile(qs(chat))));
}

// The conversation as the user has it: three messages sent (pending, then stored), the peer's
// answer translated, a reply and an edit, the jump button's count, and read marking only while
// the page is in front, at the bottom and the window in view.
TEST_F(ChatScreenInTheApp, AConversationEndToEnd) {
  const std::string dora = service.addAccount({.email = "dora@example.test",
                                               .username = "dora",
                                               .displayName = "Dora",
                                               .lang = "de",
                                               .scripted = true});
  const std::string talk = service.openChat(test::kAna, "dora@example.test");
  // Enough of her earlier messages that the thread scrolls.
  for (int i = 1; i <= 40; ++i) {
    ASSERT_TRUE(service.service().messages().post(dora, talk, "Nachricht " + std::to_string(i)));
  }
  start();
  ChatScreen* page = open(talk);
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(waitFor([&] { return storedOf(dora).size() == 40; }));
  Thread* thread = page->thread();
  ASSERT_TRUE(waitFor([&] { return readAtService(talk) == 40; }));

  // Sent: each first pending, then stored.
  std::set<std::string> seenPending;
  Subscription watch = run_->container.listen(
      threadProvider(qs(talk)), [&](const AsyncValue<ChatMessages>& thread) {
        if (!thread.value()) return;
        for (const ChatMessage& m : *thread.value()) {
          if (m.pending) seenPending.insert(m.message.body);
        }
      });
  for (const char* text : {"one", "two", "three"}) {
    send(text);
    // One send at a time: the next waits until the store took this one.
    ASSERT_TRUE(waitFor([&] { return page->composer()->field()->toPlainText().isEmpty(); }));
  }
  ASSERT_TRUE(waitFor([&] { return storedOf(ana).size() == 3; }));
  EXPECT_EQ(seenPending, (std::set<std::string>{"one", "two", "three"}));
  EXPECT_EQ(page->composer()->field()->toPlainText(), "");
  for (const ChatMessage& m : storedOf(ana)) EXPECT_FALSE(m.message.status.value.empty());

  // She answers in German; the user reads it in English, with the text as written kept.
  serviceClock_.advance(localservice::PeerTiming{}.replyMs);
  ASSERT_TRUE(waitFor([&] { return storedOf(dora).size() == 41; }));
  const ChatMessage answer = storedOf(dora).back();
  ASSERT_TRUE(answer.message.original.has_value());
  EXPECT_EQ(answer.message.body, "[en] " + *answer.message.original);
  page->setShownOriginal(answer.key, true);
  ASSERT_TRUE(waitFor([&] {
    MessageLine* row = thread->row(answer.key);
    return row && row->findChild<QWidget*>("bubble-original") != nullptr;
  }));

  // Escape drops a reply target; a reply to her answer carries its id and clears the bar.
  page->bubbleContext()->actions.reply(answer);
  ASSERT_TRUE(page->draftTarget().has_value());
  QTest::keyClick(page->composer()->field(), Qt::Key_Escape);
  EXPECT_FALSE(page->draftTarget().has_value());
  page->bubbleContext()->actions.reply(answer);
  ASSERT_TRUE(page->draftTarget().has_value());
  EXPECT_FALSE(page->draftTarget()->edit);
  send("a reply");
  ASSERT_TRUE(waitFor([&] { return storedOf(ana).size() == 4; }));
  EXPECT_EQ(storedOf(ana).back().message.replyTo, answer.message.id);
  EXPECT_FALSE(page->draftTarget().has_value());

  // An edit of the first: the field takes its text, the stored message changes.
  const ChatMessage first = storedOf(ana).front();
  page->setDraftTarget(DraftTarget{.edit = true, .message = first});
  EXPECT_EQ(page->composer()->field()->toPlainText(), "one");
  page->composer()->field()->selectAll();
  send("one, edited");
  ASSERT_TRUE(waitFor([&] {
    for (const ChatMessage& m : storedOf(ana)) {
      if (m.key == first.key) return m.message.body == "one, edited" && m.message.editedAt;
    }
    return false;
  }));
  EXPECT_FALSE(page->draftTarget().has_value());
  const std::int64_t newest = [&] {
    std::int64_t seq = 0;
    for (const ChatMessage& m : page->messages()) seq = std::max(seq, m.message.seq);
    return seq;
  }();
  ASSERT_TRUE(waitFor([&] { return readAtService(talk) == newest; }));

  // Scrolled up, a new message of hers raises the count and is not marked read.
  thread->view()->jumpTo(thread->view()->maxOffset());
  ASSERT_TRUE(waitFor([&] { return !thread->atBottom(); }));
  ASSERT_TRUE(service.service().messages().post(dora, talk, "Bist du da?"));
  ASSERT_TRUE(waitFor([&] { return thread->newCount() == 1; }));
  EXPECT_TRUE(thread->jumpButton()->isVisible());
  EXPECT_EQ(thread->jumpButton()->count(), 1);
  test::flushEvents();
  EXPECT_EQ(readAtService(talk), newest);
  // Back at the bottom it is.
  click(thread->jumpButton());
  // The way down is animated on the store's clock.
  ASSERT_TRUE(waitFor([&] {
    storeClock_.advance(ThreadView::kFrameMs);
    return readAtService(talk) == newest + 1;
  }));

  // Another page in front: nothing is marked read until the chat is in front again.
  router().push(AppRoutes::chatProfile(qs(talk)));
  ASSERT_TRUE(waitFor([&] { return !page->inFront(); }));
  ASSERT_TRUE(service.service().messages().post(dora, talk, "Hallo?"));
  ASSERT_TRUE(waitFor([&] { return storedOf(dora).size() == 43; }));
  test::flushEvents();
  EXPECT_EQ(readAtService(talk), newest + 1);
  router().pop();
  ASSERT_TRUE(waitFor([&] { return readAtService(talk) == newest + 2; }));

  // The window out of view: likewise, until it is back.
  auto lifecycle = run_->container.read(appLifecycleProvider);
  lifecycle->set(AppLifecycle::hidden);
  ASSERT_TRUE(service.service().messages().post(dora, talk, "Noch da?"));
  ASSERT_TRUE(waitFor([&] { return storedOf(dora).size() == 44; }));
  test::flushEvents();
  EXPECT_EQ(readAtService(talk), newest + 2);
  lifecycle->set(AppLifecycle::resumed);
  EXPECT_TRUE(waitFor([&] { return readAtService(talk) == newest + 3; }));
}

TEST_F(ChatScreenInTheApp, ScrollingUpLoadsOlderHistory) {
  const std::string dora = service.addAccount(
      {.email = "dora@example.test", .username = "dora", .displayName = "Dora", .lang = "de"});
  const std::string talk = service.openChat(test::kAna, "dora@example.test");
  constexpr int kOnService = ChatSync::kKeepPerChat + 30;
  for (int i = 1; i <= kOnService; ++i) {
    ASSERT_TRUE(service.service().messages().post(dora, talk, "Nachricht " + std::to_string(i)));
  }
  start();
  // A first run reads the whole chat; the next one starts by keeping only the newest of it.
  ASSERT_NE(open(talk), nullptr);
  ASSERT_TRUE(
      waitFor([&] { return storedOf(dora).size() == std::size_t(kOnService); }, kHistoryWaitMs));
  root_.reset();
  run_.reset();
  start();
  ChatScreen* page = open(talk);
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(waitFor([&] { return !storedOf(dora).empty(); }, kHistoryWaitMs));
  const std::size_t kept = storedOf(dora).size();
  ASSERT_LT(kept, std::size_t(kOnService));

  // Up near the oldest loaded message, again and again: the older pages come.
  ThreadView* view = page->thread()->view();
  EXPECT_TRUE(waitFor(
      [&] {
        view->jumpTo(view->maxOffset());
        return storedOf(dora).size() == std::size_t(kOnService);
      },
      kHistoryWaitMs));
  EXPECT_EQ(storedOf(dora).front().message.body, "[en] Nachricht 1");
}

TEST_F(ChatScreenInTheApp, TheStatusLineFollowsTypingAndTheConnection) {
  start();
  ChatScreen* page = open();
  ASSERT_NE(page, nullptr);
  ChatStatus* status = page->header()->status();
  ASSERT_TRUE(waitFor([&] { return run_->container.read(chatLiveProvider) != nullptr; }));
  EXPECT_EQ(status->shownKey(), "");
  // Typing reaches only an open socket.
  std::shared_ptr<ChatSocket> socket = run_->container.read(chatSocketProvider);
  ASSERT_NE(socket, nullptr);
  ASSERT_TRUE(waitFor([&] { return socket->isOpen(); }));

  service.service().messages().typing(localservice::Actor{ben, nullptr},
                                      ClientTyping{.chatId = chat});
  ASSERT_TRUE(waitFor([&] { return status->shownKey() == "chat.typing"; }));
  EXPECT_EQ(status->text(), t(kEn, "chat.typing"));
  storeClock_.advance(ChatLive::kTypingMs);
  ASSERT_TRUE(waitFor([&] { return status->shownKey() == ""; }));

  // The connection drops: after a second without it the line says so, over anything else.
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
  type(page->composer()->field(), "half a thought");
  // The user blocks ben elsewhere; the page learns of it when the service refuses a message
  // (one sent from outside the composer, whose text stays).
  auto api = run_->container.read(apiProvider);
  test::await(
      api->send<Json>("POST", "/api/block", Json{{"userId", ben}, {"blocked", true}}, readAny));
  auto messages = run_->container.read(messagesRepoProvider);
  test::await(messages->send(chat, Draft{.body = "still there?"}));
  ASSERT_TRUE(waitFor([&] { return shown("blocked-bar") != nullptr; }));
  EXPECT_TRUE(page->blocked());
  EXPECT_EQ(shown("composer"), nullptr);
  EXPECT_EQ(shown("call-voice"), nullptr);
  EXPECT_EQ(static_cast<QLabel*>(shown("blocked-bar-text"))->text(),
            t(kEn, "chat.blockedBar", {{"name", "Ben Okafor"}}));
  EXPECT_EQ(toastText(), t(kEn, "toast.blockedSend"));
  // Nothing can be answered while blocked.
  ASSERT_TRUE(waitFor([&] { return !storedOf(ben).empty(); }));
  page->bubbleContext()->actions.reply(storedOf(ben).front());
  EXPECT_FALSE(page->draftTarget().has_value());

  // Unblocking asks nothing, says so, and brings the composer and the calls back.
  click(shown("blocked-bar-unblock"));
  EXPECT_EQ(ask(), nullptr);
  ASSERT_TRUE(waitFor([&] { return shown("blocked-bar") == nullptr; }));
  EXPECT_FALSE(service.service().chats().blocks().has(ana, ben));
  EXPECT_EQ(toastText(), t(kEn, "toast.unblocked"));
  EXPECT_NE(shown("composer"), nullptr);
  EXPECT_NE(shown("call-voice"), nullptr);
  // What was typed before the block is still there.
  EXPECT_EQ(page->composer()->field()->toPlainText(), "half a thought");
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

// While a search is open, every way of leaving the page closes the search instead: the
// router's own pop, the back button and Escape. Without a search, back leaves.
TEST_F(ChatScreenInTheApp, WhileSearchingThePageIsNotLeftByAnyWayBack) {
  start(700);
  ChatScreen* page = open();
  ASSERT_NE(page, nullptr);
  const QString here = AppRoutes::chat(qs(chat));
  struct Way {
    const char* name;
    std::function<void()> leave;
  };
  const Way ways[] = {
      {"the router's pop", [&] { router().pop(); }},
      {"the back button", [&] { click(shown("chat-back")); }},
      {"Escape in the search field",
       [&] {
         root_->activateWindow();
         EXPECT_TRUE(QTest::qWaitForWindowActive(root_.get()));
         QWidget* field = page->searchBar()->findChild<QWidget*>("search-field");
         field->setFocus();
         QTest::keyClick(field, Qt::Key_Escape);
       }},
  };
  for (const Way& way : ways) {
    page->openSearch();
    ASSERT_NE(page->search(), nullptr) << way.name;
    way.leave();
    test::flushEvents();
    EXPECT_EQ(test::location(router()), here) << way.name;
    EXPECT_EQ(page->search(), nullptr) << way.name;
  }
  router().pop();
  EXPECT_TRUE(test::waitForLocation(router(), "/home"));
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

// A block hides the person's presence wherever it shows: the header's avatar and status line,
// their row in the list and their page. The unblock brings it back.
TEST_F(ChatScreenInTheApp, ABlockedPersonIsNotShownOnline) {
  service.service().realtime().setScripted(ben);  // always online
  start();
  ChatScreen* page = open();
  ASSERT_NE(page, nullptr);
  ChatListRow* row = test::shown<ChatListPane>(root_.get(), "chat-list-pane")->row(qs(chat));
  ASSERT_NE(row, nullptr);
  auto headerDot = [&] {
    QWidget* avatar = shown("chat-avatar");
    return avatar && avatar->findChild<QWidget*>("online-dot") != nullptr;
  };
  auto shownOnline = [&] {
    return page->header()->status()->shownKey() == "chat.online" && headerDot() && row->online();
  };
  ASSERT_TRUE(waitFor(shownOnline));

  SharedFuture<bool> blocking =
      share(changeBlock(page, run_->container, true, "Ben Okafor", qs(ben)));
  ASSERT_TRUE(waitFor([&] { return ask() != nullptr; }));
  ask()->findChild<QPushButton*>("ask-ok")->click();
  ASSERT_TRUE(test::await(blocking));
  ASSERT_TRUE(waitFor([&] { return page->blocked(); }));
  EXPECT_TRUE(waitFor([&] { return !row->online(); }));
  EXPECT_EQ(page->header()->status()->shownKey(), "");
  EXPECT_FALSE(headerDot());

  router().push(AppRoutes::chatProfile(qs(chat)));
  QLabel* who = nullptr;
  ASSERT_TRUE(waitFor([&] {
    who = static_cast<QLabel*>(shown("person-who"));
    return who && shown("person-blocked") != nullptr;
  }));
  EXPECT_FALSE(who->text().contains(t(kEn, "chat.online"))) << who->text().toStdString();
  router().pop();

  SharedFuture<bool> unblocking =
      share(changeBlock(page, run_->container, false, "Ben Okafor", qs(ben)));
  ASSERT_TRUE(test::await(unblocking));
  EXPECT_TRUE(waitFor(shownOnline));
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
