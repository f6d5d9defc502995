// The in-app locations, and the two-pane chats shell under a router.
#include "app/features/shell/shell.h"

#include <QLabel>
#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>
#include <algorithm>

#include "app/core/config/config.h"
#include "app/core/db/database.h"
#include "app/core/i18n/t.h"
#include "app/core/net/api.h"
#include "app/core/session/session.h"
#include "app/core/socket/socket.h"
#include "app/core/sync/messages_repo.h"
#include "app/core/theme/platform_look.h"
#include "app/features/common/toast.h"
#include "app/features/shell/routes.h"
#include "base/future_provider.h"
#include "base/provider_scope.h"
#include "tests/app/core/net/http_test_server.h"
#include "tests/app/core/net/scripted_signals.h"
#include "tests/app/core/socket/test_servers.h"
#include "tests/support/async_wait.h"
#include "tests/support/me_fixture.h"
#include "tests/support/memory_secret_store.h"
#include "tests/support/qt_printers.h"

namespace mirelvoss {
namespace {

// A slash in an id would start a new path segment, and "?" or "#" would end the path, so all of
// them are escaped.
TEST(AppRoutes, EncodeWhatComesFromOutside) {
  EXPECT_EQ(AppRoutes::chat(u"c1"), "/home/chat/c1");
  EXPECT_EQ(AppRoutes::chat(u"a/b"), "/home/chat/a%2Fb");
  EXPECT_EQ(AppRoutes::chat(u"a?b#c d"), "/home/chat/a%3Fb%23c%20d");
  EXPECT_EQ(AppRoutes::chatProfile(u"a/b"), "/home/chat/a%2Fb/profile");
  // The lock travels in the query, where a space becomes "+" and not "%20". "&" and "=" are
  // escaped so that they cannot begin another parameter or value.
  EXPECT_EQ(AppRoutes::lockedCall(u"k 1&x=2"), "/call?lock=k+1%26x%3D2");
  EXPECT_EQ(AppRoutes::lockedCallOf(Location::parse(AppRoutes::lockedCall(u"k 1&x=2"))), "k 1&x=2");
  EXPECT_EQ(AppRoutes::lockedCallOf(Location::parse(u"/call")), std::nullopt);
  // A plain slug stays as it is; anything else stays one segment.
  EXPECT_EQ(Routes::legal(u"terms-of-use"), "/legal/terms-of-use");
  // With its slash escaped, "../me" remains one odd segment and cannot climb out of "/legal".
  EXPECT_EQ(Routes::legal(u"../me"), "/legal/..%2Fme");
}

TEST(AppRoutes, ChatIdOfALocation) {
  const struct {
    const char* location;
    std::optional<QString> id;
  } cases[] = {
      {"/home/chat/c1", "c1"},      {"/home/chat/c1/profile", "c1"},  {"/home/chat/a%2Fb", "a/b"},
      {"/home/chat", std::nullopt}, {"/home/settings", std::nullopt}, {"/home/chat/chat/x", "chat"},
  };
  // The id is the one segment after "/home/chat", decoded. In "/home/chat/chat/x" that is the
  // second "chat", so searching for the last "chat" would give the wrong answer.
  for (const auto& c : cases) {
    EXPECT_EQ(chatIdOf(Location::parse(QString::fromUtf8(c.location))), c.id) << c.location;
  }
  // Round trip: any id comes back from its location unchanged.
  for (const QString& id : {u"c1"_qs, u"a/b"_qs, u"ç %2F?"_qs}) {
    // The last id contains the characters "%2F" literally. Its percent sign has to be escaped
    // itself, or the id would come back with a slash.
    EXPECT_EQ(chatIdOf(Location::parse(AppRoutes::chat(id))), id);
  }
  // Empty ids, ids with a line break and ids of 257 characters are refused.
  EXPECT_TRUE(isUsableId(u"c_1-2"));
  EXPECT_FALSE(isUsableId(u""));
  EXPECT_FALSE(isUsableId(u"a\nb"));
  EXPECT_FALSE(isUsableId(QString(257, u'x')));
}

// ---- the shell under a router ----

class TestPane : public ListPane {
 public:
  // The selection handed in at construction is stored without counting as a change, so the counter
  // holds only later calls of the setter.
  TestPane(std::optional<QString> selected, bool complete)
      : selected(std::move(selected)), complete_(complete) {
    setObjectName("test-list-pane");
  }
  // Counts every call, even one that repeats the same id. That is how a test notices a shell that
  // tells the pane more than it needs to.
  void setSelectedChatId(const std::optional<QString>& chatId) override {
    selected = chatId;
    ++changes;
  }
  bool isComplete() const override { return complete_; }
  // The flag is set before the signal, so a listener that asks isComplete() while handling it
  // already gets true.
  void finish() {
    complete_ = true;
    emit complete();
  }
  std::optional<QString> selected;
  int changes = 0;

