// The live per-chat state over a socket whose connections the test plays, on a manual clock:
// presence, typing and its 3 s, the offline flag after 1 s, quotes, back-translations and the
// glossary, what goes out again at the next open, and the close.
#include <QSignalSpy>

#include "app/core/sync/chat_live.h"
#include "tests/app/core/sync/sync_fixture.h"

namespace mirelvoss {
namespace {

using namespace test;

class ChatLiveTest : public SyncFixture {
 protected:
  ~ChatLiveTest() override {
    if (live) live->close();
  }

  // The socket open (unless offline) and the live state started on it.
  void startLive(bool open = true) {
    make();
    online = open;
    live = std::make_shared<ChatLive>(kMe, socket, clock);
    changes = std::make_unique<QSignalSpy>(live.get(), &NotifierBase::changed);
    socket->start();
    flushEvents();
    live->start();
    flushEvents();
  }
  // The connection breaks and the user brings the window back at once: the socket tries again
  // then (its own retry waits 1 s).
  void bounce() {
    drop();
    signals_.report(Lifecycle::hidden);
    signals_.report(Lifecycle::resumed);
    flushEvents();
  }
  int notified() {
    const int n = static_cast<int>(changes->count());
    changes->clear();
    return n;
  }
  static Json typing(const std::string& chatId, const std::string& userId) {
    return event("typing", Json{{"chatId", chatId}, {"userId", userId}});
  }
  static Json presence(const std::string& userId, bool online) {
    return event("presence", Json{{"userId", userId}, {"online", online}});
  }

