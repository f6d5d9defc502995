// The chat list and the find page in the whole program against the local service: the
// service's order, a peer's message moving preview and badge, a chat that moves up drawn in
// one frame with its new message (received or sent), typing coming and going, finding
// self, no one and someone, a new chat made, opened and listed, someone who starts a chat
// while online shown online at once, and an invite copied once and used by a signed-out run.
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QWebSocket>

#include <gtest/gtest.h>

#include "app/app.h"
#include "app/core/i18n/t.h"
#include "app/core/session/store/session_store.h"
#include "app/core/sync/chat_live.h"
#include "app/core/sync/messages_repo.h"
#include "app/core/theme/platform_look.h"
#include "app/features/chat/bubble/message_line.h"
#include "app/features/chat/chat_screen.h"
#include "app/features/chat/thread/thread.h"
#include "app/features/chats/chat_list.h"
#include "app/features/chats/find_screen.h"
#include "app/features/gate/router.h"
#include "app/features/invite/invite.h"
#include "app/features/shell/routes.h"
#include "app/features/shell/shell.h"
#include "app/platform/platform_providers.h"
#include "base/manual_clock.h"
#include "base/provider_scope.h"
#include "localservice/messages.h"
#include "localservice/people_routes.h"
#include "tests/app/support/app_run.h"
#include "tests/support/async_wait.h"
#include "tests/support/local_service.h"
#include "tests/support/memory_secret_store.h"
#include "tests/support/qt_printers.h"
#include "tests/support/screens.h"

namespace mirelvoss {
namespace {

const QLocale kEn("en");
// How long a step of the program may take: the run signs in, fetches and draws on a machine
// that may be running other test programs on the same cores.
constexpr int kWaitMs = 20'000;

// A link sharer that copies as the desktop's does and counts what it was given.
class CountingSharer : public LinkSharer {
 public:
  QCoro::Task<bool> open(QString) override { co_return false; }
  QCoro::Task<Shared> share(QString text) override {
    shared.append(text);
    co_return co_await PlatformLinkSharer().share(text);
  }
  QStringList shared;
};

// Notes whether the list's empty state was ever shown, however briefly.
class EmptyShown : public QObject {
 public:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show && watched->objectName() == "list-empty") seen = true;
    return false;
  }
  bool seen = false;
};

class ChatListInTheApp : public ::testing::Test {
 protected:
  void SetUp() override {
    setAppTexts(Texts::load());
    platformLook().set({.dark = false, .reduceMotion = true});
    ana = service.addAccount("ana@example.test", "ana");
    ben = service.addAccount("ben@example.test", "ben");
    cleo = service.addAccount("cleo@example.test", "cleo");
    service.addAccount("dan@example.test", "dan");
    anaBen = service.openChat("ana@example.test", "ben@example.test");
    anaCleo = service.openChat("ana@example.test", "cleo@example.test");
    post(ben, anaBen, "Hallo Ana");
    post(cleo, anaCleo, "Salut");  // newest: first in the service's order
  }
  void TearDown() override {
    root_.reset();
    run_.reset();
    platformLook().set({});
  }

  void post(const std::string& from, const std::string& chat, const std::string& text) {
    ASSERT_TRUE(service.service().messages().post(from, chat, text));
  }
  // Ben and Cleo write once each, and the list shows both.
  void bothWrite() {
    post(ben, anaBen, "Bist du da?");
    post(cleo, anaCleo, "Tu es là ?");
    ASSERT_TRUE(waitFor([&] {
      return order().size() == 2 && row(anaBen)->preview() == "Bist du da?" &&
             row(anaCleo)->preview() == "Tu es là ?";
    }));
  }

