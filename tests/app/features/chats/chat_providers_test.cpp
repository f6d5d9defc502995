// The chat state providers over a real store: what they give signed out, before the store has
// started and for another account's store, a thread released when no screen reads it, and the
// unread flag by the unread count.
#include <QTest>

#include <gtest/gtest.h>

#include "app/core/net/api.h"
#include "app/core/session/session.h"
#include "app/core/session/store/session_store.h"
#include "app/core/sync/messages_repo.h"
#include "app/features/chats/chats_state.h"
#include "tests/app/core/net/http_test_server.h"
#include "tests/app/core/sync/sync_fixture.h"
#include "tests/support/me_fixture.h"
#include "tests/support/memory_secret_store.h"

namespace mirelvoss {
namespace {

using namespace test;

Json summaryJson(const std::string& id, int lastSeq, int unread, int readSeq) {
  return Json{{"id", id},         {"lastSeq", lastSeq}, {"lastAt", "2024-01-01T00:00:00.000Z"},
              {"unread", unread}, {"readSeq", readSeq}, {"other", nullptr}};
}

class ChatProvidersTest : public SyncFixture {
 protected:
  ChatProvidersTest() {
    Json list{{"chats", Json::array({summaryJson(chat(1), 3, 1, 2)})}};
    server.on("/api/chats", HttpReply{200,
                                      {{"content-type", "application/json"}},
                                      QByteArray::fromStdString(list.dump())});
    api = Api::create(server.base(), SessionStore::create(std::make_shared<MemorySecretStore>()),
                      std::make_shared<QNetworkAccessManager>());
    container.overrideWithValue(apiProvider, api);
    container.overrideWith(chatSyncProvider, [this](Ref) { return engine; });
    container.overrideWith(chatsRepoProvider, [this](Ref ref) -> std::shared_ptr<ChatsRepo> {
      if (!ref.watch(chatSyncProvider)) return nullptr;
      auto repo = std::make_shared<ChatsRepo>(api, database, sync->startup(), socket);
      repo->start();
      ref.onDispose([repo] { repo->close(); });
      return repo;
    });
  }
  ~ChatProvidersTest() override {
    keep.clear();
    engine = nullptr;
    container.invalidate(chatSyncProvider);
    flushEvents();
  }

  // The session in the given state; a new controller, as a new sign-in makes one.
  void session(SessionValue value) {
    auto controller = SessionController::create(api, SessionStore::create(secrets), nullptr, value);
    container.overrideWithValue(sessionProvider, controller);
    flushEvents();
  }
  static SessionValue readyAs(const std::string& id) {
    return SessionValue::data(sessionStateOf(MeDto::fromJson(meJson(id))));
  }
  // The store behind the engine provider: the fixture's engine, started, or none.
  void store(bool present) {
    if (present && !sync) start();
    engine = present ? sync : nullptr;
    container.invalidate(chatSyncProvider);
    flushEvents();
  }
  // Keeps the providers alive as a screen would.
  void watchAll() {
    keep.push_back(container.listen(chatListProvider));
    keep.push_back(container.listen(chatOverviewProvider));
    keep.push_back(container.listen(anyUnreadProvider));
    keep.push_back(container.listen(chatSummaryProvider(QString::fromStdString(chat(1)))));
    keep.push_back(container.listen(chatProfileProvider("some-chat")));
  }

  HttpTestServer server;
  std::shared_ptr<MemorySecretStore> secrets = std::make_shared<MemorySecretStore>();
  std::shared_ptr<Api> api;
  std::shared_ptr<ChatSync> engine;
  ProviderContainer container;
  std::vector<Subscription> keep;
};

TEST_F(ChatProvidersTest, SignedOutOrAtAGateGivesEmptyValues) {
  for (SessionValue value :
       {SessionValue::data(SessionState::signedOut()),
        SessionValue::data(sessionStateOf(MeDto::fromJson(meJson(kMe, false)))), SessionValue()}) {
    session(value);
    store(true);
    watchAll();
    const AsyncValue<ChatList> list = container.read(chatListProvider);
    ASSERT_TRUE(list.value());
    EXPECT_TRUE(list.value()->empty());
    ASSERT_TRUE(container.read(chatOverviewProvider).value());
    EXPECT_TRUE(container.read(chatOverviewProvider).value()->empty());
    const auto profile = container.read(chatProfileProvider("some-chat"));
    ASSERT_TRUE(profile.value());
    EXPECT_EQ(*profile.value(), std::nullopt);
    EXPECT_FALSE(container.read(anyUnreadProvider));
    EXPECT_TRUE(server.requests.isEmpty());  // no profile read
    keep.clear();
  }
}

TEST_F(ChatProvidersTest, BeforeTheStoreStartsTheListIsLoadingWithoutAValue) {
  session(readyAs(kMe));
  store(false);
  watchAll();
  EXPECT_TRUE(container.read(chatListProvider).isLoading());
  EXPECT_FALSE(container.read(chatListProvider).hasValue());
  EXPECT_FALSE(container.read(chatOverviewProvider).hasValue());
  EXPECT_EQ(container.read(chatSummaryProvider(QString::fromStdString(chat(1)))), std::nullopt);
  EXPECT_FALSE(container.read(anyUnreadProvider));

  // The store comes: the list and the overviews follow, and the summary is found.
  store(true);
  // The stored list first (empty), then the service's.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        const AsyncValue<ChatList> list = container.read(chatListProvider);
        return list.value() && list.value()->size() == 1;
      },
      5000));
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return container.read(chatOverviewProvider).hasValue(); }, 5000));
  const auto summary = container.read(chatSummaryProvider(QString::fromStdString(chat(1))));
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->lastSeq, 3);
  EXPECT_EQ(container.read(chatSummaryProvider("not-in-the-list")), std::nullopt);
  EXPECT_TRUE(container.read(anyUnreadProvider));  // the service's one unread, nothing stored
}

