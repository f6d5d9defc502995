// The chat list against a scripted HTTPS server and a socket the test plays: stored and watched
// in the service's order, refreshed by the events that may change it and on every open,
// refreshes coalesced, failures visible to whoever waits, damaged rows, the close.
#include "app/core/net/api.h"
#include "app/core/sync/messages_repo.h"
#include "app/gen/cache_safe.h"
#include "tests/app/core/net/http_test_server.h"
#include "tests/app/core/sync/sync_fixture.h"
#include "tests/support/memory_secret_store.h"

namespace mirelvoss {
namespace {

using namespace test;

Json summary(int n, const char* lastAt = "2024-01-01T00:00:00.000Z") {
  return Json{{"id", chat(n)},
              {"lastSeq", n},
              {"lastAt", lastAt},
              {"unread", 0},
              {"readSeq", 0},
              {"other", Json{{"id", uuid(500 + n)},
                             {"username", "p" + std::to_string(n)},
                             {"displayName", "P"},
                             {"avatar", nullptr}}}};
}

HttpReply chatList(std::vector<Json> chats) {
  Json body{{"chats", Json::array()}};
  for (Json& chat : chats) body["chats"].push_back(std::move(chat));
  return {200, {{"content-type", "application/json"}}, QByteArray::fromStdString(body.dump())};
}

class ChatsRepoTest : public SyncFixture {
 protected:
  ChatsRepoTest() {
    api_ = Api::create(server.base(), SessionStore::create(std::make_shared<MemorySecretStore>()),
                       std::make_shared<QNetworkAccessManager>());
  }
  ~ChatsRepoTest() override {
    if (repo) await(repo->close());
  }

  // The engine started (socket open unless offline) and the repository started over it.
  void startRepo(bool open = true, ChatsRepo::CaughtUp caughtUp = {}) {
    start(open);
    repo =
        std::make_shared<ChatsRepo>(api_, database, sync->startup(), socket, std::move(caughtUp));
    await(repo->start());
    settle();
  }
  Subscription watchList() {
    return repo->watch([this](ChatList chats) {
      std::vector<std::string> ids;
      for (const ChatSummary& chat : chats) ids.push_back(chat.id);
      lists.push_back(ids);
    });
  }
  int fetches() const {
    int n = 0;
    for (const TestRequest& r : server.requests) n += r.path == "/api/chats" ? 1 : 0;
    return n;
  }
  // Runs the loop until the condition holds; false after 5 s.
  static bool eventually(const std::function<bool()>& condition) { return waitFor(condition); }
  std::vector<ChatRow> rows() {
    return await(database->selectFrom(AppDatabase::chats, "ORDER BY position"));
  }
  void answerHeld(int index, const HttpReply& reply) { server.write(index, reply.bytes()); }
  // Returns once the server has answered a request the repository's client sent after every
  // request it had sent before: a fetch started by then has been counted.
  void serverHeardAll() {
    settle();
    try {
      await(api_->get<Json>(QStringLiteral("/api/barrier"), [](const Json& j) { return j; }));
    } catch (const ApiException&) {
      // not found: answered all the same
    }
  }