  // The program signed in as ana (the session cookie stored, as after a sign-in); beforeShow
  // sees the root before it is shown.
  void start(int width = 1000, const std::function<void(QWidget*)>& beforeShow = {}) {
    secrets_->values[SessionStore::kCookieKey] =
        QString::fromStdString(service.sessionFor("ana@example.test"));
    run_ =
        std::make_unique<test::AppRun>(service.baseUrl(), secrets_, clock_, nullptr, cacheFolder_);
    if (manualStore_) run_->container.overrideWithValue(storeClockProvider, &storeClock_);
    run_->container.overrideWithValue(linkSharerProvider, &sharer_);
    root_ = std::make_unique<MirelvossApp>(run_->container);
    root_->resize(width, 700);
    if (beforeShow) beforeShow(root_.get());
    root_->show();
    ASSERT_TRUE(test::waitForLocation(router(), "/home", kWaitMs));
  }
  Router& router() { return *run_->container.read(routerProvider); }
  ChatListPane* pane() { return test::shown<ChatListPane>(root_.get(), "chat-list-pane"); }
  ChatListRow* row(const std::string& chat) {
    ChatListPane* p = pane();
    return p ? p->row(QString::fromStdString(chat)) : nullptr;
  }
  std::vector<std::string> order() {
    std::vector<std::string> ids;
    if (ChatListPane* p = pane()) {
      for (ChatListRow* r : p->rows()) ids.push_back(r->summary().id);
    }
    return ids;
  }
  bool waitFor(const std::function<bool()>& condition) {
    return QTest::qWaitFor(condition, kWaitMs);
  }
  void type(QWidget* field, const QString& text) {
    for (QChar c : text) {
      QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
      QApplication::sendEvent(field, &press);
    }
  }
  void click(QWidget* w) {
    ASSERT_NE(w, nullptr);
    QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(w->width() / 2, w->height() / 2));
  }
  FindScreen* openFind() {
    // The button comes with the list.
    EXPECT_TRUE(waitFor([&] { return test::shown(root_.get(), "list-find") != nullptr; }));
    click(test::shown(root_.get(), "list-find"));
    EXPECT_TRUE(test::waitForLocation(router(), "/home/find", kWaitMs));
    return test::shown<FindScreen>(root_.get(), "find-screen");
  }
  QLineEdit* findField() { return test::shown<QLineEdit>(root_.get(), "find-username"); }

  test::LocalService service;
  std::string ana, ben, cleo, anaBen, anaCleo;
  std::shared_ptr<test::MemorySecretStore> secrets_ = std::make_shared<test::MemorySecretStore>();
  ManualClock storeClock_{QDateTime::currentMSecsSinceEpoch()};
  SystemClock& clock_ = SystemClock::instance();
  CountingSharer sharer_;
  bool manualStore_ = true;
  QString cacheFolder_;  // the run's own when empty
  std::unique_ptr<test::AppRun> run_;
  std::unique_ptr<MirelvossApp> root_;
};

TEST_F(ChatListInTheApp, ShowsTheServicesOrderAndFollowsMessagesAndTyping) {
  start();
  ASSERT_TRUE(waitFor([&] { return order().size() == 2; }));
  EXPECT_EQ(order(), (std::vector<std::string>{anaCleo, anaBen}));
  // Nothing of the chat is stored yet: no preview, the summary's time and count.
  EXPECT_EQ(row(anaBen)->shownName(), "ben");
  EXPECT_EQ(row(anaBen)->preview(), "");
  EXPECT_FALSE(row(anaBen)->timeText().isEmpty());
  EXPECT_TRUE(waitFor([&] { return row(anaBen)->badge() == 1; }));

  // Ben writes again: his chat moves up, its preview and badge follow.
  post(ben, anaBen, "Bist du da?");
  ASSERT_TRUE(waitFor([&] { return row(anaBen) && row(anaBen)->preview() == "Bist du da?"; }));
  EXPECT_TRUE(waitFor([&] { return row(anaBen)->badge() == 2; }));
  EXPECT_TRUE(waitFor([&] { return order().front() == anaBen; }));

  // Ben types: the line says so, and goes back 3 s later without anything else changing.
  ASSERT_TRUE(waitFor([&] { return run_->container.read(chatLiveProvider) != nullptr; }));
  service.service().messages().typing(localservice::Actor{ben, nullptr},
                                      ClientTyping{.chatId = anaBen});
  ASSERT_TRUE(waitFor([&] { return row(anaBen)->typing(); }));
  EXPECT_FALSE(row(anaCleo)->typing());
  storeClock_.advance(ChatLive::kTypingMs);
  EXPECT_TRUE(waitFor([&] { return !row(anaBen)->typing(); }));
  EXPECT_EQ(row(anaBen)->preview(), "Bist du da?");

  // Opening a chat highlights its row.
  click(row(anaCleo));
  ASSERT_TRUE(
      test::waitForLocation(router(), AppRoutes::chat(QString::fromStdString(anaCleo)), kWaitMs));
  EXPECT_TRUE(waitFor([&] { return row(anaCleo)->selected(); }));
  EXPECT_FALSE(row(anaBen)->selected());
}

