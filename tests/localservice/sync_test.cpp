// Sync by revision cursor, older history, quotes, back-translations and the glossary; and
// that none of them answers anything about a chat the asker is not in.
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/gen/protocol.h"
#include "localservice/messages.h"
#include "tests/localservice/service_client.h"
#include "tests/localservice/socket_fixture.h"

namespace mirelvoss::test {
namespace {

// Messages are written straight into the service, so setting up a chat needs no open socket; what
// a client gets to see is read over one.
class SyncTest : public TwoPeopleTest {
 protected:
  localservice::Messages& messages() { return service.service().messages(); }

  // Returns the id of the new message, which later edits, reactions and deletions refer to.
  std::string post(const std::string& sender, const std::string& text) {
    return *messages().post(sender, chatId, text);
  }

  // Sends "sync" and collects every event up to its "sync.done".
  struct Answer {
    std::vector<Json> events;
    ServerSyncDone done;
  };
  // Relies on the service sending the events before their "sync.done": waitFor() takes that one
  // out and leaves the earlier ones queued. Presence and activity events can arrive at any time
  // and are no part of the answer, so they are left out.
  Answer sync(SocketClient& socket, std::int64_t afterRev) {
    socket.send(Json{{"type", "sync"}, {"chatId", chatId}, {"afterRev", afterRev}});
    Answer answer;
    answer.done = read<ServerSyncDone>(socket.waitFor("sync.done"));
    // With 0 the loop is not run again, so nothing that arrives later gets mixed into this answer.
    for (Json& event : socket.drain(0)) {
      if (event["type"] != "presence" && event["type"] != "self.active")
        answer.events.push_back(std::move(event));
    }
    return answer;
  }