  HttpTestServer server;
  std::shared_ptr<Api> api_;
  std::shared_ptr<ChatsRepo> repo;
  std::vector<std::vector<std::string>> lists;
};

TEST_F(ChatsRepoTest, TheListIsStoredAndWatchedInTheServicesOrder) {
  Json withAvatar = summary(2);
  withAvatar["other"]["avatar"] = Json{{"mediaId", "a1"},
                                       {"url", "https://media/a1?sig=x"},
                                       {"thumbUrl", "https://media/a1t?sig=x"},
                                       {"expiresAt", "2024-01-01T00:10:00.000Z"}};
  server.on("/api/chats", chatList({withAvatar, summary(1)}));
  startRepo();  // the socket is open: the list is fetched
  ASSERT_TRUE(eventually([&] { return rows().size() == 2; }));
  const std::vector<ChatRow> stored = rows();
  EXPECT_EQ(stored[0].id, chat(2));
  EXPECT_EQ(stored[0].position, 0);
  EXPECT_EQ(stored[1].id, chat(1));
  EXPECT_EQ(decodeJson(stored[0].json), chatSafe(withAvatar)) << "no signed addresses on disk";
  EXPECT_NE(decodeJson(stored[0].json), withAvatar);

  Subscription watching = watchList();
  ASSERT_TRUE(eventually([&] { return !lists.empty(); }));
  EXPECT_EQ(lists.back(), (std::vector<std::string>{chat(2), chat(1)}));

  // A new message moves its chat up; a chat the service no longer lists goes.
  server.on("/api/chats", chatList({summary(1), summary(3)}));
  connection().push(newMessage(message(1, chat(1), 2)));
  ASSERT_TRUE(eventually([&] { return lists.back().size() == 2 && lists.back()[1] == chat(3); }));
  EXPECT_EQ(lists.back(), (std::vector<std::string>{chat(1), chat(3)}));
  EXPECT_EQ(rows().size(), 2u);
}

// A new message changes the stored list once, when the service's answer comes and the store
// has caught up with the socket (the chat list has moved the chat up with its message by
// then, from the store's overview); of a chat that moved to the top only its own row is
// written, the others keep their positions.
TEST_F(ChatsRepoTest, ANewMessageChangesTheListOnceWithTheServicesAnswerAfterTheStore) {
  server.on("/api/chats", chatList({summary(1), summary(2), summary(3)}));
  bool storing = false;
  int waited = 0;
  Completer<void> stored;
  startRepo(true, [&] {
    if (!storing) return SharedFuture<void>::ready();
    ++waited;
    return stored.future();
  });
  ASSERT_TRUE(eventually([&] { return rows().size() == 3; }));
  Subscription watching = watchList();
  ASSERT_TRUE(eventually([&] { return lists.size() == 1; }));
  const std::vector<ChatRow> before = rows();

  Json moved = summary(3);
  moved["lastSeq"] = 4;
  server.hold("/api/chats");
  storing = true;
  connection().push(newMessage(message(1, chat(3), 4)));
  ASSERT_TRUE(eventually([&] { return server.heldCount() == 1; }));
  settle();
  EXPECT_EQ(lists.size(), 1u) << "nothing moves before the answer";
  answerHeld(0, chatList({moved, summary(1), summary(2)}));
  ASSERT_TRUE(eventually([&] { return waited == 1; }));
  settle();
  EXPECT_EQ(lists.size(), 1u) << "nor before the store has caught up";
  stored.complete();
  ASSERT_TRUE(eventually([&] { return lists.size() == 2; }));
  serverHeardAll();
  EXPECT_EQ(lists.size(), 2u);
  EXPECT_EQ(lists.back(), (std::vector<std::string>{chat(3), chat(1), chat(2)}));
  const std::vector<ChatRow> after = rows();
  EXPECT_EQ(after[1].position, before[0].position);
  EXPECT_EQ(after[2].position, before[1].position);
  EXPECT_LT(after[0].position, after[1].position);
  EXPECT_EQ(decodeJson(after[0].json)["lastSeq"], 4);
}

// Each fetch leaves the table holding the service's list, whatever changed: only the rows
// that differ are written, and a list that did not change is not given again.
TEST_F(ChatsRepoTest, EachFetchStoresTheServicesListAndAnUnchangedOneIsNotGivenAgain) {
  startRepo(false);
  Subscription watching = watchList();
  ASSERT_TRUE(eventually([&] { return !lists.empty(); }));
  Json renamed = summary(2);
  renamed["other"]["displayName"] = "Q";
  struct Case {
    const char* name;
    std::vector<Json> list;
  };
  const Case cases[] = {
      {"a first list", {summary(1), summary(2), summary(3)}},
      {"the same again", {summary(1), summary(2), summary(3)}},
      {"the last on top", {summary(3), summary(1), summary(2)}},
      {"one changed in place", {summary(3), summary(1), renamed}},
      {"one gone", {summary(3), renamed}},
      {"one new on top", {summary(4), summary(3), renamed}},
      {"turned around", {renamed, summary(3), summary(4)}},
      {"empty", {}},
      {"one again", {summary(1)}},
  };
  std::vector<Json> last;
  for (const Case& c : cases) {
    const std::size_t given = lists.size();
    server.on("/api/chats", chatList(c.list));
    await(repo->refresh());
    settle();
    std::vector<std::string> ids;
    for (const Json& chat : c.list) ids.push_back(chat["id"].get<std::string>());
    const std::vector<ChatRow> stored = rows();
    ASSERT_EQ(stored.size(), c.list.size()) << c.name;
    for (std::size_t i = 0; i < stored.size(); ++i) {
      EXPECT_EQ(stored[i].id, ids[i]) << c.name;
      EXPECT_EQ(decodeJson(stored[i].json), chatSafe(c.list[i])) << c.name;
    }
    EXPECT_EQ(lists.back(), ids) << c.name;
    EXPECT_EQ(lists.size(), given + (c.list == last ? 0 : 1)) << c.name;
    last = c.list;
  }
}

// A list that names a chat twice, in two forms, stores the later; a list that then names it
// once, in the earlier form, stores that one.
TEST_F(ChatsRepoTest, AChatListedTwiceIsStoredInItsLaterFormUntilListedOnce) {
  startRepo(false);
  Json renamed = summary(1);
  renamed["other"]["displayName"] = "Q";
  for (const auto& [list, stored] : {std::pair(std::vector{summary(1), renamed}, renamed),
                                     std::pair(std::vector{summary(1)}, summary(1))}) {
    server.on("/api/chats", chatList(list));
    await(repo->refresh());
    ASSERT_EQ(rows().size(), 1u);
    EXPECT_EQ(decodeJson(rows().front().json), chatSafe(stored));
  }
}

TEST_F(ChatsRepoTest, EventsThatMayChangeTheListRefreshIt) {
  struct Case {
    Json event;
    bool refreshes;
  };
  const Case cases[] = {
      {event("person.changed", Json{{"userId", kThem}}), true},
      {event("chat.nickname", Json{{"chatId", chat(1)}}), true},
      {event("chat.background", Json{{"chatId", chat(1)}}), true},
      {event("chat.read.mine", Json{{"chatId", chat(1)}, {"seq", 3}}), true},
      {newMessage(message(1, chat(1), 1)), true},
      {updated(message(1, chat(1), 1)), true},
      {event("message.removed", Json{{"id", messageId(1)}}), true},
      {event("message.ack", Json{{"clientId", "c"}, {"message", message(1, chat(1), 1)}}), true},
      {event("message.refused",
             Json{{"clientId", "c"}, {"chatId", chat(1)}, {"reason", "blocked"}}),
       true},
      {event("message.refused", Json{{"clientId", "c"}, {"chatId", chat(1)}, {"reason", "spam"}}),
       false},
      {event("message.refused", Json{{"clientId", "c"}, {"chatId", chat(1)}}), false},
      {event("presence", Json{{"userId", kThem}, {"online", true}}), false},
      {event("typing", Json{{"chatId", chat(1)}, {"userId", kThem}}), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ChatsRepo::changesTheList(ServerEvent::fromJson(c.event)), c.refreshes)
        << c.event.dump();
  }

  // Through the socket: an event of the list and every open fetch it.
  server.on("/api/chats", chatList({summary(1)}));
  startRepo();
  ASSERT_TRUE(eventually([&] { return fetches() == 1; }));
  connection().push(event("typing", Json{{"chatId", chat(1)}, {"userId", kThem}}));
  connection().push(event("chat.nickname", Json{{"chatId", chat(1)}}));
  ASSERT_TRUE(eventually([&] { return fetches() == 2; }));
  drop();
  reconnect();
  ASSERT_TRUE(eventually([&] { return fetches() == 3; }));
  serverHeardAll();
  EXPECT_EQ(fetches(), 3);
}

TEST_F(ChatsRepoTest, RefreshesAskedForDuringAFetchLeadToExactlyOneMore) {
  server.hold("/api/chats");
  startRepo(false);
  SharedFuture<void> first = repo->refresh();
  ASSERT_TRUE(eventually([&] { return server.heldCount() == 1; }));
  std::vector<SharedFuture<void>> joined;
  for (int i = 0; i < 10; ++i) joined.push_back(repo->refresh());
  answerHeld(0, chatList({summary(1)}));
  ASSERT_TRUE(eventually([&] { return server.heldCount() == 2; }));
  EXPECT_FALSE(first.isFinished()) << "the refresh lasts until its last fetch";
  answerHeld(1, chatList({summary(2)}));
  await(first);
  for (const SharedFuture<void>& each : joined) EXPECT_TRUE(each.isFinished() && !each.hasError());
  serverHeardAll();
  EXPECT_EQ(fetches(), 2);
  ASSERT_EQ(rows().size(), 1u);
  EXPECT_EQ(rows()[0].id, chat(2));
}

TEST_F(ChatsRepoTest, AFailedFetchFailsTheRefreshAndKeepsTheStoredList) {
  server.on("/api/chats", chatList({summary(1), summary(2)}));
  startRepo(false);
  await(repo->refresh());
  Subscription watching = watchList();
  ASSERT_TRUE(eventually([&] { return !lists.empty(); }));
  struct Case {
    const char* name;
    HttpReply reply;
    QString error;
  };
  const Case cases[] = {
      {"an error status", {500, {}, ""}, "http_500"},
      {"the service's error",
       {403, {{"content-type", "application/json"}}, R"({"error":"nope"})"},
       "nope"},
      {"a body that is not the list",
       {200, {{"content-type", "application/json"}}, R"({"chats":7})"},
       "bad_response"},
      {"the chats bare, not in the list's record",
       {200, {{"content-type", "application/json"}},
        QByteArray::fromStdString(Json::array({summary(1)}).dump())},
       "bad_response"},
      {"the list cut short after a chat as before",
       {200, {{"content-type", "application/json"}},
        QByteArray::fromStdString(R"({"chats":[)" + summary(1).dump() + R"(,{"id")")},
       "bad_response"},
      // The chat read before is not read again; the new one still is.
      {"a chat as before beside one that is not a chat",
       chatList({summary(1), Json{{"id", chat(3)}, {"lastSeq", 3}}}),
       "bad_response"},
  };
  for (const Case& c : cases) {
    server.on("/api/chats", c.reply);
    LogCapture log;
    try {
      await(repo->refresh());
      ADD_FAILURE() << c.name << ": reported as done";
    } catch (const ApiException& e) {
      EXPECT_EQ(e.error(), c.error) << c.name;
    }
    EXPECT_TRUE(log.has("mirelvoss store: the chat list was not read (" + c.error + ")")) << c.name;
    EXPECT_EQ(rows().size(), 2u) << c.name;
  }
  // No answer at all, through another repository over the same table.
  auto nobody = Api::create(QUrl("http://127.0.0.1:9"),
                            SessionStore::create(std::make_shared<MemorySecretStore>()),
                            std::make_shared<QNetworkAccessManager>());
  auto unreachable = std::make_shared<ChatsRepo>(nobody, database, sync->startup(), nullptr);
  try {
    await(unreachable->refresh(), 20'000);
    ADD_FAILURE() << "reported as done";
  } catch (const ApiException& e) {
    EXPECT_EQ(e.error(), "network");
    EXPECT_EQ(e.status(), 0);
  }
  await(unreachable->close());
  EXPECT_EQ(rows().size(), 2u);
  settle();
  EXPECT_EQ(lists.back(), (std::vector<std::string>{chat(1), chat(2)}));
}

TEST_F(ChatsRepoTest, AStoredChatThatDoesNotParseIsLeftOutAndLoggedOnce) {
  startRepo(false);
  auto insert = [](SqlConnection& c) {
    c.execute("INSERT INTO chats (id, position, json) VALUES ('x', 0, '{\"id\": 5}')");
    c.execute("INSERT INTO chats (id, position, json) VALUES (?1, 1, ?2)",
              {chat(1), summary(1).dump()});
  };
  await(database->batch("chats", insert));
  LogCapture log;
  Subscription watching = watchList();
  ASSERT_TRUE(eventually([&] { return !lists.empty(); }));
  EXPECT_EQ(lists.back(), std::vector<std::string>{chat(1)});
  await(database->execute("chats", "UPDATE chats SET position = 2 WHERE id = ?1", chat(1)));
  ASSERT_TRUE(eventually([&] { return lists.size() == 2; }));
  EXPECT_EQ(storeLines(log),
            QStringList{"skipped a stored chat that does not parse (ChatSummary.id: expected a "
                        "string, got int)"});
}

TEST_F(ChatsRepoTest, AFetchStillWaitingWhenTheRepositoryClosesWritesNothing) {
  server.hold("/api/chats");
  startRepo(false);
  SharedFuture<void> refreshing = repo->refresh();
  ASSERT_TRUE(eventually([&] { return server.heldCount() == 1; }));
  await(repo->close());
  answerHeld(0, chatList({summary(1)}));
  await(refreshing);
  EXPECT_TRUE(rows().empty());
  // Closed: no more refreshes from the socket either.
  drop();
  reconnect();
  serverHeardAll();
  EXPECT_EQ(fetches(), 1);
}

TEST_F(ChatsRepoTest, AFailedEngineStartReachesTheWatchers) {
  make();
  auto failed = SharedFuture<void>::failed(std::make_exception_ptr(SqlError(1, "no such table")));
  repo = std::make_shared<ChatsRepo>(api_, database, failed, socket);
  EXPECT_THROW(await(repo->start()), SqlError);
  std::vector<std::exception_ptr> errors;
  Subscription watching = repo->watch([this](ChatList) { lists.push_back({}); },
                                      [&](std::exception_ptr e) { errors.push_back(e); });
  settle();
  EXPECT_TRUE(lists.empty());
  EXPECT_EQ(errors.size(), 1u);
  EXPECT_THROW(await(repo->refresh()), SqlError);
  EXPECT_EQ(fetches(), 0);
}

}  // namespace
}  // namespace mirelvoss