TEST_F(ChatListInTheApp, AStoreThatHoldsChatsNeverShowsTheEmptyStateAtStart) {
  QTemporaryDir cache;
  cacheFolder_ = cache.path();
  start();
  ASSERT_TRUE(waitFor([&] { return order().size() == 2; }));
  root_.reset();
  run_.reset();

  // The next start reads the stored list: until it is read the pane shows nothing, then rows.
  EmptyShown empty;
  qApp->installEventFilter(&empty);
  start();
  ASSERT_TRUE(waitFor([&] { return order().size() == 2; }));
  qApp->removeEventFilter(&empty);
  EXPECT_FALSE(empty.seen);
}

// Notes what the home held when it was first painted: where the page beside the list began
// (anything of the chats shell painted), and the rows with their previews when the list column
// (its background, its title bar, its rows or its empty state) was first painted where a person
// sees it, that is with no loading page over the whole shell.
class FirstPaint : public QObject {
 public:
  explicit FirstPaint(QWidget* root) : root_(root) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Paint) return false;
    QWidget* shell = nullptr;
    bool column = false;
    for (QObject* o = watched; o && !shell; o = o->parent()) {
      column = column || o->objectName() == "chat-list-column";
      if (o->objectName() == "chats-shell") shell = static_cast<QWidget*>(o);
    }
    if (shell && !homePainted) {
      homePainted = true;
      if (QWidget* page = test::shown(shell, "empty-pane")) {
        pageStart = page->mapTo(root_, QPoint()).x();
      }
    }
    const QWidget* cover = shell ? test::shown(shell, "loading-screen") : nullptr;
    if (column && !painted && !(cover && cover->geometry().contains(shell->rect()))) {
      painted = true;
      if (auto* pane = test::shown<ChatListPane>(shell, "chat-list-pane")) {
        for (ChatListRow* row : pane->rows()) {
          if (row->isVisible()) previews.push_back(row->preview());
        }
      }
    }
    return false;
  }
  bool homePainted = false;
  int pageStart = -1;  // the "No chat open" page's left edge; -1 when it was not shown
  bool painted = false;
  QStringList previews;

 private:
  QWidget* root_;
};

TEST_F(ChatListInTheApp, TheFirstPaintedHomeShowsTheEmptyPageBesideTheListAndRowsWithPreviews) {
  QTemporaryDir cache;
  cacheFolder_ = cache.path();
  start();
  // Both chats' messages stored, as after an earlier run.
  ASSERT_NO_FATAL_FAILURE(bothWrite());
  root_.reset();
  run_.reset();

  // The next start: the page beside the list starts after the list column, never across the
  // whole window; nothing of the list column (not even its empty background) is seen before
  // the rows can be drawn with their previews.
  std::unique_ptr<FirstPaint> first;
  start(1000, [&](QWidget* root) {
    first = std::make_unique<FirstPaint>(root);
    qApp->installEventFilter(first.get());
  });
  ASSERT_TRUE(waitFor([&] { return first->painted; }));
  qApp->removeEventFilter(first.get());
  EXPECT_EQ(first->previews, (QStringList{"Tu es là ?", "Bist du da?"}));
  EXPECT_GT(first->pageStart, ChatsShell::kListWidth);
}

