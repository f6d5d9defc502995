// Chat sync and history: what a finished sync deletes, clears and moves, trimming, and paging
// older history with loadOlder and loadUntil.
#include "tests/app/core/sync/sync_fixture.h"

namespace mirelvoss {
namespace {

using namespace test;  // the fixture's builders of service events

class SyncHistoryTest : public test::SyncFixture {
 protected:
  // Opens the chat in this run (its sync request goes out and waits for an answer).
  void open(const std::string& chatId) { serve(newMessage(message(999, chatId, 999))); }

  Json historyPage(const std::string& chatId, std::int64_t beforeSeq, std::int64_t from,
                   std::int64_t to, bool more) {
    Json messages = Json::array();
    for (std::int64_t seq = from; seq <= to; ++seq) {
      Json m = message(0, chatId, seq);
      m["id"] = seededId(chatId, seq);
      messages.push_back(m);
    }
    return event("history", Json{{"chatId", chatId},
                                 {"beforeSeq", beforeSeq},
                                 {"messages", std::move(messages)},
                                 {"more", more}});
  }
};

TEST_F(SyncHistoryTest, AFullAnswerDeletesWhatItDidNotNameFromItsOldestNamedMessage) {
  struct Case {
    const char* name;
    int named;         // messages named by the answer, from seq 101 up
    std::size_t kept;  // of the 150 stored (seq 51..200) and the named ones
  };
  const Case cases[] = {
      {"fewer than 500 named: everything else goes", 20, 20},
      {"500 named: older than the oldest named stay", 500, 50 + 500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    await(openDatabase()->clearAll());
    seed(chat(1), 51, 200);
    start();
    connection().push(newMessage(message(1, chat(1), 1)));  // opens the chat; not named in the end
    for (int i = 0; i < c.named; ++i) {
      Json m = message(0, chat(1), 101 + i);
      m["id"] = seededId(chat(1), 101 + i);
      connection().push(event("message.updated", Json{{"message", m}}));
    }
    settle();
    // The window saw the first message too: count it out of the answer by a removal.
    connection().push(event("message.removed", Json{{"id", messageId(1)}}));
    serve(syncDone(chat(1), 9, true));
    // Updates of messages not stored were not added; the named stored ones stay.
    const std::size_t namedStored = static_cast<std::size_t>(std::min(c.named, 100));
    EXPECT_EQ(storedCount(chat(1)), c.named >= 500 ? 50u + namedStored : namedStored);
    stop();
  }
}

TEST_F(SyncHistoryTest, AFullAnswerNamingManyButNoneStoredDeletesNothing) {
  seed(chat(1), 1, 30);
  start();
  open(chat(1));
  // Updates of messages not stored here name them without storing them.
  for (int i = 0; i < 500; ++i)
    connection().push(test::updated(message(700 + i, chat(1), 700 + i)));
  settle();
  serve(syncDone(chat(1), 9, true));
  EXPECT_EQ(storedCount(chat(1)), 31u);  // the 30 and the one that opened the chat
}

TEST_F(SyncHistoryTest, AFullAnswerConfirmsWithdrawalsItNoLongerLists) {
  start();
  Draft draft{.body = "oops"};
  const std::string clientId = await(sync->send(chat(1), draft));
  await(sync->cancel(clientId));
  serve(event("message.ack",
              Json{{"clientId", clientId}, {"message", message(5, chat(1), 1, 1, kMe)}}));
  ASSERT_EQ(await(database->outboxRow(clientId))->messageId, messageId(5));
  serve(syncDone(chat(1), 2, true));
  // Named by the ack: still waiting for its deletion.
  EXPECT_EQ(await(database->outboxRows()).size(), 1u);
  drop();
  reconnect();
  serve(syncDone(chat(1), 3, true));
  EXPECT_TRUE(await(database->outboxRows()).empty());
  serve(newMessage(message(5, chat(1), 1, 1, kMe)));  // and it may be stored again
  EXPECT_EQ(storedCount(chat(1)), 1u);
}

TEST_F(SyncHistoryTest, TheCursorMovesWithTheAnswerAndItsMarksNeverGoDown) {
  start();
  seed(chat(1), 1, 50);
  open(chat(1));
  serve(syncDone(chat(1), 10, false, false, 0, 8));
  EXPECT_EQ(storedCount(chat(1)), 51u);
  EXPECT_EQ(*cursor(chat(1)), (CursorRow{chat(1), 10, 8, 0}));

  drop();
  reconnect();
  EXPECT_EQ(sentOf("sync").back()["afterRev"], 10);
  // A cleared chat loses everything up to the cleared seq; the marks do not fall back.
  serve(syncDone(chat(1), 12, false, false, 40, 3));
  EXPECT_EQ(*cursor(chat(1)), (CursorRow{chat(1), 12, 8, 40}));
  EXPECT_EQ(stored(chat(1)).front(), seededId(chat(1), 41) + "@41");
  serve(syncDone(chat(1), 13, false, false, 20, 9));
  EXPECT_EQ(*cursor(chat(1)), (CursorRow{chat(1), 13, 9, 40}));

  // More to come: the next request asks from the answer's revision.
  serve(syncDone(chat(1), 14, false, true));
  EXPECT_EQ(sentOf("sync").back()["afterRev"], 14);
  EXPECT_EQ(cursor(chat(1))->rev, 14);
}

TEST_F(SyncHistoryTest, AFailingAnswerLeavesTheCursorWhereItWas) {
  start();
  open(chat(1));
  serve(syncDone(chat(1), 5));
  drop();
  reconnect();
  auto refuse = [](SqlConnection& c) {
    c.execute(
        "CREATE TRIGGER refuse BEFORE UPDATE ON cursors WHEN NEW.rev = 9 BEGIN "
        "SELECT RAISE(ABORT, 'refused'); END");
  };
  await(database->batch("cursors", refuse));
  serve(newMessage(message(1, chat(1), 1000)));
  serve(syncDone(chat(1), 9, false, false, 999));
  // Neither the buffered message nor the clearing stayed.
  EXPECT_EQ(cursor(chat(1))->rev, 5);
  EXPECT_EQ(storedCount(chat(1)), 1u);
}

TEST_F(SyncHistoryTest, AnUnwatchedChatKeepsItsNewest200AndMayFetchTheRestAgain) {
  start();
  seed(chat(1), 100, 298);
  open(chat(1));
  serve(syncDone(chat(1), 1));
  EXPECT_EQ(storedCount(chat(1)), 200u);
  // The page says there is nothing older; keeping 200 makes that untrue.
  serve(historyPage(chat(1), 100, 50, 99, false));
  EXPECT_EQ(storedCount(chat(1)), 200u);
  EXPECT_EQ(stored(chat(1)).front(), seededId(chat(1), 100) + "@100");
  EXPECT_EQ(sync->history(chat(1)).toString(), "HistoryState(loading: false, more: true)");

  // A page that fits changes nothing of the kind.
  serve(historyPage(chat(1), 100, 100, 99, false));
  EXPECT_EQ(sync->history(chat(1)), (HistoryState{false, false}));
}

TEST_F(SyncHistoryTest, LoadOlderAsksForThePageBeforeTheOldestStoredMessage) {
  start();
  EXPECT_FALSE(await(sync->loadOlder(chat(1))));  // nothing stored: nothing to ask before
  EXPECT_EQ(sync->history(chat(1)), HistoryState{});
  EXPECT_TRUE(sentOf("history").empty());

  seed(chat(1), 60, 80);
  std::vector<QString> changes;
  Subscription watching = Subscription::connect(sync.get(), &ChatSync::historyChanged,
                                                [&](const QString& id) { changes.push_back(id); });
  EXPECT_TRUE(await(sync->loadOlder(chat(1))));
  EXPECT_EQ(sentOf("history").back(),
            (Json{{"type", "history"}, {"chatId", chat(1)}, {"beforeSeq", 60}}));
  EXPECT_EQ(sync->history(chat(1)), (HistoryState{true, true}));
  EXPECT_FALSE(await(sync->loadOlder(chat(1))));  // already loading
  EXPECT_EQ(sentOf("history").size(), 1u);

  // Not answered before the link broke: asked again on the next open.
  drop();
  reconnect();
  EXPECT_EQ(sentOf("history").size(), 2u);
  serve(historyPage(chat(1), 60, 10, 59, false));
  EXPECT_EQ(sync->history(chat(1)), (HistoryState{false, false}));
  EXPECT_FALSE(await(sync->loadOlder(chat(1))));  // nothing more
  EXPECT_EQ(changes.size(), 2u);
}

TEST_F(SyncHistoryTest, LoadUntilPagesBackToTheMessageOrGivesUp) {
  start();
  seed(chat(1), 100, 120);
  // A seq above the oldest stored one that is not stored: it is gone.
  EXPECT_FALSE(await(sync->loadUntil(chat(1), 110 + 50, SharedFuture<void>())));
  EXPECT_TRUE(await(sync->loadUntil(chat(1), 110, SharedFuture<void>())));
  EXPECT_TRUE(sentOf("history").empty());

  // Pages come until the message is there.
  SharedFuture<bool> finding = share(sync->loadUntil(chat(1), 70, SharedFuture<void>()));
  ASSERT_TRUE(waitFor([&] { return sentOf("history").size() == 1; }));
  EXPECT_EQ(sentOf("history")[0],
            (Json{{"type", "history"}, {"chatId", chat(1)}, {"beforeSeq", 100}, {"untilSeq", 50}}));
  serve(historyPage(chat(1), 100, 90, 99, true));
  ASSERT_TRUE(waitFor([&] { return sentOf("history").size() == 2; }));
  EXPECT_EQ(sentOf("history")[1]["beforeSeq"], 90);
  serve(historyPage(chat(1), 90, 60, 89, true));
  EXPECT_TRUE(await(finding));

  // A page that brings nothing older ends the search, as does one that says there is no more.
  SharedFuture<bool> stuck = share(sync->loadUntil(chat(1), 5, SharedFuture<void>()));
  ASSERT_TRUE(waitFor([&] { return sentOf("history").size() == 3; }));
  EXPECT_EQ(sentOf("history").back()["untilSeq"], 1);
  serve(historyPage(chat(1), 60, 1, 0, true));
  EXPECT_FALSE(await(stuck));
  SharedFuture<bool> noMore = share(sync->loadUntil(chat(1), 5, SharedFuture<void>()));
  ASSERT_TRUE(waitFor([&] { return sentOf("history").size() == 4; }));
  serve(historyPage(chat(1), 60, 50, 59, false));
  EXPECT_FALSE(await(noMore));

  // Stopped while waiting for a page.
  Completer<void> stop;
  SharedFuture<bool> stopped = share(sync->loadUntil(chat(1), 5, stop.future()));
  ASSERT_TRUE(waitFor([&] { return sentOf("history").size() == 5; }));
  EXPECT_FALSE(stopped.isFinished());
  stop.complete();
  EXPECT_FALSE(await(stopped));

  // Stopped while the store is looked at, before a page is asked for: none is.
  serve(historyPage(chat(1), 50, 40, 49, true));
  ASSERT_FALSE(sync->history(chat(1)).loading);
  Completer<void> early;
  SharedFuture<bool> stoppedEarly = share(sync->loadUntil(chat(1), 5, early.future()));
  early.complete();
  EXPECT_FALSE(await(stoppedEarly));
  test::flushEvents();
  EXPECT_EQ(sentOf("history").size(), 5u);
}

}  // namespace
}  // namespace mirelvoss