 private:
  bool complete_;
};

QWidget* named(const QString& name) {
  auto* page = new QLabel(name);
  page->setObjectName(name);
  return page;
}

// Puts the chats routes with simple pages into a real window. At 1000 pixels the shell starts
// wide; tests resize the window across the limit of 900 and flush events before looking.
class ChatsShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platformLook().set({});
    HomePages pages;
    // The flag is read when a pane is built and not when this function is set, so a derived
    // fixture must change it before the routes are shown.
    pages.listPane = [this](const std::optional<QString>& selected) -> ListPane* {
      return new TestPane(selected, panesComplete_);
    };
    pages.loading = [] { return named("loading"); };
    pages.chat = [](const RouteState& s) { return named("chat-" + s.param("id")); };
    pages.person = [](const RouteState& s) { return named("person-" + s.param("id")); };
    pages.find = [](const RouteState&) { return named("find"); };
    Router::Options options;
    options.routes = {chatRoutes(pages)};
    options.initialLocation = "/home";
    options.pageHost = makePageStackHost;
    router_ = std::make_unique<Router>(std::move(options));
    window_.resize(1000, 700);
    auto* layout = new QVBoxLayout(&window_);
    // Without margins the shell is exactly as wide as the window, which lets the tests check 899
    // against 900.
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(router_->widget());
    window_.show();
    test::flushEvents();
  }
  void TearDown() override { platformLook().set({}); }

  ChatsShell* shell() { return window_.findChild<ChatsShell*>(); }
  // The list pane of the shell's own column (the home page may hold another).
  TestPane* columnPane() {
    // The search starts at the column, because a search from the window could find the home page's
    // own pane of the same type.
    return window_.findChild<QWidget*>("chat-list-column")->findChild<TestPane*>();
  }
  // The home page may keep several children and hide all but one. isHidden() looks only at the
  // child's own state, so the answer does not depend on whether the window or a parent is visible.
  QWidget* homeContent() {
    auto* home = window_.findChild<HomePage*>();
    for (QWidget* child : home->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      if (!child->isHidden()) return child;
    }
    return nullptr;
  }

  bool panesComplete_ = true;
  QWidget window_;
  std::unique_ptr<Router> router_;
};

class ChatsShellBeforeItsList : public ChatsShellTest {
 protected:
  void SetUp() override {
    // Must come before the base SetUp, which builds the panes and shows the window.
    panesComplete_ = false;
    ChatsShellTest::SetUp();
  }
  // Gives null both when the page is gone and when it is merely not visible. A test that needs to
  // know it is gone searches the window directly.
  QWidget* loading() {
    auto* page = window_.findChild<QWidget*>("loading");
    return page && page->isVisible() ? page : nullptr;
  }
};

// The loading page covers the wide shell until the list column's pane is complete; a narrow
// shell shows the home page's own list, which it does not wait for.
TEST_F(ChatsShellBeforeItsList, TheLoadingPageCoversTheWideShellUntilTheListIsComplete) {
  ASSERT_NE(loading(), nullptr);
  EXPECT_EQ(loading()->geometry(), shell()->rect());
  window_.resize(899, 700);
  test::flushEvents();
  EXPECT_EQ(loading(), nullptr);
  window_.resize(1200, 700);
  test::flushEvents();
  ASSERT_NE(loading(), nullptr);
  EXPECT_EQ(loading()->geometry(), shell()->rect());
  columnPane()->finish();
  test::flushEvents();
  // Once the list is complete the page is removed and not just hidden, so no later resize can
  // bring it back.
  EXPECT_EQ(window_.findChild<QWidget*>("loading"), nullptr);
}