// Notes, at every paint inside the chat list, whether one chat's row stands on top and what
// its preview shows: what a person sees of it in each frame (consecutive equal frames once).
class RowFrames : public QObject {
 public:
  RowFrames(ChatListPane* pane, std::string chat) : pane_(pane), chat_(std::move(chat)) {
    qApp->installEventFilter(this);
  }
  ~RowFrames() override { qApp->removeEventFilter(this); }
  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* widget = qobject_cast<QWidget*>(watched);
    if (event->type() != QEvent::Paint || !widget || !pane_->isAncestorOf(widget)) return false;
    ChatListRow* row = pane_->row(QString::fromStdString(chat_));
    if (!row) return false;
    const Frame frame{pane_->rows().front() == row, row->preview()};
    if (frames.empty() || frames.back().onTop != frame.onTop ||
        frames.back().preview != frame.preview) {
      frames.push_back(frame);
    }
    return false;
  }
  struct Frame {
    bool onTop = false;
    QString preview;
  };
  std::vector<Frame> frames;

 private:
  ChatListPane* pane_;
  std::string chat_;
};

// A chat that moves up shows its new message as it moves: no frame of the list shows it on
// top with its old preview, nor its new message in its old place. For a message that comes
// in, and for one the person sends from the open chat (shown at once, then accepted).
TEST_F(ChatListInTheApp, AChatThatMovesUpShowsItsNewMessageInTheSameFrame) {
  const std::string dan = service.accountId("dan@example.test");
  const std::string anaDan = service.openChat("ana@example.test", "dan@example.test");
  post(dan, anaDan, "Hej");
  start();
  ASSERT_TRUE(waitFor([&] {
    return order() == std::vector<std::string>{anaDan, anaCleo, anaBen};
  }));

  // Until the list has the chat's message count (the service's list fetched after it), every
  // frame shows the row on top exactly when it shows the new message.
  auto movesInOneFrame = [&](const std::string& chat, std::int64_t lastSeq,
                             const std::function<void()>& act) {
    const QString old = row(chat)->preview();
    RowFrames seen(pane(), chat);
    act();
    ASSERT_TRUE(waitFor([&] {
      return order().front() == chat && row(chat)->summary().lastSeq == lastSeq &&
             row(chat)->preview() != old;
    }));
    ASSERT_FALSE(seen.frames.empty());
    for (const RowFrames::Frame& frame : seen.frames) {
      EXPECT_EQ(frame.onTop, frame.preview != old)
          << chat << (frame.onTop ? " on top" : " in its place") << " showing \""
          << frame.preview.toStdString() << "\"";
    }
  };

  // Ben writes from the bottom of the list.
  movesInOneFrame(anaBen, 2, [&] { post(ben, anaBen, "Bist du da?"); });
  EXPECT_EQ(row(anaBen)->preview(), "Bist du da?");
  EXPECT_EQ(order(), (std::vector<std::string>{anaBen, anaDan, anaCleo}));

  // Ana opens Cleo's chat, now at the bottom, and answers.
  click(row(anaCleo));
  QWidget* field = nullptr;
  ASSERT_TRUE(waitFor([&] {
    field = test::shown(root_.get(), "composer-field");
    return field && row(anaCleo)->preview() == "Salut";
  }));
  movesInOneFrame(anaCleo, 2, [&] {
    QTest::keyClicks(field, "Coucou");
    QTest::keyClick(field, Qt::Key_Return);
  });
  EXPECT_TRUE(row(anaCleo)->preview().contains("Coucou"));
  EXPECT_EQ(order(), (std::vector<std::string>{anaCleo, anaBen, anaDan}));
}

// Notes what the page of a chat showed when any part of it was first painted: whether its
// thread showed its empty state, and the texts of the messages whose rows it showed.
class ChatFirstPaint : public QObject {
 public:
  explicit ChatFirstPaint(std::string chatId) : chatId_(std::move(chatId)) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (painted || event->type() != QEvent::Paint) return false;
    ChatScreen* screen = nullptr;
    for (QObject* o = watched; o && !screen; o = o->parent()) screen = qobject_cast<ChatScreen*>(o);
    if (!screen || screen->chatId().toStdString() != chatId_) return false;
    painted = true;
    empty = screen->thread()->showsEmpty();
    for (MessageLine* line : screen->thread()->findChildren<MessageLine*>()) {
      if (line->isVisible()) shown.append(QString::fromStdString(line->message().message.body));
    }
    return false;
  }
  bool painted = false;
  bool empty = false;
  QStringList shown;

 private:
  std::string chatId_;
};

