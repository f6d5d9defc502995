// The reads, the repositories and the live state against the local service: a message typed
// offline shows at once and keeps its key when the service takes it, the overview follows every
// write, the chat list follows the service's order, the live state follows the other person,
// and the providers follow the engine.
#include <QSignalSpy>
#include <QTemporaryDir>

#include "app/core/config/config.h"
#include "app/core/db/providers.h"
#include "app/core/net/api.h"
#include "app/core/session/session.h"
#include "app/core/sync/chat_live.h"
#include "app/core/sync/messages_repo.h"
#include "base/manual_clock.h"
#include "tests/app/core/sync/sync_fixture.h"
#include "tests/app/core/sync/sync_service.h"
#include "tests/support/memory_secret_store.h"

namespace mirelvoss {
namespace {

using test::await;

constexpr char kCleo[] = "cleo@example.test";

// Polls while the Qt event loop runs, so sockets, store and queued signals move on between two
// looks at the condition. After 5 s it gives up and returns false, which the callers turn into a
// test failure.
bool eventually(const std::function<bool()>& condition) {
  return QTest::qWaitFor(condition, 5000);
}

class ReadsServiceTest : public ::testing::Test {
 protected:
  // The lifecycle is set to resumed before the Activity is built on it. No engine is made here,
  // because the live state and provider tests bring their own parts.
  ReadsServiceTest() {
    service.addAccount(test::kAna, "ana", "en");
    service.addAccount(test::kBen, "ben", "de");
    service.addAccount(kCleo, "cleo", "fr");
    withBen = service.openChat(test::kAna, test::kBen);
    withCleo = service.openChat(test::kAna, kCleo);
    lifecycle.now = Lifecycle::resumed;
    activity = std::make_shared<Activity>(std::nullopt, lifecycle);
  }
  // The engine closes first, while its sockets and database still exist. The event flush lets late
  // deliveries run before the members go, and the database closes last because the engine works on
  // it. The null checks cover tests that never call makeEngine.
  ~ReadsServiceTest() override {
    if (sync) await(sync->close());
    for (auto& socket : sockets) socket->close();
    test::flushEvents();
    if (db) await(db->close());
  }

  // Returns a socket that is not started, so the test decides when its user comes online. The list
  // keeps a reference, so the destructor closes it even when a test leaves early on a failed
  // ASSERT.
  std::shared_ptr<ChatSocket> socketOf(const char* email) {
    sockets.push_back(
        test::serviceSocket(service.socketUrl(), service.sessionFor(email), activity));
    return sockets.back();
  }
  std::shared_ptr<ChatSocket> openSocketOf(const char* email) {
    std::shared_ptr<ChatSocket> socket = socketOf(email);
    socket->start();
    // EXPECT and not ASSERT, because googletest's ASSERT macros return without a value and cannot
    // be used in a function that returns one.
    EXPECT_TRUE(eventually([&] { return socket->isOpen(); }));
    return socket;
  }
  // Ana's engine over her socket (not started).
  void makeEngine() {
    // The store lives in this test's temporary folder, so nothing carries over between tests.
    db = AppDatabase::app(cache.path());
    anaSocket = socketOf(test::kAna);
    sync = std::make_shared<ChatSync>(db, service.accountId(test::kAna), SystemClock::instance(),
                                      std::nullopt, anaSocket);
    // The engine runs from here on while anaSocket stays unstarted. That is the offline state in
    // which a message can be queued; a test goes online with anaSocket->start().
    await(sync->start());
  }
  std::shared_ptr<Api> apiOf(const char* email) {
    auto secrets = std::make_shared<test::MemorySecretStore>();
    // The cookie goes into the secret store before the SessionStore is created over it, so
    // requests made through this Api run as the given account.
    secrets->values[SessionStore::kCookieKey] = QString::fromStdString(service.sessionFor(email));
    return Api::create(service.baseUrl(), SessionStore::create(secrets),
                       std::make_shared<QNetworkAccessManager>());
  }
  static bool sendAs(ChatSocket& socket, const std::string& chatId, const std::string& body) {
    // Static, so the number goes on counting across calls and tests in this process: peer-1, then
    // peer-2. A repeated client id could be taken for a repeat of an earlier message.
    static int n = 0;
    ClientMessageSend message{
        .clientId = "peer-" + std::to_string(++n), .chatId = chatId, .body = body};
    return socket.send(ClientEvent{message});
  }