TEST_F(ChatsShellTest, TwoPanesFrom900AndTheHomePageFollows) {
  window_.resize(899, 700);
  test::flushEvents();
  EXPECT_FALSE(shell()->wide());
  EXPECT_FALSE(isWide(window_.findChild<HomePage*>()));
  EXPECT_FALSE(window_.findChild<QWidget*>("chat-list-column")->isVisible());
  EXPECT_FALSE(window_.findChild<QWidget*>("shell-divider")->isVisible());
  ASSERT_NE(homeContent(), nullptr);
  // The name is checked before the cast below, which would be wrong for the empty pane shown in a
  // wide shell.
  EXPECT_EQ(homeContent()->objectName(), "test-list-pane");
  EXPECT_EQ(static_cast<TestPane*>(homeContent())->selected, std::nullopt);

  window_.resize(900, 700);
  test::flushEvents();
  EXPECT_TRUE(shell()->wide());
  EXPECT_TRUE(window_.findChild<QWidget*>("chat-list-column")->isVisible());
  EXPECT_EQ(window_.findChild<QWidget*>("chat-list-column")->width(), 360);
  EXPECT_EQ(window_.findChild<QWidget*>("shell-divider")->width(), 1);
  // In a wide shell the list stands in the column, so the home page shows the empty pane in its
  // place.
  EXPECT_EQ(homeContent()->objectName(), "empty-pane");
  EXPECT_TRUE(homeContent()->findChild<QLabel*>("empty-pane-title"));
}

TEST_F(ChatsShellTest, WideFlagTellsOnlyItsFlips) {
  QList<bool> heard;
  auto* probe = new QWidget(window_.findChild<HomePage*>());
  ChatsShell::followWide(probe, [&](bool wide) { heard << wide; });
  window_.resize(1200, 700);
  test::flushEvents();
  window_.resize(950, 700);
  test::flushEvents();
  window_.resize(600, 700);
  test::flushEvents();
  // The window starts at 1000, which is wide already, so the first true is the state at the start.
  // 1200 and 950 stay on the same side of the limit and tell nothing; 600 tells false.
  EXPECT_EQ(heard, (QList<bool>{true, false}));
}

// The pane is checked right after each go() with no events in between, so the selection has to
// follow within the call. The pane gets the decoded id, "a/b".
TEST_F(ChatsShellTest, TheSelectedChatFollowsTheLocation) {
  EXPECT_EQ(columnPane()->selected, std::nullopt);
  router_->go(AppRoutes::chat(u"a/b"));
  EXPECT_EQ(columnPane()->selected, "a/b");
  router_->go(AppRoutes::chatProfile(u"a/b"));
  EXPECT_EQ(columnPane()->selected, "a/b");
  // Chat and profile have the same id, so the move between them must not call the pane again.
  EXPECT_EQ(columnPane()->changes, 1);
  router_->go("/home/find");
  EXPECT_EQ(columnPane()->selected, std::nullopt);
  EXPECT_NE(window_.findChild<QWidget*>("find"), nullptr);
}

TEST_F(ChatsShellTest, WidePagesReplaceEachOtherAtOnceNarrowOnesSlide) {
  router_->go(AppRoutes::chat(u"x"));
  QWidget* chat = window_.findChild<QWidget*>("chat-x");
  ASSERT_NE(chat, nullptr);
  EXPECT_EQ(chat->parentWidget()->pos(), QPoint(0, 0));  // its frame: no slide

  router_->go("/home");
  window_.resize(800, 700);
  test::flushEvents();
  router_->go(AppRoutes::chat(u"y"));
  // Looked at straight after go(), without flushing events, to catch the frame at the beginning of
  // its slide. Once it has arrived, its x would be 0 as in the wide shell.
  QWidget* narrow = window_.findChild<QWidget*>("chat-y");
  ASSERT_NE(narrow, nullptr);
  EXPECT_GT(narrow->parentWidget()->x(), 0);  // sliding in from the end side
}

}  // namespace
}  // namespace mirelvoss