  // Turns events into short texts such as "message.new [en] zwei", or "message.removed" with the
  // id, as a removal has no body. Being a set, it ignores order and hides duplicates, so tests
  // that care about the number check the size as well.
  static std::set<std::string> described(const std::vector<Json>& events) {
    std::set<std::string> out;
    for (const Json& event : events) {
      const std::string type = event["type"];
      out.insert(
          type + " " +
          (type == "message.removed" ? event["id"] : event["message"]["body"]).get<std::string>());
    }
    return out;
  }
};

TEST_F(SyncTest, AFullAnswerNamesEveryLiveMessage) {
  post(anaId, "one");
  const std::string two = post(benId, "zwei");
  post(anaId, "three");
  const std::string four = post(anaId, "four");
  // Scope "both" takes the message away from everyone, while "me" hides it from the one who asks:
  // ana still gets "zwei" although its own sender deleted it.
  messages().remove({anaId}, ClientMessageDelete{.id = four, .scope = {"both"}});
  messages().remove({benId}, ClientMessageDelete{.id = two, .scope = {"me"}});

  SocketClient ana(service.socketUrl(), anaCookie);
  // Cursor 0 asks for the whole chat. Such an answer lists what is there and says nothing of
  // "four", since a client starting from nothing has no copy to remove.
  Answer answer = sync(ana, 0);
  EXPECT_TRUE(answer.done.full);
  EXPECT_FALSE(answer.done.more);
  EXPECT_EQ(answer.done.chatId, chatId);
  EXPECT_EQ(
      described(answer.events),
      (std::set<std::string>{"message.new one", "message.new [en] zwei", "message.new three"}));

  // A message deleted for ben alone is not his any more.
  SocketClient ben(service.socketUrl(), benCookie);
  EXPECT_EQ(described(sync(ben, 0).events),
            (std::set<std::string>{"message.new [de] one", "message.new [de] three"}));

  // A cursor the chat never reached (a service started afresh) gets the whole chat too.
  Answer ahead = sync(ana, answer.done.rev + 100);
  EXPECT_TRUE(ahead.done.full);
  // The answer carries the chat's real revision, which brings a client with a cursor too far ahead
  // back to a valid one.
  EXPECT_EQ(ahead.done.rev, answer.done.rev);
  EXPECT_EQ(ahead.events.size(), 3u);
}

// Messages are numbered from 1 within the chat, and clearedSeq is the number just before the first
// one the asker can see. With 1 deleted for both and 2 hidden from ana, she starts at 3 and gets
// 2; ben starts at 2 and gets 1.
TEST_F(SyncTest, ClearedSeqIsWhereTheAskersFirstVisibleMessageBegins) {
  const std::string one = post(anaId, "one");
  const std::string two = post(benId, "zwei");
  const std::string three = post(anaId, "three");
  SocketClient ana(service.socketUrl(), anaCookie);
  SocketClient ben(service.socketUrl(), benCookie);
  EXPECT_EQ(sync(ana, 0).done.clearedSeq, 0);
  // Kept so that ben's next sync starts from a cursor and shows that partial answers carry the
  // value too.
  const std::int64_t benRev = sync(ben, 0).done.rev;

  messages().remove({anaId}, ClientMessageDelete{.id = one, .scope = {"both"}});
  messages().remove({anaId}, ClientMessageDelete{.id = two, .scope = {"me"}});
  EXPECT_EQ(sync(ana, 0).done.clearedSeq, 2) << "deleted for both, then hidden from ana";
  EXPECT_EQ(sync(ben, benRev).done.clearedSeq, 1) << "ben still sees zwei; not a full answer";

  // With nothing left to see, the whole chat; a later message does not lower it.
  messages().remove({anaId}, ClientMessageDelete{.id = three, .scope = {"both"}});
  EXPECT_EQ(sync(ana, 0).done.clearedSeq, 3);
  post(benId, "vier");
  // "vier" is number 4 and the only one visible, so the value is again 4 - 1 = 3.
  EXPECT_EQ(sync(ana, 0).done.clearedSeq, 3);
}

TEST_F(SyncTest, AfterMissedEventsBringsExactlyWhatChanged) {
  const std::string kept = post(anaId, "kept");
  const std::string edited = post(anaId, "edited before");
  const std::string removed = post(benId, "weg");
  // Held by pointer so that ben can disconnect and come back in the middle of the test.
  auto ben = std::make_unique<SocketClient>(service.socketUrl(), benCookie);
  Answer first = sync(*ben, 0);
  ASSERT_EQ(first.events.size(), 3u);

  // What ben misses while he is away: a new message, an edit, a reaction, a deletion for
  // both, a message that came and went, and ana's reads.
  ben.reset();
  post(anaId, "new");
  messages().edit({anaId}, ClientMessageEdit{.id = edited, .body = "edited after"});
  // A reaction also counts as a change: "kept" comes back as "message.updated" although its text
  // is the same.
  messages().react({anaId}, ClientMessageReact{.id = kept, .emoji = "🙂"});
  messages().remove({benId}, ClientMessageDelete{.id = removed, .scope = {"both"}});
  // Posted after ben's cursor and gone before he returns. He never had it, so the answer must
  // mention neither its arrival nor its removal.
  const std::string transient = post(anaId, "gone soon");
  messages().remove({anaId}, ClientMessageDelete{.id = transient, .scope = {"both"}});
  // "weg" is number 3 and ben's only message. Both marks reach 3 even though it has been deleted
  // by then.
  messages().delivered({anaId}, ClientMessageDelivered{.id = removed});
  messages().read({anaId}, ClientChatRead{.chatId = chatId, .seq = 3});

  ben = std::make_unique<SocketClient>(service.socketUrl(), benCookie);
  Answer later = sync(*ben, first.done.rev);
  EXPECT_FALSE(later.done.full);
  EXPECT_FALSE(later.done.more);
  // Four events for the changes ben can see, with the final state of each message instead of every
  // step that led to it.
  EXPECT_EQ(described(later.events),
            (std::set<std::string>{"message.new [de] new", "message.updated [de] edited after",
                                   "message.updated [de] kept", "message.removed " + removed}));
  EXPECT_GT(later.done.rev, first.done.rev);
  // Ana's positions come as the receipt marks of ben's messages.
  EXPECT_EQ(later.done.receipts.read, 3);
  EXPECT_EQ(later.done.receipts.delivered, 3);

  // Nothing changed since: an empty answer at the same revision.
  Answer none = sync(*ben, later.done.rev);
  EXPECT_TRUE(none.events.empty());
  // An unchanged revision means a client can repeat a sync without its cursor drifting.
  EXPECT_EQ(none.done.rev, later.done.rev);
}

TEST_F(SyncTest, LongGapsComeInPages) {
  post(anaId, "first");
  auto before = std::make_unique<SocketClient>(service.socketUrl(), anaCookie);
  // Taken after "first", so that message must not come again in the pages below.
  const std::int64_t cursor = sync(*before, 0).done.rev;
  before.reset();
  // One full page and 20 more: the first answer holds kSyncPage events and the second the
  // remaining 20.
  for (int i = 0; i < localservice::Messages::kSyncPage + 20; ++i) post(benId, "m");

  SocketClient ana(service.socketUrl(), anaCookie);
  Answer page = sync(ana, cursor);
  EXPECT_TRUE(page.done.more);
  EXPECT_EQ(page.events.size(), static_cast<std::size_t>(localservice::Messages::kSyncPage));
  // The revision of an unfinished answer marks where that page ended, not the newest state of the
  // chat; otherwise this call would skip the last 20.
  Answer rest = sync(ana, page.done.rev);
  EXPECT_FALSE(rest.done.more);
  EXPECT_EQ(rest.events.size(), 20u);
}

TEST_F(SyncTest, HistoryPagesOlderMessages) {
  // Odd numbers come from ana and even ones from ben, so m1 to m60 have the numbers 1 to 60.
  for (int i = 1; i <= 60; ++i) post(i % 2 ? anaId : benId, "m" + std::to_string(i));
  SocketClient ana(service.socketUrl(), anaCookie);
  auto history = [&](std::int64_t before, std::optional<std::int64_t> until = std::nullopt) {
    ana.send(ClientHistory{.chatId = chatId, .beforeSeq = before, .untilSeq = until}.toJson());
    return read<ServerHistory>(ana.waitFor("history"));
  };
  // beforeSeq is not included: 61 brings the newest 50, which are 11 to 60. Passing the first
  // number received, 11, then gives 1 to 10 and nothing more.
  ServerHistory newest = history(61);
  ASSERT_EQ(newest.messages.size(), 50u);
  EXPECT_EQ(newest.messages.front().seq, 11);
  EXPECT_EQ(newest.messages.back().seq, 60);
  EXPECT_TRUE(newest.more);
  // The answer repeats the cursor it was asked with, so a client can tell which request it belongs
  // to.
  EXPECT_EQ(newest.beforeSeq, 61);
  ServerHistory oldest = history(11);
  EXPECT_EQ(oldest.messages.size(), 10u);
  EXPECT_FALSE(oldest.more);
  // untilSeq lifts the limit of 50: everything from 1 to 60 comes in one answer.
  EXPECT_EQ(history(61, 1).messages.size(), 60u);
  EXPECT_TRUE(history(1).messages.empty());
}

TEST_F(SyncTest, QuotesBackTranslationsAndTheGlossary) {
  const std::string id = post(benId, "Guten Morgen");
  SocketClient ana(service.socketUrl(), anaCookie);
  SocketClient ben(service.socketUrl(), benCookie);

  ana.send(Json{{"type", "message.fetch"}, {"id", id}});
  ServerMessageFetched fetched = read<ServerMessageFetched>(ana.waitFor("message.fetched"));
  ASSERT_TRUE(fetched.message);
  // A single fetched message comes in the asker's language, as in a sync; ana reads English, hence
  // the "[en]" mark.
  EXPECT_EQ(fetched.message->body, "[en] Guten Morgen");
  ana.send(Json{{"type", "message.back"}, {"id", id}});
  ServerMessageBack back = read<ServerMessageBack>(ana.waitFor("message.back"));
  EXPECT_EQ(back.status, "done");
  EXPECT_EQ(back.body, "[back:en] Guten Morgen");

  ana.send(Json{{"type", "glossary.add"}, {"chatId", chatId}, {"source", " Morning "}});
  ServerGlossaryTerms terms = read<ServerGlossaryTerms>(ben.waitFor("glossary.terms"));
  ASSERT_EQ(terms.terms.size(), 1u);
  // The spaces around the term are trimmed. The languages are not in the request: the source is
  // ana's, who adds the term, and the target is ben's.
  EXPECT_EQ(terms.terms[0].source, "Morning");
  EXPECT_EQ(terms.terms[0].sourceLang, "en");
  EXPECT_EQ(terms.terms[0].targetLang, "de");
  EXPECT_EQ(terms.terms[0].createdBy, anaId);
  EXPECT_EQ(read<ServerGlossaryTerms>(ana.waitFor("glossary.terms")).terms.size(), 1u);
  ana.send(Json{{"type", "glossary.add"}, {"chatId", chatId}, {"source", "morning"}});
  // Terms are compared without case, so "morning" is already there and the second add fails.
  EXPECT_EQ(read<ServerGlossaryFailed>(ana.waitFor("glossary.failed")).source, "morning");
  ben.send(Json{{"type", "glossary.list"}, {"chatId", chatId}});
  // Still one term: the failed add has stored nothing.
  EXPECT_EQ(read<ServerGlossaryTerms>(ben.waitFor("glossary.terms")).terms.size(), 1u);

  // Marking a translation unclear, or asking for it again, makes a new revision.
  ben.send(Json{{"type", "message.unclear"}, {"id", id}});
  MessageDto unclear = read<ServerMessageUpdated>(ana.waitFor("message.updated")).message;
  EXPECT_TRUE(unclear.unclear);
  // This also takes the event out of ben's queue. Left there, it would be found first by the wait
  // below and mistaken for the new translation.
  EXPECT_TRUE(read<ServerMessageUpdated>(ben.waitFor("message.updated")).message.unclear);
  ana.send(Json{{"type", "message.retranslate"}, {"id", id}});
  // A higher revision is what lets a client that was away pick up the new translation by its
  // cursor.
  EXPECT_GT(read<ServerMessageUpdated>(ben.waitFor("message.updated")).message.rev, unclear.rev);
}

TEST_F(SyncTest, NothingAboutAChatTheAskerIsNotIn) {
  const std::string id = post(benId, "privat");
  SocketClient ana(service.socketUrl(), anaCookie);
  SocketClient ben(service.socketUrl(), benCookie);
  SocketClient cleo(service.socketUrl(), cleoCookie);
  // Clears away what connecting brought, so that anything found at the end must come from cleo's
  // requests.
  ana.drain();
  ben.drain();

  // The chat and message ids are real and the requests well formed, so the one thing against them
  // is that cleo is not a member.
  const Json probes[] = {
      Json{{"type", "sync"}, {"chatId", chatId}, {"afterRev", 0}},
      Json{{"type", "history"}, {"chatId", chatId}, {"beforeSeq", 99}},
      Json{{"type", "typing"}, {"chatId", chatId}},
      Json{{"type", "chat.read"}, {"chatId", chatId}, {"seq", 1}},
      Json{{"type", "glossary.list"}, {"chatId", chatId}},
      Json{{"type", "glossary.add"}, {"chatId", chatId}, {"source", "x"}},
      Json{{"type", "message.delivered"}, {"id", id}},
      Json{{"type", "message.edit"}, {"id", id}, {"body", "mine now"}},
      Json{{"type", "message.react"}, {"id", id}, {"emoji", "👎"}},
      Json{{"type", "message.unclear"}, {"id", id}},
      Json{{"type", "message.retranslate"}, {"id", id}},
  };
  for (const Json& probe : probes) cleo.send(probe);
  cleo.send(Json{{"type", "message.fetch"}, {"id", id}});
  // An answer does come, but without a message, so that the asker is not left waiting.
  EXPECT_FALSE(read<ServerMessageFetched>(cleo.waitFor("message.fetched")).message);
  cleo.send(Json{{"type", "message.back"}, {"id", id}});
  ServerMessageBack back = read<ServerMessageBack>(cleo.waitFor("message.back"));
  EXPECT_EQ(back.status, "failed");
  EXPECT_FALSE(back.body);
  cleo.send(Json{{"type", "message.delete"}, {"id", id}, {"scope", "me"}});
  // The refusal says "not_found" instead of naming a missing right, so it does not confirm that
  // the message exists.
  EXPECT_EQ(read<ServerMessageDeleteRefused>(cleo.waitFor("message.delete.refused")).reason,
            "not_found");

  // Whatever else was sent to cleo may be there, as long as the text of the message is nowhere in
  // it.
  for (const Json& event : cleo.drain(200))
    EXPECT_EQ(event.dump().find("privat"), std::string::npos) << event.dump();
  // No typing, read mark, edit or reaction of cleo's reached the two members either.
  EXPECT_TRUE(ana.drain().empty());
  EXPECT_TRUE(ben.drain().empty());
}

}  // namespace
}  // namespace mirelvoss::test
