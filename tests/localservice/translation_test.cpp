// Translations held back by the test routes, and what brings them; the unclear mark refused
// while the other person's consent to AI is off.
#include <string>

#include <gtest/gtest.h>

#include "app/gen/api.h"
#include "app/gen/protocol.h"
#include "localservice/messages.h"
#include "tests/localservice/service_client.h"
#include "tests/localservice/socket_fixture.h"

namespace mirelvoss::test {
namespace {

// Drives the translation hold over HTTP and watches its effect over sockets. A test posts a
// message from Ben straight into the service, changes its translation state or Ben's AI consent,
// then sends a request as Ana and reads the answer from the next message.updated. Waits on one
// socket yield successive events, so an expected update has to be read before a later one can be
// checked.
class TranslationTest : public TwoPeopleTest {
 protected:
  // The route is the last path segment under /api/test/. No cookie is handed over, so these calls
  // do not act as Ana or Ben.
  HttpReply hook(const char* route, const Json& body) {
    return httpCall(service.baseUrl(), "POST", QStringLiteral("/api/test/") + route, body);
  }
  static MessageDto updated(SocketClient& socket) {
    return read<ServerMessageUpdated>(socket.waitFor("message.updated")).message;
  }
};

// The four cases pair both held states with both requests, since either request must bring the
// translation from either state. They share one chat, so its messages pile up from round to round.
TEST_F(TranslationTest, AHeldTranslationComesWhenAskedForAgain) {
  struct Case {
    const char* state;
    const char* ask;
  } cases[] = {{"pending", "message.retry"},
               {"failed", "message.retry"},
               {"pending", "message.retranslate"},
               {"failed", "message.retranslate"}};
  SocketClient ana(service.socketUrl(), anaCookie);
  SocketClient ben(service.socketUrl(), benCookie);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.state) + " then " + c.ask);
    const std::string id = *service.service().messages().post(benId, chatId, "Guten Morgen");
    ana.waitFor("message.new");
    ben.waitFor("message.new");

    ASSERT_EQ(hook("translation", Json{{"messageId", id}, {"state", c.state}}).status, 200);
    // While held, the message falls back to the text as written, and original stays empty because
    // nothing has replaced that text. Once translated, the body becomes "[en] Guten Morgen" and
    // the written text moves to original.
    const MessageDto held = updated(ana);
    EXPECT_EQ(held.translationStatus.value, c.state);
    EXPECT_EQ(held.body, "Guten Morgen");
    EXPECT_EQ(held.original, std::nullopt);
    // Ben's held update is read here as well; left unread, it would be taken for the "done" update
    // expected at the end of the round.
    EXPECT_EQ(updated(ben).translationStatus.value, c.state);
    // A client that syncs afresh reads it held too.
    SocketClient fresh(service.socketUrl(), anaCookie);
    // Revision 0 asks for the chat from its start, so from the second round on older messages come
    // too, and the filter on the id picks out this one.
    fresh.send(Json{{"type", "sync"}, {"chatId", chatId}, {"afterRev", 0}});
    const MessageDto synced =
        read<ServerMessageNew>(fresh.waitFor("message.new", [&](const Json& e) {
          return e["message"]["id"] == id;
        })).message;
    EXPECT_EQ(synced.translationStatus.value, c.state);

    ana.send(Json{{"type", c.ask}, {"id", id}});
    const MessageDto done = updated(ana);
    EXPECT_EQ(done.translationStatus.value, "done");
    EXPECT_EQ(done.body, "[en] Guten Morgen");
    EXPECT_EQ(done.original, "Guten Morgen");
    EXPECT_GT(done.rev, held.rev);
    EXPECT_EQ(updated(ben).translationStatus.value, "done");
  }
}

// Malformed requests get 400, such as a state that cannot be set or "no" in place of a boolean.
// Well-formed ones that name an unknown message or person get 404.
TEST_F(TranslationTest, WhatTheHoldRefuses) {
  const std::string id = *service.service().messages().post(benId, chatId, "Hallo");
  EXPECT_EQ(hook("translation", Json{{"messageId", id}, {"state", "done"}}).status, 400);
  EXPECT_EQ(hook("translation", Json{{"messageId", id}}).status, 400);
  EXPECT_EQ(hook("translation", Json{{"messageId", "m-none"}, {"state", "pending"}}).status, 404);
  EXPECT_EQ(hook("ai", Json{{"email", kBen}, {"on", "no"}}).status, 400);
  EXPECT_EQ(hook("ai", Json{{"email", "nobody@example.test"}, {"on", false}}).status, 404);
}

TEST_F(TranslationTest, NoUnclearMarkWhileTheOtherPersonsAiIsOff) {
  const std::string id = *service.service().messages().post(benId, chatId, "Hallo");
  SocketClient ana(service.socketUrl(), anaCookie);
  ASSERT_EQ(hook("ai", Json{{"email", kBen}, {"on", false}}).status, 200);
  const HttpReply profile = httpCall(service.baseUrl(), "GET",
                                     QString::fromStdString("/api/chats/" + chatId), {}, anaCookie);
  EXPECT_EQ(ChatProfileDto::fromJson(profile.body).aiConsent.theirs, false);

  // The mark is dropped; the retranslation sent after it is the first answer.
  ana.send(Json{{"type", "message.unclear"}, {"id", id}});
  ana.send(Json{{"type", "message.retranslate"}, {"id", id}});
  EXPECT_FALSE(updated(ana).unclear);

  // The same mark on the same message now goes through, which shows that consent alone had held it
  // back.
  service.setAiConsent(kBen, true);
  ana.send(Json{{"type", "message.unclear"}, {"id", id}});
  EXPECT_TRUE(updated(ana).unclear);
}

}  // namespace
}  // namespace mirelvoss::test