// Every way into a chat draws the chat's page in one frame with its stored messages: never a
// header over an empty thread first. A quick click gives the read-ahead of the row's press no
// time before the release; a message in another chat empties the read-ahead cache, and the
// opening reads the chat again; the find page opens a chat that nothing read ahead.
TEST_F(ChatListInTheApp, AChatOpensInOneFrameWithItsStoredMessages) {
  start();
  ASSERT_NO_FATAL_FAILURE(bothWrite());
  auto opened = [&](const std::string& chat, const std::function<void()>& open) {
    ChatFirstPaint first(chat);
    qApp->installEventFilter(&first);
    open();
    const bool painted = waitFor([&] { return first.painted; });
    qApp->removeEventFilter(&first);
    EXPECT_TRUE(painted);
    EXPECT_TRUE(router().location().path().endsWith(QString::fromStdString(chat)));
    EXPECT_FALSE(first.empty);
    return first.shown;
  };

  // A click whose press and release come at once.
  EXPECT_TRUE(opened(anaBen, [&] { click(row(anaBen)); }).contains("Bist du da?"));

  // Pressed until the read-ahead is done, then released.
  std::shared_ptr<MessagesRepo> messages = run_->container.read(messagesRepoProvider);
  ASSERT_NE(messages, nullptr);
  auto press = [&](const std::string& chat) {
    // What the store was still writing of the chats is written: only the press reads ahead.
    test::await(messages->sync()->drained());
    ChatListRow* pressed = row(chat);
    QTest::mousePress(pressed, Qt::LeftButton, {}, QPoint(pressed->width() / 2, 10));
    return [pressed] {
      QTest::mouseRelease(pressed, Qt::LeftButton, {}, QPoint(pressed->width() / 2, 10));
    };
  };
  std::function<void()> release = press(anaCleo);
  ASSERT_TRUE(waitFor([&] { return messages->lastThread(anaCleo).has_value(); }));
  EXPECT_TRUE(opened(anaCleo, release).contains("Tu es là ?"));

  // Pressed, then a message stored in another chat (the open one) before the release.
  release = press(anaBen);
  ASSERT_TRUE(waitFor([&] { return messages->lastThread(anaBen).has_value(); }));
  post(cleo, anaCleo, "Allô ?");
  ASSERT_TRUE(waitFor([&] { return row(anaCleo)->preview() == "Allô ?"; }));
  EXPECT_EQ(messages->lastThread(anaBen), std::nullopt) << "any write empties the cache";
  EXPECT_TRUE(opened(anaBen, release).contains("Bist du da?"));

  // Found on the find page: nothing read it ahead.
  FindScreen* find = openFind();
  ASSERT_NE(find, nullptr);
  type(findField(), "cleo");
  ASSERT_TRUE(waitFor([&] { return find->shows() == FindScreen::Shows::found; }));
  EXPECT_EQ(messages->lastThread(anaCleo), std::nullopt);
  EXPECT_TRUE(
      opened(anaCleo, [&] { click(test::shown(root_.get(), "find-found")); }).contains("Allô ?"));
}

// What the pane shows while the list loads, fails or is empty: the empty state only for a
// list known to be empty.
TEST(ChatListPane, ShowsTheEmptyStateOnlyForAnEmptyList) {
  setAppTexts(Texts::load());
  const ChatList one{ChatSummary::fromJson(Json{{"id", "00000000-0000-4000-8000-000000001001"},
                                                {"lastSeq", 0},
                                                {"lastAt", "2024-01-01T00:00:00.000Z"},
                                                {"unread", 0},
                                                {"readSeq", 0},
                                                {"other", nullptr}})};
  struct Case {
    const char* name;
    AsyncValue<ChatList> list;
    bool empty;
  };
  const Case cases[] = {
      {"loading", AsyncValue<ChatList>::loading(), false},
      {"a list", AsyncValue<ChatList>::data(one), false},
      {"an empty list", AsyncValue<ChatList>::data({}), true},
      {"failed without a value", AsyncValue<ChatList>::failure(std::make_exception_ptr(1)), true},
  };
  for (const Case& c : cases) {
    ProviderContainer container;
    container.overrideWithValue(chatAccountProvider, QStringLiteral("me"));
    container.overrideWithValue(chatSyncProvider, nullptr);
    container.overrideWithValue(chatsRepoProvider, nullptr);
    container.overrideWithValue(chatLiveProvider, nullptr);
    container.overrideWithValue(chatListProvider, c.list);
    QWidget window;
    ProviderScope::attach(&window, &container);
    auto* listPane = new ChatListPane(std::nullopt, &window);
    window.show();
    test::flushEvents();
    EXPECT_EQ(listPane->showsEmpty(), c.empty) << c.name;
    delete listPane;
    ProviderScope::attach(&window, nullptr);
  }
}

