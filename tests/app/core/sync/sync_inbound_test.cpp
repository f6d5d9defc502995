// Received events: new messages and their answer windows, updates that only move forward,
// removals, receipts and their ticks, the user's own read position, delivered notes.
#include "tests/app/core/sync/sync_fixture.h"

namespace mirelvoss {
namespace {

using namespace test;  // the fixture's builders of service events

class SyncInboundTest : public test::SyncFixture {
 protected:
  void known(const std::string& chatId, std::int64_t rev = 1) {
    serve(newMessage(message(900, chatId, 1)));
    serve(syncDone(chatId, rev));
    sent.clear();
  }
  std::vector<std::string> deliveredIds() const {
    std::vector<std::string> out;
    for (const Json& e : sentOf("message.delivered")) out.push_back(e["id"]);
    return out;
  }
};

TEST_F(SyncInboundTest, ANewMessageOfAnUnknownChatWaitsForItsSyncOr1500Ms) {
  for (bool answered : {true, false}) {
    SCOPED_TRACE(answered ? "sync.done" : "1500 ms");
    const std::string chatId = chat(answered ? 1 : 2);
    start();
    serve(newMessage(message(1, chatId, 1)));
    EXPECT_EQ(cursor(chatId)->rev, 0);
    ASSERT_EQ(sentOf("sync").size(), 1u);
    EXPECT_EQ(sentOf("sync")[0], (Json{{"type", "sync"}, {"chatId", chatId}, {"afterRev", 0}}));
    clock.advance(1499);
    settle();
    EXPECT_EQ(storedCount(chatId), 0u);
    if (answered) {
      serve(syncDone(chatId, 4));
      EXPECT_EQ(cursor(chatId)->rev, 4);
    } else {
      clock.advance(1);
      settle();
      EXPECT_EQ(cursor(chatId)->rev, 0);  // released, not in step
    }
    EXPECT_EQ(storedCount(chatId), 1u);
    // From now on its events are stored at once.
    serve(newMessage(message(2, chatId, 2)));
    EXPECT_EQ(storedCount(chatId), 2u);
    stop();
  }
}

TEST_F(SyncInboundTest, AWindowAppliesItsChangesInArrivalOrder) {
  start();
  serve(newMessage(message(1, chat(1), 1)));
  serve(updated(message(1, chat(1), 1, 2, kThem, "edited")));
  serve(updated(message(2, chat(1), 2, 2)));  // never stored: not added
  serve(newMessage(message(3, chat(1), 3)));
  serve(event("message.removed", Json{{"id", messageId(3)}}));
  serve(syncDone(chat(1), 2));
  EXPECT_EQ(stored(chat(1)), std::vector<std::string>{messageId(1) + "@1"});
  EXPECT_EQ(storedJson(messageId(1))["body"], "edited");
}

TEST_F(SyncInboundTest, AStoredMessageOnlyMovesForwardAndIsNotRewrittenUnchanged) {
  start();
  known(chat(1));
  serve(newMessage(message(1, chat(1), 2, 5, kThem, "five")));
  int messageWrites = 0;
  Subscription counting =
      database->onTablesChanged("messages", [&](const SqlTableSet&) { ++messageWrites; });

  serve(updated(message(1, chat(1), 2, 4, kThem, "four")));
  EXPECT_EQ(storedJson(messageId(1))["body"], "five");
  serve(updated(message(1, chat(1), 2, 5, kThem, "five")));
  EXPECT_EQ(messageWrites, 0);
  serve(updated(message(1, chat(1), 2, 5, kThem, "five again")));  // the same revision goes on
  EXPECT_EQ(storedJson(messageId(1))["body"], "five again");
  serve(updated(message(2, chat(1), 3, 9)));
  EXPECT_EQ(await(database->messageRow(messageId(2))), std::nullopt);
  EXPECT_EQ(await(database->messageRow(messageId(1)))->rev, 5);
}

TEST_F(SyncInboundTest, StoredMessagesAreCacheSafeCopiesOfWhatTheServiceSent) {
  start();
  known(chat(1));
  Json withMedia = message(1, chat(1), 2);
  withMedia["kind"] = "photo";
  withMedia["media"] = Json{{"id", "media-1"},
                            {"kind", "photo"},
                            {"mime", "image/jpeg"},
                            {"size", 10},
                            {"name", nullptr},
                            {"width", 1},
                            {"height", 1},
                            {"durationMs", nullptr},
                            {"blurhash", nullptr},
                            {"animated", false},
                            {"state", "ready"},
                            {"url", "https://m/1?sig"},
                            {"thumbUrl", "https://m/t?sig"},
                            {"downloadUrl", nullptr},
                            {"urlsExpireAt", "2030-01-01T00:00:00Z"}};
  withMedia["extra"] = "kept";
  serve(newMessage(withMedia));
  const Json stored = storedJson(messageId(1));
  EXPECT_EQ(stored["extra"], "kept");
  EXPECT_NE(stored["media"]["url"], "https://m/1?sig");  // signed addresses are not kept
  EXPECT_EQ(stored["media"]["id"], "media-1");
}

// The text of a frame's message is stored as it came only when it is spelled as the store
// writes it; one spelled otherwise (white space, escapes, a repeated key) is written out again,
// so that every copy of a message is stored alike and compares equal when it comes again.
TEST_F(SyncInboundTest, StoredMessagesAreSpelledAlikeWhateverTheFrameSpelling) {
  start();
  known(chat(1));
  const std::string body = "caf\u00e9 / \"x\"\n";
  const Json asEncoded = message(1, chat(1), 2, 1, kThem, body);
  serve(newMessage(asEncoded));
  Json spelledOtherwise = message(2, chat(1), 3, 1, kThem, body);
  std::string frame = newMessage(spelledOtherwise).dump(1);
  for (auto [from, to] : {std::pair{"caf\u00e9", "caf\\u00e9"},
                          {" / ", " \\/ "},
                          {"\"rev\": 1", "\"rev\": 0,\n\"rev\": 1"}}) {
    const std::size_t at = frame.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    frame.replace(at, std::string_view(from).size(), to);
  }
  serveText(frame);

  for (const Json& sent : {asEncoded, spelledOtherwise}) {
    const std::optional<MessageRow> row =
        await(database->messageRow(sent["id"].get<std::string>()));
    ASSERT_TRUE(row);
    EXPECT_EQ(row->json, encodeJson(sent));
  }
}

// A whole number may come written as a real (3.0): the store reads it as the frame's reader
// does, so the message takes its place in the thread and a later revision replaces it.
TEST_F(SyncInboundTest, WholeNumbersWrittenAsRealsKeepTheirPlaceAndRevision) {
  start();
  known(chat(1));
  serve(newMessage(message(1, chat(1), 2)));
  Json real = message(2, chat(1), 3);
  real["seq"] = 3.0;
  real["rev"] = 1.0;
  serve(newMessage(real));
  real["rev"] = 2.0;
  real["body"] = "edited";
  serve(newMessage(real));
  // After the chat's first message (seq 1) and the one of seq 2.
  const std::vector<MessageRow> rows = await(database->messageRows(chat(1)));
  ASSERT_EQ(rows.size(), 3U);
  EXPECT_EQ(rows[2].id, real["id"].get<std::string>());
  EXPECT_EQ(rows[2].seq, 3);
  EXPECT_EQ(rows[2].rev, 2);
  EXPECT_EQ(rows[2].json, encodeJson(real));
}

TEST_F(SyncInboundTest, ReceiptsRaiseTheTicksOfTheUsersOwnMessagesAndNeverLowerThem) {
  start();
  known(chat(1));
  auto mine = [&](int n, std::int64_t seq, const char* status) {
    Json m = message(n, chat(1), seq, 1, kMe);
    m["status"] = status;
    serve(newMessage(m));
  };
  mine(1, 8, "sent");
  mine(2, 9, "delivered");
  mine(3, 10, "sent");
  mine(4, 11, "sent");
  mine(5, 7, "seen-by-magic");                // unknown: never changed
  serve(newMessage(message(6, chat(1), 6)));  // theirs: never changed
  auto status = [&](int n) { return storedJson(messageId(n))["status"].get<std::string>(); };

  serve(event("receipt", Json{{"chatId", chat(1)}, {"id", messageId(3)}, {"status", "read"}}));
  EXPECT_EQ(status(1), "read");
  EXPECT_EQ(status(2), "read");
  EXPECT_EQ(status(3), "read");
  EXPECT_EQ(status(4), "sent");
  EXPECT_EQ(status(5), "seen-by-magic");
  EXPECT_EQ(status(6), "sent");

  serve(event("receipt", Json{{"chatId", chat(1)}, {"id", messageId(4)}, {"status", "delivered"}}));
  EXPECT_EQ(status(3), "read");
  EXPECT_EQ(status(4), "delivered");
  // A receipt for a message not stored here changes nothing.
  serve(event("receipt", Json{{"chatId", chat(1)}, {"id", messageId(99)}, {"status", "read"}}));
  EXPECT_EQ(status(4), "delivered");

  // The marks of a finished sync do the same.
  serve(syncDone(chat(1), 3, false, false, 0, 0, 0, 11));
  EXPECT_EQ(status(4), "read");
}

TEST_F(SyncInboundTest, TheUsersReadPositionFromAnotherDeviceOnlyRises) {
  start();
  known(chat(1));
  serve(event("chat.read.mine", Json{{"chatId", chat(1)}, {"seq", 7}}));
  serve(event("chat.read.mine", Json{{"chatId", chat(1)}, {"seq", 3}}));
  EXPECT_EQ(cursor(chat(1))->readSeq, 7);
  serve(event("chat.read.mine", Json{{"chatId", chat(9)}, {"seq", 3}}));
  EXPECT_EQ(cursor(chat(9)), std::nullopt);
}

TEST_F(SyncInboundTest, DeliveredNotesReportTheNewestMessageOncePerChatAfterItsSync) {
  start();
  // While the sync is outstanding nothing is reported; its end reports the newest only.
  connection().push(newMessage(message(1, chat(1), 1)));
  connection().push(newMessage(message(2, chat(1), 3)));
  connection().push(newMessage(message(3, chat(1), 2)));
  connection().push(newMessage(message(4, chat(1), 4, 1, kMe)));
  settle();
  EXPECT_TRUE(deliveredIds().empty());
  serve(syncDone(chat(1), 4));
  EXPECT_EQ(deliveredIds(), std::vector<std::string>{messageId(2)});

  // A release of the window reports too, once, with the higher seq.
  serve(newMessage(message(5, chat(2), 1)));
  serve(newMessage(message(6, chat(2), 2)));
  clock.advance(1500);
  settle();
  EXPECT_EQ(deliveredIds().size(), 1u);  // the sync has not finished
  serve(syncDone(chat(2), 2));
  EXPECT_EQ(deliveredIds(), (std::vector<std::string>{messageId(2), messageId(6)}));

  // A note that could not go out waits: the link broke right after the message came.
  connection().push(newMessage(message(7, chat(1), 5)));
  connection().drop();
  settle();
  EXPECT_EQ(deliveredIds().size(), 2u);
  reconnect();
  EXPECT_EQ(deliveredIds().size(), 2u);  // its chat is syncing again
  serve(syncDone(chat(1), 5));
  serve(syncDone(chat(2), 2));
  EXPECT_EQ(deliveredIds().back(), messageId(7));
  // History pages are never reported.
  const std::size_t before = deliveredIds().size();
  serve(event("history", Json{{"chatId", chat(1)},
                              {"beforeSeq", 1},
                              {"messages", Json::array({message(8, chat(1), 0)})},
                              {"more", false}}));
  EXPECT_EQ(deliveredIds().size(), before);
}

// A burst stored together reports the newest message it added: one that was stored before
// does not count, and a message that came twice counts with its last sequence number.
TEST_F(SyncInboundTest, ABurstReportsTheNewestMessageItAdded) {
  start();
  known(chat(1));
  serve(newMessage(message(1, chat(1), 10)));
  sent.clear();
  for (const Json& frame : {newMessage(message(2, chat(1), 7)), newMessage(message(3, chat(1), 8)),
                            newMessage(message(1, chat(1), 10)), newMessage(message(2, chat(1), 9)),
                            newMessage(message(4, chat(1), 11, 1, kMe))}) {
    connection().push(frame);
  }
  settle();
  EXPECT_EQ(deliveredIds(), std::vector<std::string>{messageId(2)});
}

}  // namespace
}  // namespace mirelvoss
