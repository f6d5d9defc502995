// The engine against the local service: the provider's rules through the real session and
// socket, the road of messages typed offline, and a process killed while it sends.
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include "app/core/config/config.h"
#include "app/core/db/providers.h"
#include "app/core/net/api.h"
#include "app/core/session/session.h"
#include "app/core/sync/messages_repo.h"
#include "localservice/messages.h"
#include "tests/app/core/sync/sync_fixture.h"
#include "tests/app/core/sync/sync_service.h"
#include "tests/support/memory_secret_store.h"

namespace mirelvoss {
namespace {

using test::await;

// Each test gets its own service holding two accounts and one chat, plus an empty folder for the
// database, so nothing stored by one test reaches another.
class SyncServiceTest : public ::testing::Test {
 protected:
  SyncServiceTest() {
    service.addAccount(test::kAna, "ana", "en");
    service.addAccount(test::kBen, "ben", "de");
    chatId = service.openChat(test::kAna, test::kBen);
    // Set before the Activity takes the signals, so it never sees another state.
    signals_.now = Lifecycle::resumed;
    activity = std::make_shared<Activity>(std::nullopt, signals_);
  }

  test::LocalService service;
  std::string chatId;
  test::ScriptedSignals signals_;
  std::shared_ptr<Activity> activity;
  QTemporaryDir cache;
};

// Follows one engine through the providers, from sign-in over a session refresh to sign-out. The
// engine must change with the user, not with every check of the session.
TEST_F(SyncServiceTest, OneEngineLivesPerSignedInUserAndSocket) {
  ProviderContainer container;
  test::signedInTo(container, service, test::kAna, activity, cache.path());
  Subscription keep = container.listen(chatSyncProvider);
  auto engine = [&] { return container.read(chatSyncProvider); };
  ASSERT_TRUE(QTest::qWaitFor([&] { return engine() != nullptr; }, 8000));
  // This copy keeps the old engine alive after the provider lets go of it, so isClosed() can still
  // be asked below.
  const std::shared_ptr<ChatSync> first = engine();
  EXPECT_EQ(first->accountId(), service.accountId(test::kAna));
  EXPECT_EQ(first->socket(), container.read(chatSocketProvider));
  await(first->startup());
  EXPECT_EQ(await(first->database()->metaValue()), service.accountId(test::kAna));

  // The session checked again, same user: the same engine.
  await(container.read(sessionProvider)->refresh());
  // Lets whatever the refresh posted reach the providers first; compared too early, a replaced
  // engine could go unnoticed.
  test::flushEvents();
  EXPECT_EQ(engine(), first);

  // Signed out: no engine, and the old one is closed.
  await(container.read(sessionProvider)->signOut());
  ASSERT_TRUE(QTest::qWaitFor([&] { return engine() == nullptr; }));
  EXPECT_TRUE(first->isClosed());
  // The sign-out already began the close. Calling it again gives the same future, so this waits
  // for the end of that work before the database goes.
  await(first->close());
  auto db = container.read(appDatabaseProvider);
  container.invalidate(appDatabaseProvider);
  await(db->close());
}

// The socket is not started until three messages are queued, so they first exist only as outbox
// rows. It is then cut right after it opens, which forces a second connection.
TEST_F(SyncServiceTest, MessagesTypedOfflineGoOutOnceAndKeepTheirKeys) {
  auto db = AppDatabase::app(cache.path());
  const std::string ana = service.accountId(test::kAna);
  auto socket = test::serviceSocket(service.socketUrl(), service.sessionFor(test::kAna), activity);
  auto sync = std::make_shared<ChatSync>(db, ana, SystemClock::instance(), std::nullopt, socket);
  await(sync->start());

  std::vector<std::string> clientIds;
  for (const char* body : {"one", "two", "three"}) {
    Draft draft{.body = body};
    clientIds.push_back(await(sync->send(chatId, draft)));
  }
  EXPECT_EQ(await(db->outboxRows()).size(), 3u);

  socket->start();
  // Dropped by the service while the first answers are on their way: what was not yet
  // accepted goes again, and the service keeps one of each.
  ASSERT_TRUE(QTest::qWaitFor([&] { return socket->isOpen(); }));
  service.closeSockets(test::kAna, 1012);
  // A row leaves the outbox once the service has accepted it. Nothing here starts the socket
  // again, so an empty outbox also shows that it reconnected by itself.
  ASSERT_TRUE(QTest::qWaitFor([&] { return await(db->outboxRows()).empty(); }, 10000));

  for (const std::string& clientId : clientIds) {
    const SqlRows rows =
        await(db->select("SELECT json FROM messages WHERE client_id = ?1", clientId));
    ASSERT_EQ(rows.size(), 1u) << clientId;  // stored under the key the thread showed
    EXPECT_EQ(decodeJson(rows[0].text(0))["senderId"], ana);
  }
  // Ben reads the chat over a socket of his own from revision 0, so the counts come from the
  // service and not from Ana's store.
  EXPECT_EQ(test::bodiesAtTheService(service, test::kBen, chatId),
            (std::map<std::string, int>{{"one", 1}, {"two", 1}, {"three", 1}}));
  // The engine closes first because its jobs use both the socket and the database.
  await(sync->close());
  socket->close();
  await(db->close());
}

// Ben's three messages get the seqs 1, 2 and 3. Deleting the first two for both must raise the
// stored floor from 0 to 2 and leave only the third in the thread.
TEST_F(SyncServiceTest, AFullAnswerCarriesTheFloorOfWhatWasDeletedForBoth) {
  localservice::Messages& messages = service.service().messages();
  const std::string ben = service.accountId(test::kBen);
  std::vector<std::string> ids;
  for (const char* body : {"one", "two", "three"}) {
    ids.push_back(*messages.post(ben, chatId, body));
  }
  auto db = AppDatabase::app(cache.path());
  auto socket = test::serviceSocket(service.socketUrl(), service.sessionFor(test::kAna), activity);
  auto sync = std::make_shared<ChatSync>(db, service.accountId(test::kAna), SystemClock::instance(),
                                         std::nullopt, socket);
  await(sync->start());
  socket->start();
  ChatMessages thread;
  Subscription watching =
      sync->watch(chatId, [&](ChatMessages items) { thread = std::move(items); });
  ASSERT_TRUE(QTest::qWaitFor([&] { return thread.size() == 3; }, 8000));
  // front() needs the chat's row in cursors, so this is first called after the thread has filled.
  auto cleared = [&] {
    return await(db->select("SELECT cleared_seq FROM cursors WHERE chat_id = ?1", chatId))
        .front()
        .integer(0);
  };
  EXPECT_EQ(cleared(), 0);

  for (int i : {0, 1}) messages.remove({ben}, ClientMessageDelete{.id = ids[i], .scope = {"both"}});
  sync->reread();
  ASSERT_TRUE(QTest::qWaitFor([&] { return cleared() == 2; }, 8000));
  // The watcher may be told after the store has changed, so the thread gets a wait of its own.
  ASSERT_TRUE(QTest::qWaitFor([&] { return thread.size() == 1; }));
  EXPECT_EQ(thread[0].key, ids[2]);

  watching.cancel();
  await(sync->close());
  socket->close();
  await(db->close());
}

// Six child processes in turn send from the same database folder and are killed on the way, then a
// seventh sends the rest. Each text a child reported as queued must reach the service exactly
// once.
TEST_F(SyncServiceTest, AProcessKilledWhileItSendsLosesNothingAndSendsNothingTwice) {
  const QString account = QString::fromStdString(service.accountId(test::kAna));
  const QString cookie = QString::fromStdString(service.sessionFor(test::kAna));
  // Runs the child until it printed killAfter "queued" lines, then kills it (0: until it is
  // drained). With the service held, the service reads nothing while the child sends, so the
  // kill comes before any acknowledgement; otherwise it lands wherever the child is.
  auto run = [&](int count, const QString& prefix, int killAfter, bool holdService) {
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QStringLiteral(MIRELVOSS_SYNC_CHILD),
                {cache.path(), service.socketUrl().toString(), cookie, account,
                 QString::fromStdString(chatId), QString::number(count), prefix});
    QByteArray out;
    // Also collects the output: killed() only looks at out, so it sees new lines only after
    // finished() has been called.
    auto finished = [&] {
      out += child.readAllStandardOutput();
      return out.contains("drained") || child.state() == QProcess::NotRunning;
    };
    auto killed = [&] { return killAfter > 0 && out.count("queued ") >= killAfter; };
    // This wait runs the event loop, so the service can answer the child until it is ready.
    // Holding starts only afterwards.
    EXPECT_TRUE(QTest::qWaitFor([&] { return finished() || out.contains("ready"); }, 15000));
    if (holdService) {
      // waitForReadyRead blocks without running this thread's event loop, which is what holds the
      // service. A qWaitFor here would let it answer.
      while (!killed() && !finished() && child.waitForReadyRead(5000)) {
      }
    }
    // After a held run that reached its count the condition is already true, so qWaitFor returns
    // without processing events and the kill still comes first.
    EXPECT_TRUE(QTest::qWaitFor([&] { return finished() || killed(); }, 15000))
        << prefix.toStdString();
    if (killAfter > 0) child.kill();  // SIGKILL: no chance to tidy up
    EXPECT_TRUE(QTest::qWaitFor([&] { return child.state() == QProcess::NotRunning; }, 5000));
    // Lines printed just before the kill may still be in the pipe. They count as queued, so they
    // have to be read too.
    out += child.readAllStandardOutput();
    return out;
  };