TEST_F(ChatProvidersTest, AnotherAccountNeverReadsTheStoreOfTheFirst) {
  store(true);  // the engine of kMe, which the provider keeps until the next engine comes
  session(readyAs(kMe));
  watchAll();
  ASSERT_TRUE(QTest::qWaitFor([&] { return container.read(anyUnreadProvider); }, 5000));

  session(readyAs(kThem));
  // A watch of the store made after the switch has had its answer, so a reader of that store
  // would have had one too.
  bool probed = false;
  Subscription probe = container.read(chatsRepoProvider)->watch([&](ChatList) { probed = true; });
  ASSERT_TRUE(QTest::qWaitFor([&] { return probed; }, 5000));
  flushEvents();
  EXPECT_FALSE(container.read(chatListProvider).hasValue());
  EXPECT_FALSE(container.read(chatOverviewProvider).hasValue());
  EXPECT_FALSE(container.read(anyUnreadProvider));
  EXPECT_EQ(container.read(chatSummaryProvider(QString::fromStdString(chat(1)))), std::nullopt);
}

TEST_F(ChatProvidersTest, AThreadNoScreenReadsIsReleasedAndTrimmed) {
  session(readyAs(kMe));
  store(true);
  const QString id = QString::fromStdString(chat(2));
  auto items = [&] {
    const AsyncValue<ChatMessages> thread = container.read(threadProvider(id));
    return thread.value() ? thread.value()->size() : 0u;
  };
  Subscription screen = container.listen(threadProvider(id));
  settle();
  serve(syncDone(chat(2), 1));  // the chat's first sync, asked by the open thread
  const int count = ChatSync::kKeepPerChat + 5;
  for (int seq = 1; seq <= count; ++seq) serve(newMessage(message(seq, chat(2), seq)));
  ASSERT_TRUE(waitFor([&] { return items() == std::size_t(count); }));
  EXPECT_EQ(storedCount(chat(2)), std::size_t(count));  // watched: nothing trimmed

  // The screen goes: the thread lets go of its watch, and the chat keeps its newest messages.
  screen = Subscription();
  flushEvents();
  settle();
  EXPECT_EQ(storedCount(chat(2)), std::size_t(ChatSync::kKeepPerChat));
}

TEST(AnyUnread, FollowsTheUnreadCountOfEachChat) {
  auto summary = [](const std::string& id, int last, int unread, int readSeq) {
    return ChatSummary::fromJson(summaryJson(id, last, unread, readSeq));
  };
  ChatOverview readHere;
  readHere.readSeq = 13;
  ChatOverviews overviews;
  overviews.put("a", readHere);
  struct Case {
    const char* name;
    ChatList list;
    bool unread;
  };
  const Case cases[] = {
      {"the service says 3, the store has read all", {summary("a", 13, 3, 10)}, false},
      {"no overview: the service's count", {summary("b", 13, 3, 10)}, true},
      {"one of two chats", {summary("a", 13, 3, 10), summary("b", 5, 1, 4)}, true},
      {"nothing", {}, false},
  };
  for (const Case& c : cases) {
    ProviderContainer container;
    container.overrideWithValue(chatListProvider, AsyncValue<ChatList>::data(c.list));
    container.overrideWithValue(chatOverviewProvider, AsyncValue<ChatOverviews>::data(overviews));
    EXPECT_EQ(container.read(anyUnreadProvider), c.unread) << c.name;
  }
}

}  // namespace
}  // namespace mirelvoss