// Each new order of the list shows top to bottom as given, every chat keeping its row; a chat
// with a message the list does not count yet stands first.
TEST(ChatListPane, ShowsEachNewOrderTopToBottomKeepingEachChatsRow) {
  setAppTexts(Texts::load());
  auto id = [](int n) { return "00000000-0000-4000-8000-00000000100" + std::to_string(n); };
  auto listOf = [&](std::vector<int> order) {
    ChatList list;
    for (int n : order) {
      list.push_back(ChatSummary::fromJson(
          Json{{"id", id(n)},
               {"lastSeq", 0},
               {"lastAt", "2024-01-01T00:00:00.000Z"},
               {"unread", 0},
               {"readSeq", 0},
               {"other",
                {{"id", "p" + std::to_string(n)},
                 {"username", "p" + std::to_string(n)},
                 {"displayName", "P" + std::to_string(n)},
                 {"avatar", nullptr}}}}));
    }
    return AsyncValue<ChatList>::data(list);
  };
  ProviderContainer container;
  container.overrideWithValue(chatAccountProvider, QStringLiteral("me"));
  container.overrideWithValue(chatSyncProvider, nullptr);
  container.overrideWithValue(chatsRepoProvider, nullptr);
  container.overrideWithValue(chatLiveProvider, nullptr);
  container.overrideWithValue(chatListProvider, listOf({1, 2, 3, 4}));
  // The rows show once their previews are known too; these chats have none.
  container.overrideWithValue(chatOverviewProvider, AsyncValue<ChatOverviews>::data({}));
  QWidget window;
  window.resize(360, 720);
  ProviderScope::attach(&window, &container);
  auto* pane = new ChatListPane(std::nullopt, &window);
  pane->resize(window.size());
  window.show();
  // The names of the rows on screen, top to bottom.
  auto shown = [&] {
    test::flushEvents();
    std::vector<ChatListRow*> rows;
    for (ChatListRow* row : pane->findChildren<ChatListRow*>()) {
      if (row->isVisibleTo(pane)) rows.push_back(row);
    }
    std::sort(rows.begin(), rows.end(), [pane](ChatListRow* a, ChatListRow* b) {
      return a->mapTo(pane, QPoint()).y() < b->mapTo(pane, QPoint()).y();
    });
    QStringList names;
    for (ChatListRow* row : rows) names << row->shownName();
    return names;
  };
  EXPECT_EQ(shown(), QStringList({"P1", "P2", "P3", "P4"}));
  ChatListRow* fourth = pane->row(QString::fromStdString(id(4)));
  struct Case {
    const char* name;
    std::vector<int> order;
    QStringList names;
  };
  const Case cases[] = {
      {"the last moves up", {4, 1, 2, 3}, {"P4", "P1", "P2", "P3"}},
      {"one from the middle moves up", {2, 4, 1, 3}, {"P2", "P4", "P1", "P3"}},
      {"one goes", {2, 4, 3}, {"P2", "P4", "P3"}},
      {"one comes, the order turns", {5, 3, 4, 2}, {"P5", "P3", "P4", "P2"}},
      {"as at first", {1, 2, 3, 4}, {"P1", "P2", "P3", "P4"}},
  };
  for (const Case& c : cases) {
    container.overrideWithValue(chatListProvider, listOf(c.order));
    EXPECT_EQ(shown(), c.names) << c.name;
    EXPECT_EQ(pane->rows().size(), c.order.size()) << c.name;
    EXPECT_EQ(pane->row(QString::fromStdString(id(4))), fourth) << c.name;
  }

  // A chat whose store holds a message the list does not know yet (above its lastSeq, or
  // being sent) stands first, the newest first, until the list is fetched again.
  auto holding = [&](std::vector<std::tuple<int, const char*, bool, bool>> lasts) {
    ChatOverviews overviews;
    for (const auto& [n, at, pending, failed] : lasts) {
      ChatMessage last{.key = "k" + std::to_string(n), .pending = pending, .failed = failed};
      last.message.seq = pending ? 0 : 1;
      last.message.createdAt = at;
      overviews.put(id(n), ChatOverview{.last = last, .key = last.key});
    }
    return AsyncValue<ChatOverviews>::data(overviews);
  };
  struct Rise {
    const char* name;
    AsyncValue<ChatOverviews> overviews;
    QStringList names;
  };
  const Rise rises[] = {
      {"a message above the list's",
       holding({{3, "2024-01-02T10:00:00.000Z", false, false}}),
       {"P3", "P1", "P2", "P4"}},
      {"two, the newest first",
       holding({{3, "2024-01-02T10:00:00.000Z", false, false},
                {4, "2024-01-02T10:05:00.000Z", true, false}}),
       {"P4", "P3", "P1", "P2"}},
      {"a message that failed to go out stays",
       holding({{4, "2024-01-02T10:05:00.000Z", true, true}}),
       {"P1", "P2", "P3", "P4"}},
  };
  for (const Rise& c : rises) {
    container.overrideWithValue(chatOverviewProvider, c.overviews);
    EXPECT_EQ(shown(), c.names) << c.name;
    EXPECT_EQ(pane->row(QString::fromStdString(id(4))), fourth) << c.name;
  }
  // The list fetched again counts the message: the service's order stands.
  container.overrideWithValue(chatOverviewProvider,
                              holding({{3, "2024-01-02T10:00:00.000Z", false, false}}));
  AsyncValue<ChatList> counted = listOf({2, 3, 1, 4});
  ChatList fetched;
  for (const ChatSummary& chat : *counted.value()) {
    ChatSummary copy = chat;
    if (copy.id == id(3)) copy.lastSeq = 1;
    fetched.push_back(copy);
  }
  container.overrideWithValue(chatListProvider, AsyncValue<ChatList>::data(fetched));
  EXPECT_EQ(shown(), QStringList({"P2", "P3", "P1", "P4"}));
  delete pane;
  ProviderScope::attach(&window, nullptr);
}