  std::vector<std::string> queued;
  // Rows a killed run left sent but not acknowledged: the next run sends them again.
  int resent = 0;
  // Rounds 0 to 2 hold the service and die after 1, 4 and 7 lines; rounds 3 to 5 let it answer and
  // die after 10, 2 and 9.
  const int killPoints[] = {1, 4, 7, 10, 2, 9};
  for (int round = 0; round < 6; ++round) {
    // The prefix differs per round, so equal texts at the service can only come from a repeated
    // send.
    const QString prefix = QStringLiteral("r%1-").arg(round);
    const QByteArray out = run(10, prefix, killPoints[round], round < 3);
    for (const QByteArray& line : out.split('\n')) {
      if (line.startsWith("queued ")) queued.push_back(line.mid(7).toStdString());
    }
    auto db = AppDatabase::app(cache.path());
    // An accepted row is gone from the outbox, so one with attempts above 0 was sent without its
    // answer being recorded.
    for (const OutboxRow& row : await(db->outboxRows())) resent += row.attempts > 0 ? 1 : 0;
    await(db->close());
  }
  EXPECT_GT(resent, 0) << "no kill came between a send and its acknowledgement";
  // A last run on the same store sends whatever is left.
  EXPECT_TRUE(run(0, "end-", 0, false).contains("drained"));

