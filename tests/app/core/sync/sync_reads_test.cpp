// The reading side of the engine: the watched thread (stored and pending items under stable
// keys), pending files, rows that do not parse, the watch count and the trim, the read-ahead
// cache, the overview and the re-read of every chat.
#include <QDir>
#include <QFile>

#include "app/gen/json_text.h"
#include "tests/app/core/sync/sync_fixture.h"

namespace mirelvoss {
namespace {

using namespace test;  // the fixture's builders of service events

// What a watch of a thread or of the overview delivered.
struct ThreadLog {
  // One entry per delivery, in order, so a test can count deliveries as well as look at the newest
  // one.
  std::vector<std::vector<ChatMessage>> lists;
  std::vector<std::exception_ptr> errors;

  // Needs at least one delivery: back() on an empty vector is undefined, so call it after a
  // settle() that must have delivered. The reference points into the log and may dangle once the
  // next delivery is pushed.
  const std::vector<ChatMessage>& last() const { return lists.back(); }
  // The items of the last list as their text forms.
  std::vector<QString> shown() const {
    std::vector<QString> out;
    // No delivery and a delivered empty list both come out as an empty result. Where the
    // difference matters, the tests look at lists.size() as well.
    if (lists.empty()) return out;
    for (const ChatMessage& item : lists.back()) out.push_back(item.toString());
    return out;
  }
};

struct OverviewLog {
  std::vector<ChatOverviews> maps;
  std::vector<std::exception_ptr> errors;
  const ChatOverviews& last() const { return maps.back(); }
};

// Builds the text that toString() is expected to give. The flags bring their own leading comma:
// item("c-failed", ", pending, failed") gives "ChatMessage(c-failed, pending, failed)".
QString item(const std::string& key, const char* flags = "") {
  return QStringLiteral("ChatMessage(%1%2)").arg(QString::fromStdString(key), flags);
}

// Hides settle, serve, drop and reconnect of the base with forms that also wait for the database's
// reads. A test here can therefore look at its logs right after serve(), without a settle() of its
// own; after direct calls on sync or the database it still has to settle.
class SyncReadsTest : public SyncFixture {
 protected:
  // The engine's work and the reads it set off: a watch's query and the overview run on the
  // database's worker, behind what was issued before a round trip through it.
  void settle() {
    // One result can set off the next read, as when a delivered event writes a row and that write
    // makes a watch query again. A single round trip would end before such a follow-up, so the
    // wait is repeated.
    for (int round = 0; round < 3; ++round) {
      SyncFixture::settle();
      await(database->select("SELECT 1"));
    }
    // The last round trip may have finished a read whose result is not yet handed to its watch;
    // this lets it arrive.
    SyncFixture::settle();
  }
  void serve(const Json& e) {
    SyncFixture::serve(e);
    settle();
  }
  void drop() {
    SyncFixture::drop();
    settle();
  }
  void reconnect() {
    SyncFixture::reconnect();
    settle();
  }
  // The callbacks hold the log by reference, so it must outlive the deliveries. Tests declare the
  // log before the subscription, which means that it is destroyed after it.
  Subscription watchThread(const std::string& chatId, ThreadLog& log) {
    return sync->watch(
        chatId, [&log](std::vector<ChatMessage> items) { log.lists.push_back(std::move(items)); },
        [&log](std::exception_ptr e) { log.errors.push_back(e); });
  }
  Subscription watchOverview(OverviewLog& log) {
    // The map is copied into the log, so each entry keeps the state of its own delivery and can be
    // compared with later ones.
    return sync->watchOverview([&log](const ChatOverviews& map) { log.maps.push_back(map); },
                               [&log](std::exception_ptr e) { log.errors.push_back(e); });
  }
  // Returns the client id, which is also the key of the item in the thread. The pending item has
  // reached the watches by the time this returns.
  std::string send(const std::string& chatId, const std::string& body) {
    Draft draft{.body = body};
    std::string clientId = await(sync->send(chatId, draft));
    settle();
    return clientId;
  }
  // A chat known and in step, so that its events are stored at once.
  void known(const std::string& chatId) { serve(syncDone(chatId, 1)); }
  // Plays the service accepting a queued message: the client id names the queued row, and m is the
  // stored message, with its own id and seq, that takes its place.
  void ack(const std::string& clientId, Json m) {
    serve(event("message.ack", Json{{"clientId", clientId}, {"message", std::move(m)}}));
  }
  // A stored row written as it is, for rows that do not parse.
  void storeRaw(const std::string& id, const std::string& chatId, std::int64_t seq,
                const std::string& json) {
    // The columns sender_id, kind and call_outcome are left unset, since the text given here need
    // not hold any message they could be taken from.
    auto insert = [=](SqlConnection& c) {
      c.execute("INSERT INTO messages (id, chat_id, seq, rev, json) VALUES (?1, ?2, ?3, 1, ?4)",
                {id, chatId, seq, json});
    };
    await(database->batch("messages", insert));
  }
  // The table named must be the one that the statement writes. Open watches follow these writes as
  // they follow the engine's own.
  void sql(const char* table, const std::string& statement, SqlParams params = {}) {
    await(database->execute(table, statement, params));
  }
};

TEST_F(SyncReadsTest, APendingMessageShowsAtOnceAndKeepsItsKeyWhenAccepted) {
  start();
  ThreadLog thread;
  Subscription watching = watchThread(chat(1), thread);
  settle();
  ASSERT_EQ(thread.lists.size(), 1u);
  // A chat with nothing stored still delivers, as an empty list. The count is asserted first
  // because last() needs an entry.
  EXPECT_TRUE(thread.last().empty());
  // The first watch of the chat in this run asks for what changed.
  ASSERT_EQ(sentOf("sync").size(), 1u);
  known(chat(1));
  serve(newMessage(message(1, chat(1), 1)));
  EXPECT_EQ(thread.shown(), std::vector<QString>{item(messageId(1))}) << "keyed by its server id";

  Draft draft{.body = "hello", .replyTo = messageId(1)};
  // Sent without the helper, whose drafts have a body but no replyTo.
  const std::string clientId = await(sync->send(chat(1), draft));
  settle();
  ASSERT_EQ(thread.shown(),
            (std::vector<QString>{item(messageId(1)), item(clientId, ", pending")}));
  // This points into the newest list of the log, so it is used up before the next event is served.
  const MessageDto& pending = thread.last()[1].message;
  // Until the service accepts it, the message has the client id for its id, and 0 for seq and rev.
  // The whole JSON is compared, so a field added to a pending message has to be added here too.
  EXPECT_EQ(pending.toJson(), (Json{{"id", clientId},
                                    {"seq", 0},
                                    {"rev", 0},
                                    {"chatId", chat(1)},
                                    {"senderId", kMe},
                                    {"kind", "text"},
                                    {"body", "hello"},
                                    {"media", nullptr},
                                    {"translationStatus", "none"},
                                    {"replyTo", messageId(1)},
                                    {"editedAt", nullptr},
                                    {"createdAt", "2024-01-01T00:00:00.000Z"},
                                    {"status", "sent"},
                                    {"reaction", Json{{"mine", nullptr}, {"theirs", nullptr}}}}));
  EXPECT_FALSE(thread.last()[1].failed);

  // Pending rows follow every stored message, in queue order, whatever their times.
  const std::string second = send(chat(1), "again");
  serve(newMessage(message(2, chat(1), 2)));
  EXPECT_EQ(thread.shown(),
            (std::vector<QString>{item(messageId(1)), item(messageId(2)),
                                  item(clientId, ", pending"), item(second, ", pending")}));

  // Accepted: the item that replaces the pending one has its key.
  ack(clientId, message(5, chat(1), 3, 1, kMe, "hello"));
  // The accepted message has seq 3 and so follows seq 2 among the stored ones, while the second
  // message is still pending and stays behind it. The place in the list is unchanged, and so is
  // the key.
  EXPECT_EQ(thread.shown(), (std::vector<QString>{item(messageId(1)), item(messageId(2)),
                                                  item(clientId), item(second, ", pending")}));
  // The message number 5 and the seq 3 differ on purpose of the check: the item now holds the
  // server's id and seq although its key is still the client id.
  EXPECT_EQ(thread.last()[2].message.id, messageId(5));
  EXPECT_EQ(thread.last()[2].message.seq, 3);
}

TEST_F(SyncReadsTest, AFailedRowStaysMarkedAndAWithdrawnOneLeavesAtOnce) {
  // All three rows are in the outbox before the engine starts, so what is shown comes from the
  // stored flags and not from events seen in this run.
  queueRow("c-failed", chat(1), /*failed=*/true);
  queueRow("c-cancelled", chat(1), /*failed=*/false, /*cancelled=*/true, messageId(9));
  queueRow("c-queued", chat(1));
  start(false);
  ThreadLog thread;
  OverviewLog overview;
  Subscription watching = watchThread(chat(1), thread);
  Subscription watchingAll = watchOverview(overview);
  settle();
  // Three rows are queued but two are shown: the cancelled one is hidden while its row waits, and
  // the failed one keeps its place in the queue order.
  EXPECT_EQ(thread.shown(), (std::vector<QString>{item("c-failed", ", pending, failed"),
                                                  item("c-queued", ", pending")}));
  EXPECT_EQ(overview.last().at(chat(1)).last->key, "c-queued");

  EXPECT_TRUE(await(sync->cancel("c-queued")));
  settle();
  EXPECT_EQ(thread.shown(), std::vector<QString>{item("c-failed", ", pending, failed")});
  // With the later row withdrawn, the chat falls back to the failed one. A failed message still
  // counts as the newest of its chat.
  EXPECT_EQ(overview.last().at(chat(1)).last->key, "c-failed");
}

TEST_F(SyncReadsTest, PendingFilesShowAsUploadingMediaOfTheirKind) {
  start(false);
  // Writes the file row that belongs to an outbox row; the two are joined by the client id. All
  // but the kind and the waveform is the same for each file, so differences in the items come from
  // those two.
  auto file = [this](const std::string& clientId, const char* kind,
                     std::optional<std::string> waveform) {
    // The width is written as null and the height is not set at all; both read back as null in the
    // media below. The waveform is wrapped once more so that an empty one is written as null.
    OutboxFilesCompanion row{.clientId = clientId,
                             .chatId = chat(1),
                             .file = clientId,
                             .kind = kind,
                             .mime = "application/octet-stream",
                             .size = 1234,
                             .name = std::optional<std::string>("take.bin"),
                             .width = std::optional<std::int64_t>(),
                             .durationMs = std::optional<std::int64_t>(4000),
                             .waveform = std::optional<std::optional<std::string>>(waveform)};
    await(database->insertInto(AppDatabase::outboxFiles, row));
  };
  // Whatever its event holds, a message without a file row is text.
  ClientMessageSend sticker{.clientId = "c-text",
                            .chatId = chat(1),
                            .body = "",
                            .sticker = ClientMessageSendSticker{.id = "s1"},
                            .effect = ClientMessageSendEffect{"confetti"}};
  writeOutbox("c-text", chat(1), ClientEvent{sticker}.toJson().dump());
  queueRow("c-voice", chat(1));
  file("c-voice", "voice", "[3,1,4]");
  queueRow("c-silent", chat(1));
  file("c-silent", "voice", std::nullopt);
  queueRow("c-gif", chat(1));
  file("c-gif", "gif", "[1]");

  ThreadLog thread;
  Subscription watching = watchThread(chat(1), thread);
  settle();
  ASSERT_EQ(thread.last().size(), 4u);
  const Json text = thread.last()[0].message.toJson();
  // The event holds a sticker and an empty body, yet the kind stays text and there is no media.
  // The effect, in contrast, is taken over from the event.
  EXPECT_EQ(text["kind"], "text");
  EXPECT_EQ(text["media"], nullptr);
  EXPECT_EQ(text["effect"], "confetti");
  EXPECT_FALSE(text.contains("ready"));

  const Json voice = thread.last()[1].message.toJson();
  EXPECT_EQ(voice["kind"], "voice");
  // Size, name, mime and duration come from the file row, and the waveform text "[3,1,4]" is
  // parsed into an array. With no media id in the row yet, the client id stands in, and the URLs
  // are null.
  EXPECT_EQ(voice["media"], (Json{{"id", "c-voice"},
                                  {"kind", "voice"},
                                  {"mime", "application/octet-stream"},
                                  {"size", 1234},
                                  {"name", "take.bin"},
                                  {"width", nullptr},
                                  {"height", nullptr},
                                  {"durationMs", 4000},
                                  {"blurhash", nullptr},
                                  {"animated", false},
                                  {"state", "uploading"},
                                  {"url", nullptr},
                                  {"thumbUrl", nullptr},
                                  {"downloadUrl", nullptr},
                                  {"urlsExpireAt", nullptr},
                                  {"waveform", Json{3, 1, 4}}}));
  // The waveform has two levels: a voice message without one carries the field with a null value,
  // whereas the gif below lacks the field altogether, even though its row holds "[1]".
  EXPECT_EQ(thread.last()[2].message.media->waveform->value, std::nullopt);
  const MessageDto& gif = thread.last()[3].message;
  EXPECT_TRUE(gif.media->animated);
  EXPECT_FALSE(gif.media->waveform.has_value()) << "only a voice message carries one";

  // Once the service opened the upload, the media has its id.
  sql("outbox_files", "UPDATE outbox_files SET media_id = 'm-77' WHERE client_id = 'c-voice'");
  settle();
  // Only the id of the media changes, from c-voice to m-77. The key stays, so whoever shows the
  // list can still match the item to the earlier one.
  EXPECT_EQ(thread.last()[1].message.media->id, "m-77");
  EXPECT_EQ(thread.last()[1].key, "c-voice");

  // A voice note sent here: its item names the copy in the pending folder.
  QTemporaryDir takes;
  const QString take = takes.filePath("take.m4a");
  QFile out(take);
  ASSERT_TRUE(out.open(QIODevice::WriteOnly));
  // Ten bytes, the size expected of the media below. The draft states no size, so it has to come
  // from the file itself.
  out.write("0123456789");
  out.close();
  VoiceDraft note{.path = take, .durationMs = 2500, .waveform = std::vector<std::int64_t>{5, 9}};
  const std::string sent = await(sync->sendVoice(chat(1), note));
  settle();
  ASSERT_EQ(thread.last().size(), 5u);
  // From here on the name hides the helper item(), which cannot be called in the rest of this
  // test.
  const ChatMessage& item = thread.last()[4];
  EXPECT_EQ(item.key, sent);
  // The copy is named by the client id alone, without the .m4a of the original, and the item
  // points to it and not to the path in the draft.
  EXPECT_EQ(item.file, QDir(pendingFolder()).filePath(QString::fromStdString(sent)));
  EXPECT_EQ(item.message.media->kind, "voice");
  EXPECT_EQ(item.message.media->size, 10);
  EXPECT_EQ(item.message.media->waveform->value, (std::vector<std::int64_t>{5, 9}));
}

TEST_F(SyncReadsTest, ARowThatDoesNotParseIsLeftOutAndLoggedOnce) {
  start();
  known(chat(1));
  serve(newMessage(message(1, chat(1), 1)));
  // Valid JSON, but without the fields of a message. Its seq of 2 makes it the newest stored row
  // of the chat for now, ahead of the good message with seq 1.
  storeRaw("bad-1", chat(1), 2, "{\"id\": \"bad-1\"}");
  writeOutbox("c-bad", chat(1), "not json");
  // Capturing begins before the watches, so that the first read of the bad rows is counted too.
  LogCapture log;
  ThreadLog thread;
  OverviewLog overview;
  Subscription watching = watchThread(chat(1), thread);
  Subscription watchingAll = watchOverview(overview);
  settle();
  EXPECT_EQ(thread.shown(), std::vector<QString>{item(messageId(1))});
  // The newest of each kind did not parse: the overview has no last item.
  EXPECT_EQ(overview.last().at(chat(1)).last, std::nullopt);
  // A chat without a last item has an empty key, while the chat itself stays in the map.
  EXPECT_EQ(overview.last().at(chat(1)).key, "");

  // Read again and again: still one line per row. The queued row does not parse: the newest
  // stored message stands for the chat.
  serve(newMessage(message(2, chat(1), 3)));
  // The new message has seq 3 and is now newer than the bad row with seq 2, so a row that parses
  // is found again.
  ASSERT_TRUE(overview.last().at(chat(1)).last);
  EXPECT_EQ(overview.last().at(chat(1)).last->key, messageId(2));
  QStringList lines = storeLines(log);
  // The thread and the overview both read this chat, and the new message makes them read it again.
  // The count of two shows that the lines depend on neither the number of watches nor the number
  // of reads.
  ASSERT_EQ(lines.size(), 2) << lines.join('\n').toStdString();
  // One for the row that reads as no message, one for the text that is not JSON.
  EXPECT_EQ(lines.removeAll("skipped a stored message that does not parse (MessageDto.seq: "
                            "expected a whole number, got Null)"),
            1);
  // Only the start is compared; the detail in the brackets is left open.
  EXPECT_TRUE(lines[0].startsWith("skipped a stored message that does not parse ("))
      << lines[0].toStdString();
  EXPECT_EQ(thread.shown(), (std::vector<QString>{item(messageId(1)), item(messageId(2))}));
}

TEST_F(SyncReadsTest, AWatchedChatIsNotTrimmedUntilItsLastWatchEnds) {
  start();
  // Ten more than the 200 that a trim leaves, so that a trim coming too early would show in the
  // counts.
  seed(chat(1), 1, 210);
  ThreadLog first;
  ThreadLog second;
  Subscription one = watchThread(chat(1), first);
  Subscription two = watchThread(chat(1), second);
  settle();
  EXPECT_EQ(first.last().size(), 210u);
  EXPECT_EQ(second.last().size(), 210u);
  // Two watches of the same chat, but a single sync request: the second joins a chat that is
  // already open.
  EXPECT_EQ(sentOf("sync").size(), 1u) << "a chat is opened once per run";

  one.cancel();
  settle();
  // The second watch still holds the chat, so ending the first one trims nothing.
  EXPECT_EQ(storedCount(chat(1)), 210u);
  serve(newMessage(message(1, chat(1), 211)));
  // A finished sync is checked as well, since it too must leave a watched chat whole: 210 seeded
  // rows and the new one make 211.
  serve(syncDone(chat(1), 2));
  EXPECT_EQ(storedCount(chat(1)), 211u) << "still watched";

  two.cancel();
  settle();
  // The end of the last watch trims the chat at once, from 211 rows to 200, without waiting for
  // another event.
  EXPECT_EQ(storedCount(chat(1)), 200u);
  // The trim deletes rows of this very chat after the cancel, yet the last list the watch received
  // still has all 211.
  EXPECT_EQ(second.lists.back().size(), 211u) << "a cancelled watch hears nothing more";
}

TEST_F(SyncReadsTest, TheReadAheadCacheHoldsThe24LatestChatsUntilTheMessageTablesChange) {
  start();
  // One chat more than the cache holds, so that warming them all pushes out exactly one.
  for (int n = 1; n <= 25; ++n) seed(chat(n), 1, 2);
  ThreadLog thread;
  Subscription watching = watchThread(chat(30), thread);
  settle();
  // False means that no read was started. A watched chat gets its lists from the watch and is not
  // put in the cache either.
  EXPECT_FALSE(await(sync->warm(chat(30)))) << "watched";
  EXPECT_EQ(sync->lastThread(chat(30)), std::nullopt);

  for (int n = 1; n <= 25; ++n) EXPECT_TRUE(await(sync->warm(chat(n)))) << n;
  EXPECT_EQ(sync->lastThread(chat(1)), std::nullopt) << "the first went out";
  // Chats 2 to 25 are the 24 that remain; chat 1 was warmed first and made room for chat 25.
  for (int n = 2; n <= 25; ++n) ASSERT_TRUE(sync->lastThread(chat(n))) << n;
  EXPECT_EQ(sync->lastThread(chat(2))->size(), 2u);
  // The cached list begins with the oldest message, the one seeded at seq 1.
  EXPECT_EQ(sync->lastThread(chat(2))->front().key, seededId(chat(2), 1));
  EXPECT_FALSE(await(sync->warm(chat(2)))) << "cached";

  // A write to any chat's messages, outbox or files empties the cache for every chat.
  send(chat(40), "hi");
  for (int n = 2; n <= 25; ++n) EXPECT_EQ(sync->lastThread(chat(n)), std::nullopt) << n;

  // A read-ahead whose read waits behind a change of the tables keeps nothing.
  Completer<void> gate;
  // Deletes rows and then stays open until the gate completes, which keeps later reads waiting. It
  // touches chat 25, while the chat warmed meanwhile is chat 3: any change of the table counts.
  auto change = [gate](SqlTransaction& tx) -> QCoro::Task<void> {
    co_await tx.execute("messages", "DELETE FROM messages WHERE chat_id = ?1", chat(25));
    co_await gate.future();
  };
  SharedFuture<void> changing = share(database->transaction(change));
  // Lets the transaction begin before the read-ahead is issued, so that the read queues behind it.
  flushEvents();
  SharedFuture<bool> warming = share(sync->warm(chat(3)));
  // A second call while the first is still reading starts nothing and returns false at once, even
  // though the cache holds no entry yet.
  EXPECT_FALSE(await(sync->warm(chat(3)))) << "already under way";
  gate.complete();
  // True says that a read was made, not that its result was kept: the lookup below still finds
  // nothing, and a fresh call is free to read again.
  EXPECT_TRUE(await(warming));
  await(changing);
  EXPECT_EQ(sync->lastThread(chat(3)), std::nullopt);
  EXPECT_TRUE(await(sync->warm(chat(3))));
  EXPECT_TRUE(sync->lastThread(chat(3)));

  // Nor does one whose read waits while the sync closes.
  Completer<void> held;
  // This transaction writes nothing. If the result is dropped here, the close is the reason and
  // not a change of the tables.
  SharedFuture<void> holding = share(database->transaction(
      [held](SqlTransaction&) -> QCoro::Task<void> { co_await held.future(); }));
  flushEvents();
  SharedFuture<bool> late = share(sync->warm(chat(4)));
  // The close has to begin while the read is still held back, so it comes before held.complete()
  // and is awaited at the end.
  SharedFuture<void> closing = sync->close();
  held.complete();
  EXPECT_TRUE(await(late));
  await(holding);
  await(closing);
  EXPECT_EQ(sync->lastThread(chat(4)), std::nullopt);
  // After the close a read-ahead is turned down with false, while lastThread can still be asked
  // and has nothing.
  EXPECT_FALSE(await(sync->warm(chat(4))));
}

TEST_F(SyncReadsTest, TheOverviewChangesWithEveryWriteThatAltersAChat) {
  start();
  known(chat(1));
  known(chat(2));
  OverviewLog overview;
  Subscription watching = watchOverview(overview);
  settle();
  // Every chat with a cursor, even without messages.
  ASSERT_EQ(overview.maps.size(), 1u);
  // The keys come in chat order, and a chat that is merely known has an entry without a last item.
  EXPECT_EQ(overview.last().keys(), (std::vector<std::string>{chat(1), chat(2)}));
  EXPECT_EQ(overview.last().at(chat(1)).last, std::nullopt);

  serve(newMessage(message(1, chat(1), 1)));
  serve(newMessage(message(2, chat(1), 2, 1, kMe, "mine")));
  Json call = message(3, chat(2), 1);
  call["kind"] = "call";
  call["call"] =
      Json{{"callId", "k1"}, {"video", false}, {"outcome", "missed"}, {"durationMs", nullptr}};
  serve(newMessage(call));
  // Refers into the newest map of the log, so it is read before the next write delivers another
  // one.
  const ChatOverview& one = overview.last().at(chat(1));
  ASSERT_TRUE(one.last);
  EXPECT_EQ(one.last->key, messageId(2));
  // The key holds the full stored JSON, so any change to the stored message changes it, even one
  // that leaves the id as it was.
  EXPECT_EQ(one.key, "m:" + messageId(2) + ":" + await(database->messageRow(messageId(2)))->json);
  // Message 2 is the newest but is mine, so it is not listed here. Each entry has the seq and the
  // kind, and for a call also its outcome, as in the check of chat 2.
  EXPECT_EQ(one.theirs, (std::vector<TheirMessage>{{1, "text", std::nullopt}}));
  EXPECT_EQ(overview.last().at(chat(2)).theirs,
            (std::vector<TheirMessage>{{1, "call", std::string("missed")}}));

  // A pending row is the chat's newest, even when a stored message is newer.
  const std::string clientId = send(chat(2), "hello");
  // Its seq of 9 is the highest of the chat, and still the pending row stays in front.
  serve(newMessage(message(4, chat(2), 9)));
  const ChatOverview& two = overview.last().at(chat(2));
  ASSERT_TRUE(two.last);
  EXPECT_EQ(two.last->key, clientId);
  EXPECT_TRUE(two.last->pending);
  const std::optional<OutboxRow> row = await(database->outboxRow(clientId));
  // For a queued row the key is made of the client id, the failed flag and the event text; the
  // part after the last colon is empty for this row.
  EXPECT_EQ(two.key, "o:" + clientId + ":false:" + row->event + ":");

  // Only the failed flag changes: the key changes, the map is given again.
  std::size_t given = overview.maps.size();
  // The refusal leaves the event text alone. The flag in the key is what tells the new overview
  // from the old, and exactly one more map is delivered.
  serve(event("message.refused", Json{{"clientId", clientId}, {"chatId", chat(2)}}));
  ASSERT_EQ(overview.maps.size(), given + 1);
  EXPECT_EQ(overview.last().at(chat(2)).key, "o:" + clientId + ":true:" + row->event + ":");
  EXPECT_TRUE(overview.last().at(chat(2)).last->failed);

  // The read position moves: given again. A write that changes no overview: not given.
  given = overview.maps.size();
  await(sync->markRead(chat(1), 1));
  settle();
  ASSERT_EQ(overview.maps.size(), given + 1);
  EXPECT_EQ(overview.last().at(chat(1)).readSeq, 1);
  // The rev of a cursor is no part of an overview. The write touches a table the overview reads,
  // but the result is equal and so is not delivered.
  sql("cursors", "UPDATE cursors SET rev = 42");
  settle();
  EXPECT_EQ(overview.maps.size(), given + 1);

  // Withdrawn: the stored message is the newest again.
  EXPECT_TRUE(await(sync->cancel(clientId)));
  settle();
  // Message 4 with seq 9 takes over, not the call with seq 1.
  EXPECT_EQ(overview.last().at(chat(2)).last->key, messageId(4));
}

TEST_F(SyncReadsTest, EveryWriteOfAMessageKeepsItsColumnsInStepWithItsJson) {
  start();
  known(chat(1));
  auto call = [](int n, const std::string& chatId, std::int64_t seq, std::int64_t rev,
                 const char* outcome) {
    Json m = message(n, chatId, seq, rev);
    m["kind"] = "call";
    m["call"] = Json{{"callId", "k" + std::to_string(n)},
                     {"video", false},
                     {"outcome", outcome},
                     {"durationMs", nullptr}};
    return m;
  };
  // Set by the step that sends and acknowledges. It is declared out here because the steps capture
  // by reference.
  std::string clientId;
  // The steps run in order on one store and build on each other: rows is the total after the step,
  // not what it added. An update, an edit and a receipt leave the total as it was; the removal
  // takes it from 5 to 4.
  struct Step {
    const char* name;
    std::function<void()> write;
    std::size_t rows;  // stored after it
  };
  const Step steps[] = {
      {"a new message", [&] { serve(newMessage(message(1, chat(1), 1))); }, 1},
      {"a call under way", [&] { serve(newMessage(call(2, chat(1), 2, 1, "ringing"))); }, 2},
      {"its update with the outcome", [&] { serve(updated(call(2, chat(1), 2, 2, "missed"))); }, 2},
      {"a sync answer",
       [&] {
         // The watch opens chat 2, which sets its sync going; the message and syncDone then arrive
         // as that sync's answer. The log and the subscription end with the step.
         ThreadLog thread;
         Subscription watching = watchThread(chat(2), thread);
         settle();
         serve(newMessage(message(3, chat(2), 1, 1, kMe)));
         serve(syncDone(chat(2), 5));
       },
       3},
      {"a history page",
       [&] {
         serve(
             event("history", Json{{"chatId", chat(3)},
                                   {"beforeSeq", 10},
                                   {"messages", Json::array({call(4, chat(3), 5, 1, "completed")})},
                                   {"more", false}}));
       },
       4},
      {"the outbox's message accepted",
       [&] {
         // A queued message is not in the messages table, so the total rises to 5 with the
         // acknowledgement and not with the send.
         clientId = send(chat(1), "mine");
         ack(clientId, message(5, chat(1), 3, 1, kMe, "mine"));
       },
       5},
      {"an edit", [&] { EXPECT_TRUE(await(sync->edit(messageId(5), "edited"))); }, 5},
      {"a receipt",
       [&] {
         serve(
             event("receipt", Json{{"chatId", chat(1)}, {"id", messageId(5)}, {"status", "read"}}));
       },
       5},
      {"a removal",
       [&] {
         serve(event("message.removed", Json{{"id", messageId(1)}}));
       },
       4},
  };
  // All rows are checked after each step, not just the one written, so a write that disturbs the
  // columns of another message is noticed too.
  for (const Step& step : steps) {
    step.write();
    settle();
    const SqlRows rows =
        await(database->select("SELECT id, json, sender_id, kind, call_outcome FROM messages"));
    EXPECT_EQ(rows.size(), step.rows) << step.name;
    for (const SqlRow& row : rows) {
      // Read as optional because a column may be null, as the outcome is for a message that is not
      // a call. The expected values are derived from the JSON of the same row.
      const syncrows::MessageColumns columns{row.get<std::optional<std::string>>(2),
                                             row.get<std::optional<std::string>>(3),
                                             row.get<std::optional<std::string>>(4)};
      EXPECT_EQ(columns, syncrows::messageColumns(decodeJson(row.text(1))))
          << step.name << ": " << row.text(0);
    }
  }
  // The loop proves that the columns match the JSON; this proves that the update really arrived,
  // since the call was first stored as ringing.
  EXPECT_EQ(
      await(database->selectOne("SELECT call_outcome FROM messages WHERE id = ?1", messageId(2)))
          ->text(0),
      "missed");
  EXPECT_EQ(storedJson(messageId(5))["body"], "edited");
  // The receipt came after the edit and must change the status without bringing back the old body.
  EXPECT_EQ(storedJson(messageId(5))["status"], "read");
}

TEST_F(SyncReadsTest, TheirMessagesStartAtTheLowerReadPositionAndOnlyTouchedChatsAreReadAgain) {
  start();
  known(chat(1));
  known(chat(2));
  // Six messages of theirs at seq 1 to 6, followed by one of mine at 7. With the read position at
  // 4, theirs are 5 and 6; the 7 is left out for its sender.
  for (int seq = 1; seq <= 6; ++seq) serve(newMessage(message(seq, chat(1), seq)));
  serve(newMessage(message(7, chat(1), 7, 1, kMe, "mine")));
  serve(newMessage(message(8, chat(2), 1)));
  await(sync->markRead(chat(1), 4));
  settle();
  OverviewLog overview;
  Subscription watching = watchOverview(overview);
  settle();
  auto theirs = [&](const std::string& chatId) {
    std::vector<std::int64_t> seqs;
    for (const TheirMessage& m : overview.last().at(chatId).theirs) seqs.push_back(m.seq);
    return seqs;
  };
  // Not in the list: from the store's read position.
  EXPECT_EQ(theirs(chat(1)), (std::vector<std::int64_t>{5, 6}));
  EXPECT_EQ(theirs(chat(2)), (std::vector<std::int64_t>{1}));

  // The list has read less: what lies between counts there, so it is given.
  auto list = [&](const Json& readSeq) {
    // Takes the position as JSON so that a whole number and a floating one can both be written
    // into the stored text.
    const Json summary{{"id", chat(1)}, {"readSeq", readSeq}};
    sql("chats", "INSERT OR REPLACE INTO chats (id, position, json) VALUES (?1, 0, ?2)",
        sqlParams(chat(1), summary.dump()));
    settle();
  };
  // The lower of the two positions counts: min(4, 2) is 2, so the entries start at 3. With the
  // list at 6 below, min(4, 6) is 4 and they start at 5 again.
  list(2);
  EXPECT_EQ(theirs(chat(1)), (std::vector<std::int64_t>{3, 4, 5, 6}));
  list(6);
  EXPECT_EQ(theirs(chat(1)), (std::vector<std::int64_t>{5, 6}));
  // As the service may write it: 2.0 is 2.
  list(2.0);
  EXPECT_EQ(theirs(chat(1)), (std::vector<std::int64_t>{3, 4, 5, 6}));
  // Puts the list ahead of the store again before the deliveries are counted.
  list(6);

  // Writes that bypass the engine are followed too, chat by chat: the newest goes, and a
  // chat whose every row goes leaves the map.
  const std::size_t given = overview.maps.size();
  sql("messages", "DELETE FROM messages WHERE id = ?1", sqlParams(messageId(7)));
  settle();
  ASSERT_EQ(overview.maps.size(), given + 1);
  EXPECT_EQ(overview.last().at(chat(1)).last->key, messageId(6));
  sql("messages", "DELETE FROM messages WHERE chat_id = ?1", sqlParams(chat(2)));
  // Both deletes are needed: a cursor alone keeps a chat in the map, and this chat has no row in
  // the chats table.
  sql("cursors", "DELETE FROM cursors WHERE chat_id = ?1", sqlParams(chat(2)));
  settle();
  EXPECT_EQ(overview.last().keys(), std::vector<std::string>{chat(1)});
}

// The overview is kept chat by chat as the store changes; after every kind of write it equals
// the overview read afresh.
TEST_F(SyncReadsTest, TheOverviewKeptChatByChatEqualsOneReadAfresh) {
  start();
  known(chat(1));
  known(chat(2));
  OverviewLog kept;
  Subscription watching = watchOverview(kept);
  settle();
  auto listed = [this](int n, std::int64_t readSeq) {
    const Json summary{{"id", chat(n)}, {"readSeq", readSeq}};
    sql("chats", "INSERT OR REPLACE INTO chats (id, position, json) VALUES (?1, ?2, ?3)",
        sqlParams(chat(n), std::int64_t(n), summary.dump()));
  };
  std::string queued;
  // Order matters, as each step works on what the earlier ones left. For chat 1, reading up to 3
  // leaves seq 4 as theirs; the list at 1 widens that to 2, 3 and 4; the list at 4 narrows it to 4
  // again. The withdrawn step needs the client id that the queued step stored.
  const std::pair<const char*, std::function<void()>> steps[] = {
      {"messages of both sides",
       [&] {
         for (int seq = 1; seq <= 4; ++seq) serve(newMessage(message(seq, chat(1), seq)));
         serve(newMessage(message(5, chat(1), 5, 1, kMe, "mine")));
         serve(newMessage(message(6, chat(2), 1)));
       }},
      {"read here", [&] { await(sync->markRead(chat(1), 3)); }},
      {"the list reads less", [&] { listed(1, 1); }},
      {"the list reads more", [&] { listed(1, 4); }},
      {"a chat only the list has", [&] { listed(3, 0); }},
      {"the list drops a chat",
       [&] { sql("chats", "DELETE FROM chats WHERE id = ?1", sqlParams(chat(1))); }},
      {"queued", [&] { queued = send(chat(2), "hello"); }},
      {"withdrawn", [&] { await(sync->cancel(queued)); }},
      {"the newest goes",
       [&] { sql("messages", "DELETE FROM messages WHERE id = ?1", sqlParams(messageId(5))); }},
      {"a chat goes",
       [&] {
         sql("messages", "DELETE FROM messages WHERE chat_id = ?1", sqlParams(chat(2)));
         sql("cursors", "DELETE FROM cursors WHERE chat_id = ?1", sqlParams(chat(2)));
       }},
  };
  for (const auto& [name, step] : steps) {
    step();
    settle();
    // A new log and a new watch for each step, while the kept watch runs through the whole test
    // and has followed every change.
    OverviewLog fresh;
    Subscription reading = watchOverview(fresh);
    settle();
    ASSERT_FALSE(fresh.maps.empty()) << name;
    EXPECT_TRUE(sameOverviews(kept.last(), fresh.last())) << name;
    EXPECT_EQ(kept.last().size(), fresh.last().size()) << name;
  }
}

// Many chats are read in several parts, the loop decoding one while the worker reads the
// next. The first map holds every chat, and writes that land between two parts end in the
// overview a fresh read gives.
TEST_F(SyncReadsTest, AnOverviewOfManyChatsIsWholeAndFollowsWritesBetweenItsParts) {
  start();
  // Large enough that the chats do not fit in one part of the read.
  constexpr int kChats = 130;
  auto fill = [](SqlConnection& c) {
    for (int n = 1; n <= kChats; ++n) {
      // Stored directly in a single batch instead of served one by one. Chat n gets message n at
      // seq 1, which lets the loop below check that no chat received another's message.
      syncrows::storeMessage(c, syncrows::messageToStore(message(n, chat(n), 1), std::nullopt),
                             false, false);
      c.execute("INSERT INTO cursors (chat_id, rev, read_seq) VALUES (?1, 1, 0)", {chat(n)});
    }
  };
  await(database->batch(SqlTables("messages", "cursors"), fill));
  settle();
  OverviewLog kept;
  Subscription watching = watchOverview(kept);
  // Issued while the first part is being read: they run before the further parts.
  sql("messages", "DELETE FROM messages WHERE chat_id = ?1", sqlParams(chat(1)));
  sql("cursors", "UPDATE cursors SET read_seq = 1 WHERE chat_id = ?1", sqlParams(chat(kChats)));
  settle();
  ASSERT_FALSE(kept.maps.empty());
  // Nothing is delivered while parts are outstanding: the very first map already has all 130
  // chats.
  EXPECT_EQ(kept.maps.front().size(), std::size_t(kChats));
  EXPECT_EQ(kept.last().size(), std::size_t(kChats));
  // Chat 1 lost its only message but kept its cursor, so it stays in the map without a last item
  // and the size remains 130.
  EXPECT_FALSE(kept.last().at(chat(1)).last.has_value());
  EXPECT_EQ(kept.last().at(chat(kChats)).readSeq, 1);
  for (int n = 2; n <= kChats; ++n) {
    ASSERT_TRUE(kept.last().at(chat(n)).last) << n;
    EXPECT_EQ(kept.last().at(chat(n)).last->key, messageId(n)) << n;
  }
  OverviewLog fresh;
  Subscription reading = watchOverview(fresh);
  settle();
  ASSERT_EQ(fresh.maps.size(), 1u);
  EXPECT_TRUE(sameOverviews(kept.last(), fresh.last()));
}

TEST_F(SyncReadsTest, OverviewEqualityIgnoresTheOrderOfChatsButNotTheirMessages) {
  // Equality goes by the read position, their messages and the key. The last item is left out,
  // which is sound as long as the key changes whenever the last item does.
  ChatOverview a{.readSeq = 1, .theirs = {{1, "text", std::nullopt}}, .key = "m:x"};
  ChatOverview b = a;
  b.last = ChatMessage{.key = "other"};  // key stands for last
  EXPECT_EQ(a, b);
  // Equal values must have equal hashes, so the hash has to leave out the last item as well.
  EXPECT_EQ(std::hash<ChatOverview>()(a), std::hash<ChatOverview>()(b));
  ChatOverviews one{{"c1", a}, {"c2", ChatOverview{}}};
  ChatOverviews swapped{{"c2", ChatOverview{}}, {"c1", b}};
  EXPECT_TRUE(sameOverviews(one, swapped));
  struct Case {
    const char* name;
    std::function<void(ChatOverviews&)> change;
  };
  // Turns a change of one overview into a change of a map: it takes a copy of the entry c1,
  // changes that, and puts it back under the same key.
  auto first = [](std::function<void(ChatOverview&)> change) {
    return [change](ChatOverviews& m) {
      ChatOverview overview = m.at("c1");
      change(overview);
      m.put("c1", overview);
    };
  };
  const Case cases[] = {
      {"read position", first([](ChatOverview& o) { o.readSeq = 2; })},
      {"key", first([](ChatOverview& o) { o.key = "m:y"; })},
      {"a message of theirs", first([](ChatOverview& o) { o.theirs[0].kind = "photo"; })},
      {"another chat", [](ChatOverviews& m) { m.erase("c2"), m.put("c3", ChatOverview{}); }},
      {"one more chat", [](ChatOverviews& m) { m.put("c3", ChatOverview{}); }},
  };
  // A copy changed leaves the map it was copied from as it was.
  for (const Case& c : cases) {
    // Each case starts again from the unchanged map, so that one difference at a time is tested.
    // The replaced chat keeps the size at 2, which shows that comparing sizes would not be enough.
    ChatOverviews changed = one;
    c.change(changed);
    EXPECT_FALSE(sameOverviews(one, changed)) << c.name;
    EXPECT_EQ(one.at("c1"), a) << c.name;
    EXPECT_EQ(one.keys(), (std::vector<std::string>{"c1", "c2"})) << c.name;
  }
}

TEST_F(SyncReadsTest, ARereadAsksEveryKnownChatFromTheStartOrAfterItsRunningSync) {
  start();
  known(chat(1));
  ThreadLog thread;
  Subscription watching = watchThread(chat(2), thread);  // its sync is under way
  settle();
  // Forgets the requests made so far, so that the counts below are those of the re-read alone.
  sent.clear();
  sync->reread();
  settle();
  // The cursor is put back to 0 in the store and not just in the request, so a re-read that is cut
  // short is not forgotten.
  EXPECT_EQ(cursor(chat(1))->rev, 0);
  // One request and not two: chat 2 still has a sync running and is asked again once that ends.
  ASSERT_EQ(sentOf("sync").size(), 1u);
  EXPECT_EQ(sentOf("sync")[0], (Json{{"type", "sync"}, {"chatId", chat(1)}, {"afterRev", 0}}));

  // The running sync ends: asked again from 0, and the cursor stays there.
  serve(syncDone(chat(2), 7));
  ASSERT_EQ(sentOf("sync").size(), 2u);
  EXPECT_EQ(sentOf("sync")[1], (Json{{"type", "sync"}, {"chatId", chat(2)}, {"afterRev", 0}}));
  // The answer carried rev 7, but it belongs to the sync begun before the re-read. Taking it over
  // would skip what the second request is meant to fetch.
  EXPECT_EQ(cursor(chat(2))->rev, 0);

  // Offline: nothing is asked; the next open asks from 0.
  serve(syncDone(chat(2), 7));
  drop();
  sync->reread();
  settle();
  EXPECT_EQ(cursor(chat(2))->rev, 0);
  sent.clear();
  reconnect();
  for (const Json& request : sentOf("sync")) EXPECT_EQ(request["afterRev"], 0) << request.dump();
}

TEST_F(SyncReadsTest, AFailedStartReachesEveryReadThatWaitsForIt) {
  auto db = openDatabase();
  // The database is opened first, which creates its tables, and one is removed before the engine
  // is made. The start then fails with a real SqlError.
  auto drop = [](SqlConnection& c) { c.execute("DROP TABLE meta"); };
  await(db->batch("meta", drop));
  make();
  socket->start();
  LogCapture log;
  sync->start();
  ThreadLog thread;
  OverviewLog overview;
  Subscription watching = watchThread(chat(1), thread);
  Subscription watchingAll = watchOverview(overview);
  settle();
  EXPECT_TRUE(thread.lists.empty());
  // The failure reaches the error callback once, and no empty list is delivered that could pass
  // for a chat without messages.
  ASSERT_EQ(thread.errors.size(), 1u);
  EXPECT_THROW(std::rethrow_exception(thread.errors[0]), SqlError);
  EXPECT_TRUE(overview.maps.empty());
  ASSERT_EQ(overview.errors.size(), 1u);
  // The read-ahead was attempted, so the answer is true; its failure is logged and does not reach
  // the caller as an exception.
  EXPECT_TRUE(await(sync->warm(chat(2))));
  // The list is exact: the failed overview went to its error callback and adds no line here. Each
  // line names the type of the error.
  EXPECT_EQ(storeLines(log), (QStringList{"could not open a chat (SqlError)",
                                          "could not read a chat ahead (SqlError)"}));
}

}  // namespace
}  // namespace mirelvoss