TEST_F(ChatListInTheApp, FindsSelfNoOneAndSomeoneAndStartsAChat) {
  start();
  FindScreen* find = openFind();
  ASSERT_NE(find, nullptr);
  QLineEdit* field = findField();
  ASSERT_NE(field, nullptr);

  type(field, "AN");  // folded as typed; two characters ask nothing
  EXPECT_EQ(field->text(), "an");
  type(field, "a");
  ASSERT_TRUE(waitFor([&] { return find->shows() == FindScreen::Shows::self; }));
  EXPECT_TRUE(test::shown<QLabel>(root_.get(), "find-hint")->text().contains(t(kEn, "find.self")));

  field->clear();
  type(field, "nobody");
  ASSERT_TRUE(waitFor([&] { return find->shows() == FindScreen::Shows::none; }));

  field->clear();
  type(field, "Dan");
  ASSERT_TRUE(waitFor([&] { return find->shows() == FindScreen::Shows::found; }));
  EXPECT_TRUE(test::shown<QLabel>(root_.get(), "find-found-line")->text().startsWith("@"));

  // A new chat: made, listed and opened.
  click(test::shown(root_.get(), "find-found"));
  ASSERT_TRUE(waitFor([&] { return router().location().path().startsWith("/home/chat/"); }));
  const QString chat = *chatIdOf(router().location());
  EXPECT_TRUE(waitFor([&] { return row(chat.toStdString()) != nullptr; }));
  EXPECT_EQ(row(chat.toStdString())->preview(), t(kEn, "list.noMessages"));
  EXPECT_EQ(row(chat.toStdString())->timeText(), "");
  EXPECT_EQ(order().size(), 3u);
}