  // Declared first and so destroyed last: members go in reverse order, and the service outlives
  // the sockets and the engine that talk to it.
  test::LocalService service;
  std::string withBen;
  std::string withCleo;
  test::ScriptedSignals lifecycle;
  std::shared_ptr<Activity> activity;
  QTemporaryDir cache;
  std::vector<std::shared_ptr<ChatSocket>> sockets;
  std::shared_ptr<AppDatabase> db;
  std::shared_ptr<ChatSocket> anaSocket;
  std::shared_ptr<ChatSync> sync;
};

TEST_F(ReadsServiceTest, AMessageTypedOfflineShowsAtOnceAndKeepsItsKeyWhenTheServiceTakesIt) {
  makeEngine();
  // The watchers append each state they are told, so back() is the newest one. Both vectors are
  // declared before the subscriptions and therefore outlive them.
  std::vector<ChatMessages> thread;
  std::vector<ChatOverviews> overviews;
  Subscription watching = sync->watch(
      withBen, [&](ChatMessages items) { thread.push_back(std::move(items)); });
  Subscription watchingAll =
      sync->watchOverview([&](const ChatOverviews& map) { overviews.push_back(map); });
  // Both watches must have delivered once before the checks below, since back() on an empty vector
  // is undefined. The first thread state is an empty list, not silence.
  ASSERT_TRUE(eventually([&] { return !thread.empty() && !overviews.empty(); }));
  EXPECT_TRUE(thread.back().empty());

  Draft draft{.body = "hello"};
  const std::string clientId = await(sync->send(withBen, draft));
  ASSERT_TRUE(eventually([&] { return thread.back().size() == 1; }));
  EXPECT_EQ(thread.back()[0].key, clientId);
  EXPECT_TRUE(thread.back()[0].pending);
  // The overview has no entry for the chat until something is in it, hence contains() before at(),
  // which would throw.
  ASSERT_TRUE(eventually([&] { return overviews.back().contains(withBen); }));
  // The overview marks where its last item comes from: "o:" while the message waits in the outbox,
  // "m:" once the service has taken it. The thread's key stays the client id throughout, so a list
  // keyed by it keeps its item.
  EXPECT_EQ(overviews.back().at(withBen).key.substr(0, 2), "o:");

  // Online: the service takes it; the item keeps its key.
  anaSocket->start();
  ASSERT_TRUE(eventually([&] { return !thread.back().empty() && !thread.back()[0].pending; }));
  // This reference points into the newest element of thread, and another delivery could reallocate
  // the vector. It is used just in the three checks below, before the event loop runs again.
  const ChatMessage& accepted = thread.back()[0];
  EXPECT_EQ(accepted.key, clientId);
  EXPECT_TRUE(isServerId(accepted.message.id));
  EXPECT_GT(accepted.message.seq, 0);
  ASSERT_TRUE(eventually([&] { return overviews.back().at(withBen).key.substr(0, 2) == "m:"; }));
  EXPECT_TRUE(overviews.back().at(withBen).theirs.empty());

  // Ben answers: his message follows, under its server id, and counts as theirs.
  std::shared_ptr<ChatSocket> ben = openSocketOf(test::kBen);
  ASSERT_TRUE(sendAs(*ben, withBen, "hallo"));
  ASSERT_TRUE(eventually([&] { return thread.back().size() == 2; }));
  // A message from someone else has no outbox row here, so its key is the server id from the
  // start.
  EXPECT_EQ(thread.back()[1].key, thread.back()[1].message.id);
  EXPECT_EQ(thread.back()[1].message.senderId, service.accountId(test::kBen));
  ASSERT_TRUE(eventually([&] { return overviews.back().at(withBen).theirs.size() == 1; }));
  EXPECT_EQ(overviews.back().at(withBen).last->key, thread.back()[1].key);
}

TEST_F(ReadsServiceTest, TheChatListFollowsTheServicesOrder) {
  makeEngine();
  anaSocket->start();
  // The repository shares the engine's database and socket and is handed the engine's startup.
  auto repo = std::make_shared<ChatsRepo>(apiOf(test::kAna), db, sync->startup(), anaSocket);
  await(repo->start());
  std::vector<std::vector<std::string>> lists;
  // Keeps the ids in the order told, which is what this test compares.
  Subscription watching = repo->watch([&](ChatList chats) {
    std::vector<std::string> ids;
    for (const ChatSummary& chat : chats) ids.push_back(chat.id);
    lists.push_back(ids);
  });
  ASSERT_TRUE(eventually([&] { return !lists.empty() && lists.back().size() == 2; }));

  // The chat with the newest message comes first, on the service's word.
  for (const std::string& chatId : {withBen, withCleo, withBen}) {
    // The service orders by the time of the last message, in milliseconds: one later.
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    ASSERT_TRUE(QTest::qWaitFor([&] { return QDateTime::currentMSecsSinceEpoch() > before; }));
    Draft draft{.body = "hi"};
    await(sync->send(chatId, draft));
    // Ben, Cleo, Ben: the second and third round must each move another chat to the front, so a
    // list that never reorders cannot pass.
    ASSERT_TRUE(eventually([&] { return lists.back().front() == chatId; })) << chatId;
  }
  // Each refresh rewrote the table in the service's order.
  const std::vector<ChatRow> rows = await(db->selectFrom(AppDatabase::chats, "ORDER BY position"));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].id, withBen);
  EXPECT_EQ(rows[1].id, withCleo);
  // Closed here because the fixture does not know the repository and goes on to close the database
  // under it.
  await(repo->close());
}

