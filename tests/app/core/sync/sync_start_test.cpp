// The engine's lifecycle: the owner check, the trim at start, the queue and its order, a
// failing start or job, every open, and close.
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "tests/app/core/sync/sync_fixture.h"

namespace mirelvoss {
namespace {

using namespace test;  // the fixture's builders of service events

class SyncStartTest : public test::SyncFixture {
 protected:
  void writeFile(const QString& path) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("bytes");
  }
};

TEST_F(SyncStartTest, TheStoreBelongsToTheSignedInUserAndAnotherAccountsDataGoes) {
  struct Case {
    const char* name;
    std::optional<std::string> owner;
    bool deleted;
  };
  const Case cases[] = {
      {"fresh", std::nullopt, false},
      {"the same user", kMe, false},
      {"another user", kThem, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto db = openDatabase();
    await(db->clearAll());
    if (c.owner) await(db->setMeta(*c.owner));
    seed(chat(1), 1, 3);
    queueRow("k1", chat(1));
    fileRow("k1", chat(1));
    writeFile(pendingFolder() + "/k1");
    test::LogCapture log;

    make();
    await(sync->start());

    EXPECT_EQ(await(db->metaValue()), kMe);
    EXPECT_EQ(storedCount(chat(1)), c.deleted ? 0u : 3u);
    EXPECT_EQ(await(db->outboxRows()).size(), c.deleted ? 0u : 1u);
    EXPECT_EQ(QFileInfo::exists(pendingFolder() + "/k1"), !c.deleted);
    EXPECT_EQ(
        test::storeLines(log),
        c.deleted ? QStringList{"the local data was another account's: deleted"} : QStringList());
    stop();
  }
}

TEST_F(SyncStartTest, StartKeepsEachChatsNewest200AndRemembersWithdrawnMessages) {
  seed(chat(1), 1, 250);
  seed(chat(2), 1, 10);
  await(openDatabase()->setMeta(kMe));
  // Withdrawn after the service accepted it; its deletion is not confirmed yet.
  queueRow("k1", chat(2), false, false, messageId(7));
  start();

  EXPECT_EQ(storedCount(chat(1)), 200u);
  EXPECT_EQ(stored(chat(1)).front(), seededId(chat(1), 51) + "@51");
  EXPECT_EQ(storedCount(chat(2)), 10u);
  // The open sends its deletion again, and the message is never stored while it waits.
  ASSERT_EQ(sentOf("message.delete").size(), 1u);
  EXPECT_EQ(sentOf("message.delete")[0],
            (Json{{"type", "message.delete"}, {"id", messageId(7)}, {"scope", "both"}}));
  serve(syncDone(chat(2), 3));
  serve(newMessage(message(7, chat(2), 11)));
  EXPECT_EQ(storedCount(chat(2)), 10u);
}

TEST_F(SyncStartTest, AnOpenSocketAtStartIsCaughtUpOnceBeforeTheEventsThatArriveMeanwhile) {
  queueRow("k1", chat(1));
  make();
  socket->start();
  test::flushEvents();
  ASSERT_TRUE(socket->isOpen());

  SharedFuture<void> starting = sync->start();
  // While the start reads the store, the service speaks about another chat.
  connection().push(newMessage(message(1, chat(2), 1)));
  connection().push(updated(message(1, chat(2), 1, 2, kThem, "edited")));
  connection().push(syncDone(chat(2), 9));
  await(starting);
  settle();

  EXPECT_EQ(sentTypes(),
            (std::vector<std::string>{"message.send", "sync", "sync", "message.delivered"}));
  EXPECT_EQ(sentOf("sync")[0]["chatId"], chat(1));
  EXPECT_EQ(sentOf("sync")[1]["chatId"], chat(2));
  // The update came after the message it changes, in the order they arrived.
  EXPECT_EQ(storedJson(messageId(1))["body"], "edited");
  EXPECT_EQ(cursor(chat(2))->rev, 9);
}

TEST_F(SyncStartTest, AStartThatFailsAppliesNothingAndCommandsFailWithItsError) {
  auto db = openDatabase();
  auto drop = [](SqlConnection& c) { c.execute("DROP TABLE meta"); };
  await(db->batch("meta", drop));
  make();
  socket->start();
  EXPECT_THROW(await(sync->start()), SqlError);
  settle();

  serve(newMessage(message(1, chat(1), 1)));
  EXPECT_EQ(storedCount(chat(1)), 0u);
  EXPECT_EQ(cursor(chat(1)), std::nullopt);
  EXPECT_TRUE(sent.empty());
  Draft draft{.body = "hello"};
  EXPECT_THROW(await(sync->send(chat(1), draft)), SqlError);
  EXPECT_TRUE(await(db->outboxRows()).empty());
}

TEST_F(SyncStartTest, AJobThatFailsLeavesNoneOfItsWritesAndTheQueueGoesOn) {
  start();
  serve(newMessage(message(1, chat(1), 1)));
  serve(syncDone(chat(1), 1));
  // The store refuses one row, as a full disk or a damaged page would.
  auto refuse = [](SqlConnection& c) {
    c.execute(
        "CREATE TRIGGER refuse BEFORE INSERT ON messages WHEN NEW.seq = 3 BEGIN "
        "SELECT RAISE(ABORT, 'refused'); END");
  };
  await(database->batch("messages", refuse));
  test::LogCapture log;

  // One burst: the three run in one drain.
  connection().push(newMessage(message(2, chat(1), 2)));
  connection().push(newMessage(message(3, chat(1), 3)));
  connection().push(newMessage(message(4, chat(1), 4)));
  settle();

  EXPECT_EQ(stored(chat(1)), (std::vector<std::string>{messageId(1) + "@1", messageId(2) + "@2",
                                                       messageId(4) + "@4"}));
  EXPECT_EQ(test::storeLines(log), QStringList{"skipped an event (SqlError)"});
}

TEST_F(SyncStartTest, ARunOfNewMessagesThatFailsAtItsEndKeepsNoneOfItsParts) {
  start();
  serve(newMessage(message(1, chat(1), 1)));
  serve(syncDone(chat(1), 1));
  // 150 stored, and a store that refuses to delete, as a damaged page would.
  auto fill = [](SqlConnection& c) {
    for (int seq = 2; seq <= 150; ++seq) {
      syncrows::storeMessage(c, syncrows::messageToStore(message(seq, chat(1), seq), std::nullopt),
                             false, false);
    }
    c.execute(
        "CREATE TRIGGER refuse BEFORE DELETE ON messages BEGIN SELECT RAISE(ABORT, 'refused'); "
        "END");
  };
  await(database->batch("messages", fill));
  test::LogCapture log;

  // One burst of 60, stored in more than one part; the trim after them fails, so none of them
  // stays. One by one, the 50 that keep the chat within 200 are stored, the 10 past it are
  // skipped, and the queue goes on.
  for (int seq = 151; seq <= 210; ++seq) {
    connection().push(newMessage(message(seq, chat(1), seq)));
  }
  connection().push(event("chat.read.mine", Json{{"chatId", chat(1)}, {"seq", 7}}));
  settle();

  const std::vector<std::string> rows = stored(chat(1));
  ASSERT_EQ(rows.size(), 200u);
  EXPECT_EQ(rows.back(), messageId(200) + "@200");
  EXPECT_EQ(test::storeLines(log),
            QStringList(10, QStringLiteral("skipped an event (SqlError)")));
  EXPECT_EQ(cursor(chat(1))->readSeq, 7);
}

TEST_F(SyncStartTest, EveryOpenResendsWhatIsPendingAndSyncsEveryKnownChatFromItsCursor) {
  start();
  serve(newMessage(message(1, chat(1), 1)));
  serve(syncDone(chat(1), 5));
  Draft draft{.body = "hello"};
  const std::string clientId = await(sync->send(chat(1), draft));
  ASSERT_EQ(sentOf("message.send").size(), 1u);

  drop();
  reconnect();
  // The sync from the cursor opens a window; what it buffers is lost with the connection.
  ASSERT_EQ(sentOf("sync").size(), 2u);
  EXPECT_EQ(sentOf("sync")[1]["afterRev"], 5);
  serve(newMessage(message(2, chat(1), 2)));
  drop();
  clock.advance(2000);  // the window's time has passed, but it is gone
  settle();
  EXPECT_EQ(storedCount(chat(1)), 1u);

  reconnect();
  // Sent again under the same client id, and counted each time.
  ASSERT_EQ(sentOf("message.send").size(), 3u);
  EXPECT_EQ(sentOf("message.send")[2]["clientId"], clientId);
  EXPECT_EQ(await(database->outboxRow(clientId))->attempts, 3);
  EXPECT_EQ(sentOf("sync").back()["afterRev"], 5);
}

TEST_F(SyncStartTest, CloseFinishesTheRunningJobAndAppliesNothingAfterIt) {
  queueRow("k1", chat(1));
  make();
  socket->start();
  test::flushEvents();
  SharedFuture<void> closing;
  // The open job sends the queued row, and the engine is closed right then.
  connection().onSend = [this, &closing](const Json& event) {
    if (event["type"] == "message.send" && !closing.isValid()) closing = sync->close();
  };
  await(sync->start());
  settle();
  ASSERT_TRUE(closing.isValid());
  await(closing);
  EXPECT_EQ(sync->close().isFinished(), true);  // the same future
  // The job went on to its end: the attempt was counted.
  EXPECT_EQ(await(database->outboxRow("k1"))->attempts, 1);
  // Nothing that arrives afterwards is applied.
  connection().push(newMessage(message(1, chat(2), 1)));
  test::flushEvents();
  EXPECT_EQ(storedCount(chat(2)), 0u);
}

TEST_F(SyncStartTest, CloseDuringTheStartWaitsForItAndRunsNoQueuedJob) {
  queueRow("k1", chat(1));
  make();
  socket->start();
  test::flushEvents();
  SharedFuture<void> starting = sync->start();
  SharedFuture<void> closing = sync->close();
  EXPECT_FALSE(closing.isFinished());
  await(closing);
  EXPECT_TRUE(starting.isFinished());
  EXPECT_TRUE(sent.empty());  // the open queued by the start never ran
  EXPECT_EQ(sync->toString(), "ChatSync(0 chats)");
}

}  // namespace
}  // namespace mirelvoss