  const std::map<std::string, int> bodies = test::bodiesAtTheService(service, test::kBen, chatId);
  for (const std::string& body : queued) {
    // A text that is missing counts as 0, so this one check catches both a loss and a double.
    EXPECT_EQ(bodies.count(body) ? bodies.at(body) : 0, 1) << body;
  }
  // Covers texts that were stored but whose line was never read because the kill came between;
  // they may be there, but once.
  for (const auto& [body, count] : bodies) EXPECT_EQ(count, 1) << body;

  auto db = AppDatabase::app(cache.path());
  EXPECT_TRUE(await(db->outboxRows()).empty());
  // At most 60 texts are sent, below the 200 per chat that a start keeps, so the trim cannot lower
  // this count.
  EXPECT_EQ(
      await(db->selectOne("SELECT count(*) FROM messages WHERE client_id IS NOT NULL"))->integer(0),
      static_cast<std::int64_t>(bodies.size()));
  await(db->close());
}

TEST_F(SyncServiceTest, AFileThatIsNotADatabaseIsSetAsideAndTheEngineStartsAfresh) {
  QFile file(cache.filePath(AppDatabase::kFileName));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  // 15 characters times 300 make 4500 bytes, none of which form an SQLite header.
  file.write(QByteArray("not a database ").repeated(300));
  file.close();
  // Capturing starts before the database is opened, so the line about the set-aside file cannot be
  // missed.
  test::LogCapture log;
  auto db = AppDatabase::app(cache.path());
  auto socket = test::serviceSocket(service.socketUrl(), service.sessionFor(test::kAna), activity);
  auto sync = std::make_shared<ChatSync>(db, service.accountId(test::kAna), SystemClock::instance(),
                                         std::nullopt, socket);
  await(sync->start());
  socket->start();
  Draft draft{.body = "after"};
  await(sync->send(chatId, draft));
  // The outbox empties only if the fresh store can both queue a message and record its acceptance.
  ASSERT_TRUE(QTest::qWaitFor([&] { return await(db->outboxRows()).empty(); }, 10000));
  EXPECT_TRUE(log.mentions("kept it as mirelvoss.sqlite.unreadable"));
  await(sync->close());
  socket->close();
  await(db->close());
}

}  // namespace
}  // namespace mirelvoss
