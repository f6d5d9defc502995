// The outbox and the commands: draft rules and ids, queuing offline, the pump's order rules
// per chat, withdrawals, and the commands that change stored messages.
#include <QRegularExpression>

#include "tests/app/core/sync/sync_fixture.h"

namespace mirelvoss {
namespace {

using namespace test;  // the fixture's builders of service events

TEST(Drafts, AreCheckedInOrderAndCountUtf16Units) {
  struct Case {
    const char* name;
    std::string chatId;
    std::string body;
    std::optional<std::string> replyTo;
    std::optional<DraftProblem> problem;
  };
  const std::string ok = test::uuid(7);
  const std::string pile = "\xF0\x9F\x92\xA9";  // one character, two UTF-16 units
  const Case cases[] = {
      {"plain", ok, "hello", std::nullopt, std::nullopt},
      {"4096 units", ok, std::string(4096, 'a'), std::nullopt, std::nullopt},
      {"4097 units", ok, std::string(4097, 'a'), std::nullopt, DraftProblem::tooLong},
      {"2048 pairs", ok,
       [&] {
         std::string s;
         for (int i = 0; i < 2048; ++i) s += pile;
         return s;
       }(),
       std::nullopt, std::nullopt},
      {"2048 pairs and one", ok,
       [&] {
         std::string s = "a";
         for (int i = 0; i < 2048; ++i) s += pile;
         return s;
       }(),
       std::nullopt, DraftProblem::tooLong},
      {"next line is visible", ok, "\xC2\x85", std::nullopt, std::nullopt},
      {"spaces and new lines", ok, " \n\t \r\n ", std::nullopt, DraftProblem::empty},
      {"no-break spaces", ok, "\xC2\xA0\xE3\x80\x80", std::nullopt, DraftProblem::empty},
      {"chat not a server id", "chat-1", "hello", std::nullopt, DraftProblem::badChat},
      {"bad chat comes first", "", "", "x", DraftProblem::badChat},
      {"reply not a server id", ok, "hello", "m-1", DraftProblem::badReply},
      {"blank comes before a bad reply", ok, "", "m-1", DraftProblem::empty},
      {"upper-case reply", ok, "hello", "0B0E0000-0000-4000-A000-00000000000F", std::nullopt},
  };
  for (const Case& c : cases) {
    Draft draft{.body = c.body, .replyTo = c.replyTo};
    EXPECT_EQ(draftProblem(c.chatId, draft), c.problem) << c.name;
  }
  EXPECT_EQ(DraftRefused(DraftProblem::tooLong).toString(), "DraftRefused(DraftProblem.tooLong)");
  EXPECT_EQ(Draft{.body = "secret"}.toString(), "Draft");
}

TEST(Drafts, ServerIdsAreUuidsOfVersions1To8WithTheVariantOrNilOrMax) {
  struct Case {
    const char* text;
    bool server;
  };
  const Case cases[] = {
      {"0b0e4f6a-1c2d-4e5f-8a9b-0c1d2e3f4a5b", true},
      {"0B0E4F6A-1C2D-4E5F-BA9B-0C1D2E3F4A5B", true},
      {"0b0e4f6a-1c2d-8e5f-9a9b-0c1d2e3f4a5b", true},
      {"0b0e4f6a-1c2d-9e5f-8a9b-0c1d2e3f4a5b", false},  // version 9
      {"0b0e4f6a-1c2d-0e5f-8a9b-0c1d2e3f4a5b", false},  // version 0
      {"0b0e4f6a-1c2d-4e5f-ca9b-0c1d2e3f4a5b", false},  // not the RFC 4122 variant
      {"00000000-0000-0000-0000-000000000000", true},
      {"ffffffff-ffff-ffff-ffff-ffffffffffff", true},
      {"FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF", false},
      {"0b0e4f6a-1c2d-4e5f-8a9b-0c1d2e3f4a5b\n", false},
      {" 0b0e4f6a-1c2d-4e5f-8a9b-0c1d2e3f4a5b", false},
      {"0b0e4f6a1c2d4e5f8a9b0c1d2e3f4a5b", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isServerId(c.text), c.server) << c.text;

  const std::string id = makeClientId(1704067200000);
  static const QRegularExpression shape(QStringLiteral("^lqu5m2o0-[0-9a-f]{24}$"));
  EXPECT_TRUE(shape.match(QString::fromStdString(id)).hasMatch()) << id;
  EXPECT_FALSE(isServerId(id));
  EXPECT_NE(makeClientId(1704067200000), id);
  EXPECT_EQ(storeTime(1704067200123), "2024-01-01T00:00:00.123Z");
}

class SyncOutboxTest : public test::SyncFixture {
 protected:
  std::string send(const std::string& chatId, const std::string& body) {
    Draft draft{.body = body};
    return await(sync->send(chatId, draft));
  }
  std::vector<std::string> sentClientIds() const {
    std::vector<std::string> out;
    for (const Json& e : sentOf("message.send")) out.push_back(e["clientId"]);
    return out;
  }
  // A chat known and in step, so that its events are stored at once.
  void known(const std::string& chatId) {
    serve(newMessage(message(900 + static_cast<int>(chatId.back()), chatId, 1)));
    serve(syncDone(chatId, 1));
  }
  void ack(const std::string& clientId, Json m) {
    serve(event("message.ack", Json{{"clientId", clientId}, {"message", std::move(m)}}));
  }
  void refuse(const std::string& clientId, const std::string& chatId) {
    serve(event("message.refused", Json{{"clientId", clientId}, {"chatId", chatId}}));
  }
};

TEST_F(SyncOutboxTest, AMessageTypedOfflineIsStoredAtOnceAndGoesOutOnTheNextOpen) {
  start(false);
  Draft draft{.body = "hello", .replyTo = messageId(3)};
  const std::string clientId = await(sync->send(chat(1), draft));
  EXPECT_TRUE(sent.empty());

  const std::optional<OutboxRow> row = await(database->outboxRow(clientId));
  ASSERT_TRUE(row);
  EXPECT_EQ(row->chatId, chat(1));
  EXPECT_EQ(row->created, "2024-01-01T00:00:00.000Z");  // the store clock, in UTC
  EXPECT_EQ(row->attempts, 0);
  EXPECT_EQ(decodeJson(row->event), (Json{{"type", "message.send"},
                                          {"clientId", clientId},
                                          {"chatId", chat(1)},
                                          {"body", "hello"},
                                          {"replyTo", messageId(3)}}));
  // The chat is known: the cursor row is there for its sync.
  EXPECT_EQ(cursor(chat(1))->rev, 0);
  EXPECT_THROW(await(sync->send("not-a-chat", draft)), DraftRefused);

  reconnect();
  EXPECT_EQ(sentTypes(), (std::vector<std::string>{"message.send", "sync"}));
  EXPECT_EQ(sentOf("message.send")[0], decodeJson(row->event));
  EXPECT_EQ(await(database->outboxRow(clientId))->attempts, 1);
  // Another pump on the same connection does not send it again.
  send(chat(1), "second");
  EXPECT_EQ(sentClientIds().size(), 2u);
  EXPECT_EQ(await(database->outboxRow(clientId))->attempts, 1);
}

TEST_F(SyncOutboxTest, ThePumpSendsInOrderAndOnlyAFileOnItsWayHoldsItsChat) {
  // A file message whose upload had not opened when the last run ended: it waits for its media
  // id and holds the later rows of its chat.
  queueRow("a1-file", chat(1));
  fileRow("a1-file", chat(1));
  queueRow("a2", chat(1));
  queueRow("b1-failed", chat(2), true);
  queueRow("b2", chat(2));
  queueRow("c1-cancelled", chat(3), false, true);
  queueRow("c2", chat(3));
  writeOutbox("d1-broken", chat(4), "{\"type\":\"message.send\",\"clientId\":7}");
  queueRow("d2", chat(4));
  test::LogCapture log;
  start();

  // A failed row and a withdrawn one do not hold their chats; a cancelled row still goes out.
  EXPECT_EQ(sentClientIds(), (std::vector<std::string>{"b2", "c1-cancelled", "c2", "d2"}));
  EXPECT_EQ(test::storeLines(log),
            QStringList{"an outbox row does not parse (ClientMessageSend.clientId: expected a "
                        "string, got int)"});
  // Logged on every pump; still never sent.
  send(chat(5), "more");
  EXPECT_EQ(test::storeLines(log).size(), 2);
  EXPECT_EQ(sentClientIds().size(), 5u);
}

TEST_F(SyncOutboxTest, AnAcceptedMessageLeavesTheOutboxAndIsStoredUnderItsClientIdOnce) {
  start();
  known(chat(1));
  const std::string clientId = send(chat(1), "hello");
  std::vector<SqlTableSet> changes;
  Subscription watching =
      Subscription::connect(database.get(), &SqlDatabase::tablesChanged,
                            [&](const SqlTableSet& t) { changes.push_back(t); });
  ack(clientId, message(5, chat(1), 2, 1, kMe, "hello"));

  EXPECT_TRUE(await(database->outboxRows()).empty());
  EXPECT_EQ(await(database->messageRow(messageId(5)))->clientId, clientId);
  // The row went and the message came in one commit.
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_TRUE(changes[0].contains("outbox") && changes[0].contains("messages"));

  // The service acknowledges a re-send again: nothing changes, the key stays.
  ack(clientId, message(5, chat(1), 2, 1, kMe, "hello"));
  EXPECT_EQ(await(database->messageRow(messageId(5)))->clientId, clientId);
  // An acceptance for a row this device no longer has stores the message without one.
  ack("gone", message(6, chat(1), 3, 1, kMe));
  EXPECT_EQ(await(database->messageRow(messageId(6)))->clientId, std::nullopt);
}

TEST_F(SyncOutboxTest, ARefusedMessageFailsAndIsNeverSentAgain) {
  start();
  const std::string clientId = send(chat(1), "hello");
  refuse(clientId, chat(1));
  EXPECT_TRUE(await(database->outboxRow(clientId))->failed);
  drop();
  reconnect();
  EXPECT_EQ(sentClientIds().size(), 1u);
  // Withdrawing a failed message deletes it.
  EXPECT_TRUE(await(sync->cancel(clientId)));
  EXPECT_EQ(await(database->outboxRow(clientId)), std::nullopt);
}

TEST_F(SyncOutboxTest, WithdrawingAMessageDependsOnWhetherTheServiceMayHaveIt) {
  start(false);
  const std::string never = send(chat(1), "never sent");
  EXPECT_TRUE(await(sync->cancel(never)));
  EXPECT_EQ(await(database->outboxRow(never)), std::nullopt);
  EXPECT_FALSE(await(sync->cancel(never)));

  reconnect();
  const std::string sentOnce = send(chat(1), "sent");
  ASSERT_EQ(sentClientIds(), std::vector<std::string>{sentOnce});
  EXPECT_TRUE(await(sync->cancel(sentOnce)));
  EXPECT_TRUE(await(database->outboxRow(sentOnce))->cancelled);
  EXPECT_EQ(sentClientIds().size(), 1u);  // it went out on this connection already
  EXPECT_FALSE(await(sync->cancel(sentOnce)));

  // Its acceptance becomes a deletion for both people.
  ack(sentOnce, message(5, chat(1), 1, 1, kMe, "sent"));
  EXPECT_EQ(await(database->outboxRow(sentOnce))->messageId, messageId(5));
  EXPECT_EQ(await(database->messageRow(messageId(5))), std::nullopt);
  ASSERT_EQ(sentOf("message.delete").size(), 1u);
  EXPECT_EQ(sentOf("message.delete")[0]["scope"], "both");
  // Until the removal is confirmed the message is not stored again, and every open asks for
  // its deletion again.
  serve(newMessage(message(5, chat(1), 1, 1, kMe, "sent")));
  EXPECT_EQ(await(database->messageRow(messageId(5))), std::nullopt);
  drop();
  reconnect();
  EXPECT_EQ(sentOf("message.delete").size(), 2u);
  serve(event("message.removed", Json{{"id", messageId(5)}}));
  EXPECT_TRUE(await(database->outboxRows()).empty());

  // A withdrawn message that the service refuses is simply gone.
  const std::string refused = send(chat(1), "refused");
  EXPECT_TRUE(await(sync->cancel(refused)));
  refuse(refused, chat(1));
  EXPECT_EQ(await(database->outboxRow(refused)), std::nullopt);
}

TEST_F(SyncOutboxTest, AWithdrawalSentOnAnEarlierConnectionIsSentAgainMarked) {
  start();
  const std::string clientId = send(chat(1), "hello");
  drop();
  reconnect();
  ASSERT_EQ(sentClientIds().size(), 2u);
  drop();
  // Offline now: it was sent twice before, so the service may have it.
  EXPECT_TRUE(await(sync->cancel(clientId)));
  EXPECT_TRUE(await(database->outboxRow(clientId))->cancelled);
  reconnect();
  EXPECT_EQ(sentClientIds().size(), 3u);
}

TEST_F(SyncOutboxTest, EditsAndReactionsChangeTheStoredMessageOnlyWhenTheyWentOut) {
  start();
  known(chat(1));
  serve(newMessage(message(1, chat(1), 2, 1, kMe, "mine")));
  serve(newMessage(message(2, chat(1), 3, 1, kThem, "theirs")));
  sent.clear();

  EXPECT_TRUE(await(sync->edit(messageId(1), "mine")));  // the same text: nothing to send
  EXPECT_TRUE(sent.empty());
  EXPECT_FALSE(await(sync->edit(messageId(2), "not mine")));
  EXPECT_FALSE(await(sync->edit(messageId(9), "not stored")));
  EXPECT_TRUE(await(sync->edit(messageId(1), "changed")));
  EXPECT_EQ(sentOf("message.edit")[0],
            (Json{{"type", "message.edit"}, {"id", messageId(1)}, {"body", "changed"}}));
  EXPECT_EQ(storedJson(messageId(1))["body"], "changed");

  EXPECT_TRUE(await(sync->react(messageId(2), "👍")));
  EXPECT_EQ(storedJson(messageId(2))["reaction"], (Json{{"mine", "👍"}, {"theirs", nullptr}}));
  EXPECT_TRUE(await(sync->react(messageId(2), "❤")));
  EXPECT_EQ(storedJson(messageId(2))["reaction"]["mine"], "❤");
  EXPECT_TRUE(await(sync->react(messageId(2), "❤")));  // the same again takes it back
  EXPECT_EQ(storedJson(messageId(2))["reaction"]["mine"], nullptr);
  EXPECT_EQ(sentOf("message.react").size(), 3u);

  drop();
  EXPECT_FALSE(await(sync->edit(messageId(1), "offline")));
  EXPECT_FALSE(await(sync->react(messageId(2), "👍")));
  EXPECT_EQ(storedJson(messageId(1))["body"], "changed");
  EXPECT_EQ(storedJson(messageId(2))["reaction"]["mine"], nullptr);
}

TEST_F(SyncOutboxTest, DeletingAStoredMessageForgetsItUntilTheServiceConfirms) {
  start();
  known(chat(1));
  Json system = message(3, chat(1), 2);
  system["kind"] = "system";
  serve(newMessage(system));
  serve(newMessage(message(4, chat(1), 3)));
  sent.clear();
  auto item = [&](int n) {
    ChatMessage m;
    m.key = messageId(n);
    m.message = MessageDto::fromJson(storedJson(messageId(n)));
    return m;
  };

  EXPECT_FALSE(await(sync->deleteMessage(item(3), true)));
  EXPECT_TRUE(sent.empty());
  EXPECT_TRUE(await(sync->deleteMessage(item(3), false)));
  EXPECT_EQ(sentOf("message.delete")[0]["scope"], "me");
  EXPECT_TRUE(await(sync->deleteMessage(item(4), true)));
  EXPECT_EQ(sentOf("message.delete")[1]["scope"], "both");
  EXPECT_EQ(storedCount(chat(1)), 1u);
  serve(newMessage(message(4, chat(1), 3)));
  EXPECT_EQ(storedCount(chat(1)), 1u);
  serve(event("message.removed", Json{{"id", messageId(4)}}));
  serve(newMessage(message(4, chat(1), 3)));  // the service sends it again: now it may be
  EXPECT_EQ(storedCount(chat(1)), 2u);

  // A pending item is withdrawn instead.
  drop();
  const std::string clientId = send(chat(1), "pending");
  ChatMessage pending;
  pending.key = clientId;
  pending.pending = true;
  EXPECT_TRUE(await(sync->deleteMessage(pending, true)));
  EXPECT_EQ(await(database->outboxRow(clientId)), std::nullopt);
}

TEST_F(SyncOutboxTest, ReadMarksAndTypingGoOutOnlyWhenTheyMoveOrAreDue) {
  start();
  await(sync->markRead(chat(1), 5));
  await(sync->markRead(chat(1), 5));
  await(sync->markRead(chat(1), 3));
  EXPECT_EQ(sentOf("chat.read").size(), 1u);
  EXPECT_EQ(cursor(chat(1))->readSeq, 5);
  await(sync->markRead(chat(1), 6));
  EXPECT_EQ(cursor(chat(1))->readSeq, 6);

  // Called every 500 ms for 5 s: at 0, 2 and 4 s.
  for (int i = 0; i < 10; ++i) {
    sync->typing(chat(1));
    clock.advance(500);
  }
  EXPECT_EQ(sentOf("typing").size(), 3u);

  drop();
  await(sync->markRead(chat(1), 9));  // not sent: the next call tries again
  EXPECT_EQ(cursor(chat(1))->readSeq, 6);
  reconnect();
  await(sync->markRead(chat(1), 9));
  EXPECT_EQ(cursor(chat(1))->readSeq, 9);

  EXPECT_TRUE(sync->unclear(messageId(1)));
  EXPECT_TRUE(sync->retranslate(messageId(1)));
  EXPECT_TRUE(sync->retryTranslation(messageId(1)));
  EXPECT_EQ(sentOf("message.retry")[0], (Json{{"type", "message.retry"}, {"id", messageId(1)}}));
}

}  // namespace
}  // namespace mirelvoss