// ---- following the socket ----

namespace mirelvoss {
namespace {

// Another chat in the location fetches the chat list again; the same chat does not.
TEST(ChatsShellRefresh, ADifferentChatFetchesTheChatList) {
  test::HttpTestServer server;
  server.on("/api/chats",
            {200, {{"content-type", "application/json"}}, QByteArrayLiteral(R"({"chats":[]})")});
  QTemporaryDir cache;
  auto database = AppDatabase::app(cache.path());
  auto chats = std::make_shared<ChatsRepo>(
      Api::create(server.base(), SessionStore::create(std::make_shared<test::MemorySecretStore>()),
                  std::make_shared<QNetworkAccessManager>()),
      database, SharedFuture<void>::ready(), nullptr);
  ProviderContainer container;
  container.overrideWithValue(chatsRepoProvider, chats);
  // Counts only requests for the chat list, so other traffic to the server does not disturb the
  // numbers.
  auto fetches = [&server] {
    return std::count_if(server.requests.begin(), server.requests.end(),
                         [](const test::TestRequest& r) { return r.path == "/api/chats"; });
  };
  {
    // This block ends the router and the window before the repository and the database are closed
    // below.
    HomePages pages;
    pages.chat = [](const RouteState& s) { return named("chat-" + s.param("id")); };
    pages.person = [](const RouteState& s) { return named("person-" + s.param("id")); };
    Router::Options options;
    options.routes = {chatRoutes(pages)};
    options.initialLocation = "/home";
    Router router(std::move(options));
    QWidget window;
    // Attached before the router's widget joins the window, so the shell finds the container from
    // the moment it is in place.
    ProviderScope::attach(&window, &container);
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(router.widget());
    window.show();
    test::flushEvents();

    router.go(AppRoutes::chat(u"c1"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return fetches() == 1; }, 5000));
    // No wait follows, as the profile of the same chat should fetch nothing. If it did, the
    // request would show up in the counts after it.
    router.go(AppRoutes::chatProfile(u"c1"));
    router.go(AppRoutes::chat(u"c2"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return fetches() == 2; }, 5000));
    router.go("/home");
    // Leaving the chat for the home page counts as a change of chat too, hence the third fetch.
    ASSERT_TRUE(QTest::qWaitFor([&] { return fetches() == 3; }, 5000));
    ProviderScope::attach(&window, nullptr);
  }
  // The repository works on the database, so it is closed first.
  test::await(chats->close());
  test::await(database->close());
}

// Stands at namespace level because the pages keep a pointer to it, and the shell uses that
// pointer while it lives. The fixture below replaces its body with one that counts.
const FutureFamily<int, QString> profileReads("profileReads", [](Ref, QString) -> QCoro::Task<int> {
  co_return 0;
});