  std::shared_ptr<ChatLive> live;
  std::unique_ptr<QSignalSpy> changes;
};

TEST_F(ChatLiveTest, PresenceAndTypingFollowTheEvents) {
  startLive();
  EXPECT_FALSE(live->isOnline(kThem));
  EXPECT_FALSE(live->isOnline(std::nullopt));
  serve(presence(kThem, true));
  EXPECT_TRUE(live->isOnline(kThem));
  serve(presence(kThem, false));
  EXPECT_FALSE(live->isOnline(kThem));
  EXPECT_EQ(notified(), 2);

  // The user's own typing (from another device) is not shown.
  serve(typing(chat(1), kMe));
  EXPECT_FALSE(live->isTyping(chat(1)));
  EXPECT_EQ(notified(), 0);

  serve(typing(chat(1), kThem));
  EXPECT_TRUE(live->isTyping(chat(1)));
  clock.advance(2000);
  serve(typing(chat(1), kThem));  // starts the 3 s again
  clock.advance(2999);
  EXPECT_TRUE(live->isTyping(chat(1)));
  clock.advance(1);
  EXPECT_FALSE(live->isTyping(chat(1)));
  EXPECT_EQ(notified(), 3);

  // A new message from the person typing ends it at once; one from someone else does not.
  serve(typing(chat(1), kThem));
  serve(newMessage(message(1, chat(1), 1, 1, uuid(3))));
  EXPECT_TRUE(live->isTyping(chat(1)));
  serve(newMessage(message(2, chat(1), 2, 1, kThem)));
  EXPECT_FALSE(live->isTyping(chat(1)));
  EXPECT_EQ(notified(), 2);
  clock.advance(3000);
  EXPECT_EQ(notified(), 0) << "its timer went with it";
}

TEST_F(ChatLiveTest, TheOfflineFlagWaitsASecondButPresenceAndTypingGoAtOnce) {
  startLive();
  serve(presence(kThem, true));
  serve(typing(chat(1), kThem));
  notified();

  // Back within the second: never offline, but what the connection said is forgotten.
  bounce();
  EXPECT_FALSE(live->isOnline(kThem));
  EXPECT_FALSE(live->isTyping(chat(1)));
  EXPECT_TRUE(socket->isOpen());
  clock.advance(1000);
  EXPECT_FALSE(live->offline());
  EXPECT_EQ(notified(), 1);

  // Down for good: offline 1 s after it left the open state, whatever states follow.
  online = false;
  bounce();  // its try fails at once
  EXPECT_FALSE(socket->isOpen());
  EXPECT_EQ(notified(), 0) << "nothing to forget";
  clock.advance(999);
  EXPECT_FALSE(live->offline());
  clock.advance(1);
  EXPECT_TRUE(live->offline());
  EXPECT_EQ(notified(), 1);
  clock.advance(60'000);
  EXPECT_TRUE(live->offline());
  EXPECT_EQ(notified(), 0);

  online = true;
  clock.advance(clock.msUntilNext());
  flushEvents();
  ASSERT_TRUE(socket->isOpen());
  EXPECT_FALSE(live->offline());
  EXPECT_EQ(notified(), 1);
}

TEST_F(ChatLiveTest, QuotesAreAskedForOnceAndAnsweredWithTheMessageOrGone) {
  startLive();
  const std::string asked = messageId(1);
  const std::string gone = messageId(2);
  live->requestQuote(asked);
  live->requestQuote(asked);
  live->requestQuote(gone);
  EXPECT_EQ(notified(), 0) << "asking does not notify";
  ASSERT_NE(live->quote(asked), nullptr);
  EXPECT_TRUE(std::holds_alternative<QuoteLoading>(*live->quote(asked)));
  EXPECT_EQ(sentTypes(), (std::vector<std::string>{"message.fetch", "message.fetch"}));

  serve(event("message.fetched", Json{{"id", asked}, {"message", message(1, chat(1), 4)}}));
  serve(event("message.fetched", Json{{"id", gone}, {"message", nullptr}}));
  serve(event("message.fetched", Json{{"id", messageId(3)}, {"message", nullptr}}));
  EXPECT_EQ(notified(), 2) << "an answer nobody asked for changes nothing";
  ASSERT_TRUE(std::holds_alternative<QuoteDone>(*live->quote(asked)));
  EXPECT_EQ(std::get<QuoteDone>(*live->quote(asked)).message.seq, 4);
  EXPECT_TRUE(std::holds_alternative<QuoteGone>(*live->quote(gone)));
  EXPECT_EQ(live->quote(messageId(3)), nullptr);
  live->requestQuote(gone);
  EXPECT_EQ(sentOf("message.fetch").size(), 2u);
}

TEST_F(ChatLiveTest, BackTranslationsEndDoneOrFailedAndAnEditDropsFinishedOnes) {
  startLive();
  EXPECT_TRUE(live->requestBack(messageId(1)));
  EXPECT_EQ(sentOf("message.back")[0], (Json{{"type", "message.back"}, {"id", messageId(1)}}));
  live->requestBack(messageId(2));
  live->requestBack(messageId(3));
  EXPECT_EQ(notified(), 3);

  struct Case {
    const char* name;
    Json answer;
    BackState state;
  };
  const Case cases[] = {
      {"done", Json{{"id", messageId(1)}, {"status", "done"}, {"body", "back"}}, BackDone{"back"}},
      {"done without text", Json{{"id", messageId(2)}, {"status", "done"}}, BackFailed{}},
      {"failed", Json{{"id", messageId(3)}, {"status", "failed"}, {"body", "x"}}, BackFailed{}},
  };
  for (const Case& c : cases) {
    serve(event("message.back", c.answer));
    EXPECT_EQ(*live->back(c.answer["id"].get<std::string>()), c.state) << c.name;
  }
  EXPECT_EQ(notified(), 3);

  // Asked again: loading again. An edit drops finished states and keeps loading ones.
  live->requestBack(messageId(3));
  notified();
  serve(updated(message(1, chat(1), 1)));
  serve(updated(message(3, chat(1), 3)));
  serve(updated(message(4, chat(1), 4)));
  EXPECT_EQ(live->back(messageId(1)), nullptr);
  EXPECT_EQ(*live->back(messageId(3)), BackState{BackLoading{}});
  EXPECT_EQ(notified(), 1);
}

TEST_F(ChatLiveTest, WhatWasAskedOfflineGoesOutAtTheNextOpenInOrder) {
  startLive(false);
  live->watchGlossary(chat(1));
  EXPECT_FALSE(live->requestBack(messageId(1)));
  EXPECT_EQ(*live->back(messageId(1)), BackState{BackLoading{}});
  live->requestQuote(messageId(2));
  EXPECT_FALSE(live->addTerm(chat(1), "Bank"));
  EXPECT_TRUE(sent.empty());

  online = true;
  clock.advance(1000);
  flushEvents();
  ASSERT_TRUE(socket->isOpen());
  EXPECT_EQ(sentTypes(),
            (std::vector<std::string>{"glossary.list", "message.back", "message.fetch"}));
  EXPECT_EQ(sentOf("glossary.list")[0], (Json{{"type", "glossary.list"}, {"chatId", chat(1)}}));

  // Answered ones are not asked again at the next open; the watched glossary is.
  serve(event("message.back", Json{{"id", messageId(1)}, {"status", "done"}, {"body", "b"}}));
  serve(event("message.fetched", Json{{"id", messageId(2)}, {"message", nullptr}}));
  sent.clear();
  bounce();
  EXPECT_EQ(sentTypes(), std::vector<std::string>{"glossary.list"});
}

TEST_F(ChatLiveTest, GlossaryTermsReplaceTheListAndRefusalsGoToTheirStream) {
  startLive();
  QSignalSpy refusals(live.get(), &ChatLive::glossaryFailed);
  EXPECT_EQ(live->glossary(chat(1)), nullptr);
  live->watchGlossary(chat(1));
  live->watchGlossary(chat(1));
  EXPECT_EQ(sentOf("glossary.list").size(), 2u) << "every call asks";

  const Json term{{"id", "t1"},         {"chatId", chat(1)},
                  {"sourceLang", "en"}, {"source", "Bank"},
                  {"targetLang", "de"}, {"target", "Ufer"},
                  {"createdBy", kThem}, {"createdAt", "2024-01-01T00:00:00.000Z"}};
  serve(event("glossary.terms", Json{{"chatId", chat(1)}, {"terms", Json::array({term})}}));
  ASSERT_NE(live->glossary(chat(1)), nullptr);
  ASSERT_EQ(live->glossary(chat(1))->size(), 1u);
  EXPECT_EQ(live->glossary(chat(1))->front().target, "Ufer");
  serve(event("glossary.terms", Json{{"chatId", chat(1)}, {"terms", Json::array()}}));
  EXPECT_TRUE(live->glossary(chat(1))->empty());
  EXPECT_EQ(notified(), 2);

  EXPECT_TRUE(live->addTerm(chat(1), "Bank"));
  EXPECT_EQ(sentOf("glossary.add")[0],
            (Json{{"type", "glossary.add"}, {"chatId", chat(1)}, {"source", "Bank"}}));
  serve(event("glossary.failed", Json{{"chatId", chat(1)}, {"source", "Bank"}}));
  ASSERT_EQ(refusals.count(), 1);
  EXPECT_EQ(refusals[0][0].toString(), QString::fromStdString(chat(1)));
  EXPECT_EQ(refusals[0][1].toString(), "Bank");
  EXPECT_EQ(notified(), 0) << "a refusal is no change of state";
}

TEST_F(ChatLiveTest, AfterCloseNothingNotifies) {
  startLive();
  QSignalSpy refusals(live.get(), &ChatLive::glossaryFailed);
  serve(typing(chat(1), kThem));
  notified();
  live->close();
  serve(presence(kThem, true));
  serve(event("glossary.failed", Json{{"chatId", chat(1)}, {"source", "Bank"}}));
  clock.advance(3000);  // the typing timer
  online = false;
  drop();
  clock.advance(5000);  // the offline timer
  EXPECT_EQ(notified(), 0);
  EXPECT_EQ(refusals.count(), 0);
  EXPECT_FALSE(live->offline());
  EXPECT_FALSE(live->requestBack(messageId(1)));
}

}  // namespace
}  // namespace mirelvoss