TEST_F(ReadsServiceTest, TheLiveStateFollowsTheOtherPersonOnAManualClock) {
  ManualClock clock(0);
  std::shared_ptr<ChatSocket> ana = socketOf(test::kAna);
  // The live state gets the manual clock, so a typing mark can run out only when the test advances
  // it, however long the real waits take.
  auto live = std::make_shared<ChatLive>(service.accountId(test::kAna), ana, clock);
  ana->start();
  live->start();
  ASSERT_TRUE(eventually([&] { return ana->isOpen(); }));
  const std::string benId = service.accountId(test::kBen);
  EXPECT_FALSE(live->isOnline(benId));

  std::shared_ptr<ChatSocket> ben = openSocketOf(test::kBen);
  ASSERT_TRUE(eventually([&] { return live->isOnline(benId); }));
  ASSERT_TRUE(ben->send(ClientEvent{ClientTyping{.chatId = withBen}}));
  ASSERT_TRUE(eventually([&] { return live->isTyping(withBen); }));
  // The mark lasts 3000 ms from its arrival: at 2999 it still shows, and one more millisecond ends
  // it.
  clock.advance(2999);
  EXPECT_TRUE(live->isTyping(withBen));
  clock.advance(1);
  EXPECT_FALSE(live->isTyping(withBen));

  live->watchGlossary(withBen);
  // A null glossary means that nothing has been loaded yet; a loaded one without terms is a valid
  // pointer to an empty list. The test tells the two apart.
  ASSERT_TRUE(eventually([&] { return live->glossary(withBen) != nullptr; }));
  EXPECT_TRUE(live->glossary(withBen)->empty());
  // Set up before the first term is added, so the count of 1 further down also shows that the
  // first term was not refused.
  QSignalSpy refusals(live.get(), &ChatLive::glossaryFailed);
  ASSERT_TRUE(live->addTerm(withBen, "bank"));
  ASSERT_TRUE(eventually([&] { return live->glossary(withBen)->size() == 1; }));
  EXPECT_EQ(live->glossary(withBen)->front().source, "bank");
  // The target language is the other person's: Ben's account was added with "de".
  EXPECT_EQ(live->glossary(withBen)->front().targetLang, "de");
  // "Bank" and "bank" count as one source, so case does not matter. addTerm still returns true,
  // and the refusal comes later through glossaryFailed.
  ASSERT_TRUE(live->addTerm(withBen, "Bank"));  // the same source again
  ASSERT_TRUE(eventually([&] { return refusals.count() == 1; }));
  EXPECT_EQ(live->glossary(withBen)->size(), 1u);

  ben->close();
  ASSERT_TRUE(eventually([&] { return !live->isOnline(benId); }));
  live->close();
}

TEST_F(ReadsServiceTest, TheRepositoriesAndTheLiveStateFollowTheEngine) {
  ProviderContainer container;
  test::signedInTo(container, service, test::kAna, activity, cache.path());
  // The three subscriptions are held to the end, so the providers stay listened to while the
  // sign-out replaces their values with null.
  Subscription keepMessages = container.listen(messagesRepoProvider);
  Subscription keepChats = container.listen(chatsRepoProvider);
  Subscription keepLive = container.listen(chatLiveProvider);
  ASSERT_TRUE(eventually([&] { return container.read(chatSyncProvider) != nullptr; }));
  // These shared pointers keep the objects alive after the providers have let them go, which
  // allows the isClosed checks after the sign-out.
  const std::shared_ptr<ChatSync> engine = container.read(chatSyncProvider);
  const std::shared_ptr<MessagesRepo> messages = container.read(messagesRepoProvider);
  const std::shared_ptr<ChatsRepo> chats = container.read(chatsRepoProvider);
  const std::shared_ptr<ChatLive> live = container.read(chatLiveProvider);
  ASSERT_TRUE(messages && chats && live);
  // The repository must sit on the very engine the provider hands out, not on a second one over
  // the same store.
  EXPECT_EQ(messages->sync(), engine);
  // The chat list is fetched once the socket opens.
  ASSERT_TRUE(eventually(
      [&] { return !await(engine->database()->selectFrom(AppDatabase::chats, "")).empty(); }));

  // Signed out: all gone, and closed.
  await(container.read(sessionProvider)->signOut());
  ASSERT_TRUE(eventually([&] { return container.read(chatSyncProvider) == nullptr; }));
  // Read without another wait: when the engine is gone, what was built on it must be gone in the
  // same moment.
  EXPECT_EQ(container.read(messagesRepoProvider), nullptr);
  EXPECT_EQ(container.read(chatsRepoProvider), nullptr);
  EXPECT_EQ(container.read(chatLiveProvider), nullptr);
  EXPECT_TRUE(chats->isClosed());
  EXPECT_TRUE(live->isClosed());
  // The closes are awaited before the database goes, since engine and repository work on it. The
  // database pointer is taken before the invalidate, because the container no longer holds that
  // instance afterwards.
  await(engine->close());
  await(chats->close());
  auto database = container.read(appDatabaseProvider);
  container.invalidate(appDatabaseProvider);
  await(database->close());
}

}  // namespace
}  // namespace mirelvoss