// Follows a refusal all the way: the test server sends an event, the socket publishes it, and the
// shell shows a toast and has the chat profile read again. The session, the socket address and the
// profile come from overrides in the container.
class BlockedRefusal : public ::testing::Test {
 protected:
  void SetUp() override {
    setAppTexts(Texts::load());
    auto secrets = std::make_shared<test::MemorySecretStore>();
    secrets->values["pc_session"] = "cookie";
    container_.overrideWithValue(
        appConfigProvider, AppConfig::fromSettings("http://127.0.0.1:9", ws_.url().toString()));
    container_.overrideWithValue(sessionStoreProvider, SessionStore::create(secrets));
    activitySignals_.now = Lifecycle::resumed;
    container_.overrideWithValue(activityProvider,
                                 std::make_shared<Activity>(120'000, activitySignals_));
    session_ = SessionController::create(nullptr, nullptr, nullptr);
    session_->set(SessionValue::data(SessionState::of(MeDto::fromJson(test::meJson("u1")))));
    container_.overrideWithValue(sessionProvider, session_);
    // Each computation gives a new number, so reads_ tells how often the profile was read.
    container_.overrideWith(profileReads, [this](Ref, QString) -> AsyncValue<int> {
      return AsyncValue<int>::data(++reads_);
    });
    // Listening causes the first read, so every test starts with reads_ at 1. The subscription is
    // kept as a member because a profile nobody listens to might not be read again.
    profileWatch_ = container_.listen(profileReads("c1"));

    HomePages pages;
    pages.chatProfiles = &profileReads;
    Router::Options options;
    options.routes = {chatRoutes(pages)};
    options.initialLocation = "/home";
    router_ = std::make_unique<Router>(std::move(options));
    ProviderScope::attach(&window_, &container_);
    auto* layout = new QVBoxLayout(&window_);
    layout->setContentsMargins(0, 0, 0, 0);
    toasts_ = new Toasts(router_->widget());
    layout->addWidget(toasts_);
    window_.resize(1000, 700);
    window_.show();
    // The socket must be connected before a test sends anything, since refuse() writes to the last
    // connection the server has.
    ASSERT_TRUE(ws_.waitForCount(1));
  }
  // The widgets are deleted while the window still has its container, so the shell can take its
  // leave with everything it uses in place. Only then is the container detached.
  void TearDown() override {
    delete window_.layout();
    qDeleteAll(window_.findChildren<QWidget*>(Qt::FindDirectChildrenOnly));
    ProviderScope::attach(&window_, nullptr);
  }
  // Sends one refusal from the server and returns once the shell has handled it. A null reason
  // leaves the field out of the event altogether.
  void refuse(const char* reason) {
    Json event = {{"type", "message.refused"}, {"clientId", "m1"}, {"chatId", "c1"}};
    if (reason) event["reason"] = reason;
    // Told after the shell: its listener was connected first.
    int published = 0;
    // The connection ends with this object when the function returns, so the lambda cannot be
    // called later with a reference to a counter that no longer exists.
    QObject scope;
    QObject::connect(
        container_.read(chatSocketProvider).get(), &ChatSocket::eventPublished, &scope,
        [&] { ++published; }, Qt::QueuedConnection);
    ws_.last().socket->sendTextMessage(QString::fromStdString(event.dump()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return published == 1; }, 5000));
    test::flushEvents();
  }

  test::WsServer ws_;
  test::ScriptedSignals activitySignals_;
  ProviderContainer container_;
  std::shared_ptr<SessionController> session_;
  Subscription profileWatch_;
  int reads_ = 0;
  std::unique_ptr<Router> router_;
  QWidget window_;
  Toasts* toasts_ = nullptr;
};

TEST_F(BlockedRefusal, IsToldAndEveryChatReadsItsProfileAgain) {
  refuse("invalid");
  refuse(nullptr);
  EXPECT_EQ(toasts_->pill(), nullptr);
  // Neither an unrelated reason nor a missing one may do anything: no toast, and still only the
  // first read.
  EXPECT_EQ(reads_, 1);
  refuse("blocked");
  ASSERT_NE(toasts_->pill(), nullptr);
  EXPECT_EQ(toasts_->pillLines().join(' '), t(QLocale("en"), "toast.blockedSend"));
  EXPECT_EQ(reads_, 2);

  // After sign-out and sign-in the shell follows the new socket, not the old one.
  session_->set(SessionValue::data(SessionState::signedOut()));
  test::flushEvents();
  session_->set(SessionValue::data(SessionState::of(MeDto::fromJson(test::meJson("u1")))));
  // The server counts all connections so far, so 2 means that the new session has opened its own.
  ASSERT_TRUE(ws_.waitForCount(2));
  // Clears the toast left from before, or the last check would pass without a new one.
  toasts_->hideToast();
  refuse("blocked");
  // Exactly one more than before: signing out and in caused no read, and the event was not handled
  // twice.
  EXPECT_EQ(reads_, 3);
  ASSERT_NE(toasts_->pill(), nullptr);
}

}  // namespace
}  // namespace mirelvoss
