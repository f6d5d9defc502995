// The scripted peer on a manual clock, and the demo data it plays in.
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "app/gen/api.h"
#include "app/gen/protocol.h"
#include "base/manual_clock.h"
#include "localservice/demo.h"
#include "tests/localservice/service_client.h"
#include "tests/localservice/socket_fixture.h"

namespace mirelvoss::test {
namespace {

// The clock must exist before the service that the base class starts with it.
struct WithManualClock {
  ManualClock clock;
};

// Bases are built in the order listed and destroyed in reverse, so the clock is ready when
// TwoPeopleTest receives its address and outlives the service that uses it. Swapping the two would
// break both.
class ScriptedPeerTest : public WithManualClock, public TwoPeopleTest {
 protected:
  // Runs after the base class has started the service and added ana, which is why lena and the
  // chat can be added here.
  ScriptedPeerTest() : TwoPeopleTest(&clock) {
    localservice::NewAccount lena;
    lena.email = "lena@example.test";
    lena.username = "lena";
    lena.lang = "de";
    lena.scripted = true;
    lenaId = service.addAccount(lena);
    lenaChat = service.openChat("ana@example.test", "lena@example.test");
  }

  // sendEvent fills in the chat of ana and ben; only the chat id is exchanged.
  Json toLena(const std::string& clientId, const std::string& body) const {
    Json event = sendEvent(clientId, body);
    event["chatId"] = lenaChat;
    return event;
  }

  std::string lenaId, lenaChat;
};

TEST_F(ScriptedPeerTest, TakesReadsTypesAndAnswers) {
  // Nobody opens a socket for lena. That she still shows as online comes from her being scripted.
  SocketClient ana(service.socketUrl(), anaCookie);
  ServerPresence online = read<ServerPresence>(ana.waitFor("presence"));
  EXPECT_EQ(online.userId, lenaId);
  EXPECT_TRUE(online.online);

  ana.send(toLena("c-1", "Hi Lena"));
  const std::string id = read<ServerMessageAck>(ana.waitFor("message.ack")).message.id;
  // The manual clock stands still until it is advanced. Zero adds no time and lets only what is
  // due at once happen, which is the delivery.
  clock.advance(0);
  ServerReceipt delivered = read<ServerReceipt>(ana.waitFor("receipt"));
  EXPECT_EQ(delivered.id, id);
  EXPECT_EQ(delivered.status, "delivered");
  EXPECT_FALSE(ana.receives("typing", 50));

  // From here the steps add up: read at 1200 after the message, typing at 1500, the answer at
  // 3500. Between them the test checks that the next step has not come early.
  clock.advance(1200);
  EXPECT_EQ(read<ServerReceipt>(ana.waitFor("receipt")).status, "read");
  clock.advance(300);
  EXPECT_EQ(read<ServerTyping>(ana.waitFor("typing")).userId, lenaId);
  EXPECT_FALSE(ana.receives("message.new", 50));

  clock.advance(2000);
  MessageDto answer = read<ServerMessageNew>(ana.waitFor("message.new")).message;
  EXPECT_EQ(answer.senderId, lenaId);
  EXPECT_EQ(answer.chatId, lenaChat);
  // Lena writes German, so for ana her words are the original and the body is the translation.
  EXPECT_EQ(answer.original, "Das klingt gut!");
  EXPECT_EQ(answer.body, "[en] Das klingt gut!");
}

TEST_F(ScriptedPeerTest, AnswersARunOfMessagesOnce) {
  SocketClient ana(service.socketUrl(), anaCookie);
  ana.send(toLena("c-1", "one"));
  ana.waitFor("message.ack");
  clock.advance(1000);
  // Sent at 1000, before the first message is read at 1200, so both belong to one run and share
  // one answer.
  ana.send(toLena("c-2", "two"));
  ana.waitFor("message.ack");
  // Far longer than the 3500 that an answer takes, so a second answer would have come by now too.
  clock.advance(10'000);
  ana.waitFor("message.new");
  EXPECT_FALSE(ana.receives("message.new", 100));
  // One read receipt covers both: the newest message read.
  ana.waitFor("receipt");
  // The first two receipts are the deliveries, one for each message; the third is the shared read.
  ana.waitFor("receipt");
  EXPECT_EQ(read<ServerReceipt>(ana.waitFor("receipt")).status, "read");

  // A message after the answer starts a new run, and the script moves on: this reply is not the
  // "Das klingt gut!" of the first.
  ana.send(toLena("c-3", "three"));
  ana.waitFor("message.ack");
  clock.advance(10'000);
  EXPECT_EQ(read<ServerMessageNew>(ana.waitFor("message.new")).message.original,
            "Erzähl mir mehr davon.");
}

TEST(Demo, SeedsTheDemoAccountAndItsPeersOnce) {
  LocalService service;
  localservice::seedDemo(service.service());
  // Seeding again must add nothing. Doubled peers or greetings would show in the two chats and the
  // unread counts checked below.
  localservice::seedDemo(service.service());
  const std::string cookie = signInWithCode(service, localservice::kDemoEmail);
  HttpReply reply = httpCall(service.baseUrl(), "GET", "/api/chats", std::nullopt, cookie);
  ChatsResponse chats = ChatsResponse::fromJson(reply.body);
  ASSERT_EQ(chats.chats.size(), 2u);
  SocketClient socket(service.socketUrl(), cookie);
  for (const ChatSummary& chat : chats.chats) {
    ASSERT_TRUE(chat.other);
    // Lena greets and shows one of each kind of media; Mateo only greets.
    const bool lena = chat.other->username == "lena";
    // Lena's 8 are a text and seven media messages, the same eight kinds that are compared below.
    EXPECT_EQ(chat.unread, lena ? 8 : 1);
    if (lena) {
      // The position 100 lies beyond lena's eight messages, so the history reaches back from the
      // newest.
      socket.send(ClientHistory{.chatId = chat.id, .beforeSeq = 100}.toJson());
      // A multiset, so that a kind sent twice fails the comparison. The prefix "once" keeps the
      // secret photo apart from the ordinary one.
      std::multiset<std::string> kinds;
      const ServerEvent history = ServerEvent::fromJson(socket.waitFor("history"));
      ASSERT_TRUE(history.as<ServerHistory>());
      for (const MessageDto& m : history.as<ServerHistory>()->messages) {
        kinds.insert(m.secret ? "once " + m.kind.value : m.kind.value);
        if (m.kind == "sticker") {
          ASSERT_TRUE(m.ready);
          // The sticker's address must lead to something that the service really delivers; it is
          // fetched without a cookie.
          EXPECT_EQ(httpCall(service.baseUrl(), "GET", QString::fromStdString(m.ready->url)).status,
                    200);
        }
      }
      EXPECT_EQ(kinds, (std::multiset<std::string>{"text", "photo", "video", "gif", "sticker",
                                                   "file", "voice", "once photo"}));
    }
    ChatProfileDto profile = ChatProfileDto::fromJson(
        httpCall(service.baseUrl(), "GET", QString::fromStdString("/api/chats/" + chat.id),
                 std::nullopt, cookie)
            .body);
    EXPECT_NE(profile.theirReadLang, "en");
  }
  // Its peers are there to talk to.
  EXPECT_TRUE(ServerEvent::fromJson(socket.waitFor("presence")).as<ServerPresence>()->online);
}

}  // namespace
}  // namespace mirelvoss::test