TEST_F(ChatListInTheApp, SomeoneWhoStartsAChatWhileOnlineShowsOnlineAtOnce) {
  start();
  ASSERT_TRUE(waitFor([&] { return order().size() == 2; }));
  // Dan (signed up through ana's invite, say) is signed in with his program's socket open,
  // and starts a chat with ana while she is online too.
  QWebSocket danProgram;
  QNetworkRequest request(service.socketUrl());
  request.setRawHeader(
      "Cookie", "pc_session=" + QByteArray::fromStdString(service.sessionFor("dan@example.test")));
  danProgram.open(request);
  ASSERT_TRUE(waitFor([&] { return danProgram.state() == QAbstractSocket::ConnectedState; }));
  const std::string anaDan = service.openChat("dan@example.test", "ana@example.test");
  post(service.accountId("dan@example.test"), anaDan, "Hi Ana");
  // His row comes with the online dot.
  ASSERT_TRUE(waitFor([&] { return row(anaDan) != nullptr; }));
  const auto dot = [&] {
    QWidget* found = row(anaDan) ? row(anaDan)->findChild<QWidget*>("online-dot") : nullptr;
    return found && found->isVisible();
  };
  EXPECT_TRUE(waitFor(dot));
  EXPECT_TRUE(row(anaDan)->online());
  // He closes his program: the dot goes.
  danProgram.close();
  EXPECT_TRUE(waitFor([&] { return !dot(); }));
}

// Whatever the last key or a paste brings, the field holds the folded name and the lookup
// runs for it: the folding rewrites the text while the field reports the change.
TEST_F(ChatListInTheApp, FindLooksUpTheFoldedNameWhateverTheLastKeyOrAPaste) {
  start();
  FindScreen* find = openFind();
  ASSERT_NE(find, nullptr);
  QLineEdit* field = findField();
  ASSERT_NE(field, nullptr);
  struct Ending {
    const char* what;
    QString typed;
    QString pasted;
  };
  const std::vector<Ending> endings{
      {"a capital last", u"daN"_qs, {}},
      {"an accented letter last", u"da\u00F1"_qs, {}},
      {"a space last", u"dan "_qs, {}},
      {"a pasted @name", {}, u"@dan"_qs},
      {"a pasted capital name", {}, u"DAN"_qs},
  };
  for (const Ending& ending : endings) {
    SCOPED_TRACE(ending.what);
    field->clear();
    ASSERT_TRUE(waitFor([&] { return find->shows() == FindScreen::Shows::nothing; }));
    type(field, ending.typed);
    if (!ending.pasted.isEmpty()) {
      QGuiApplication::clipboard()->setText(ending.pasted);
      field->paste();
    }
    EXPECT_EQ(field->text(), "dan");
    EXPECT_TRUE(waitFor([&] { return find->shows() == FindScreen::Shows::found; }));
  }
}

TEST_F(ChatListInTheApp, QuickInvitePressesMakeOneLinkThatASignedOutRunReads) {
  start();
  ASSERT_NE(openFind(), nullptr);
  QWidget* invite = test::shown(root_.get(), "find-invite");
  for (int i = 0; i < 3; ++i) click(invite);
  ASSERT_TRUE(waitFor([&] { return sharer_.shared.size() == 3; }));
  EXPECT_EQ(sharer_.shared[0], sharer_.shared[2]);  // one request answered all three
  const QString link = sharer_.shared[0];
  EXPECT_EQ(QGuiApplication::clipboard()->text(), link);

  // Signed out, the link pasted into the invite field names the inviter.
  root_.reset();
  run_.reset();
  secrets_ = std::make_shared<test::MemorySecretStore>();
  run_ = std::make_unique<test::AppRun>(service.baseUrl(), secrets_, clock_);
  root_ = std::make_unique<MirelvossApp>(run_->container);
  root_->resize(1000, 700);
  root_->show();
  ASSERT_TRUE(test::waitForLocation(router(), "/signin", kWaitMs));
  auto* input = root_->findChild<QLineEdit*>("invite-field");
  ASSERT_NE(input, nullptr);
  input->setText(link);
  emit input->returnPressed();
  ASSERT_TRUE(waitFor([&] {
    return run_->container.read(inviteProvider)->value().kind == InviteState::Kind::usable;
  }));
  EXPECT_EQ(run_->container.read(inviteProvider)->value().inviterUsername, "ana");
}

}  // namespace
}  // namespace mirelvoss
