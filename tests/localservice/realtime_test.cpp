// The realtime socket: who may connect, sending with acknowledgement, receipts, typing,
// presence, edits, reactions and deletions, the close hooks, and frames that do not read.
// Every event the service sends must read as a server event of the wire.
#include <string>

#include <QWebSocket>

#include <gtest/gtest.h>

#include "app/gen/protocol.h"
#include "tests/localservice/service_client.h"
#include "tests/localservice/socket_fixture.h"
#include "tests/support/local_service.h"

namespace mirelvoss::test {
namespace {

using RealtimeTest = TwoPeopleTest;

// Refusals are tried with a handwritten HTTP head, because there the status line can be compared;
// the real client at the end only tells an open socket from one that is not.
TEST_F(RealtimeTest, UpgradeNeedsAValidSession) {
  // The headers that every case shares. The blank line that ends an HTTP head is added in the
  // loop, so a case only puts its request line and cookie in front.
  const QByteArray upgrade =
      "Host: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n";
  struct Case {
    QByteArray head;
    QByteArray status;
  };
  // No cookie, an unknown session, a valid session under another cookie's name, and a valid
  // session on another path. The last one carries a good cookie so that its 404 can only come from
  // the path.
  const Case cases[] = {
      {"GET /ws HTTP/1.1\r\n" + upgrade, "HTTP/1.1 401"},
      {"GET /ws HTTP/1.1\r\nCookie: pc_session=wrong\r\n" + upgrade, "HTTP/1.1 401"},
      {"GET /ws HTTP/1.1\r\nCookie: other=" + QByteArray::fromStdString(anaCookie) + "\r\n" +
           upgrade,
       "HTTP/1.1 401"},
      {"GET /elsewhere HTTP/1.1\r\nCookie: pc_session=" + QByteArray::fromStdString(anaCookie) +
           "\r\n" + upgrade,
       "HTTP/1.1 404"},
  };
  for (const Case& c : cases) {
    QByteArray answer = rawExchange(service.port(), c.head + "\r\n");
    EXPECT_TRUE(answer.startsWith(c.status)) << c.head.constData() << "\n" << answer.constData();
  }
  // The same rule through the client that the other tests use: without a session the handshake
  // fails, with ana's it succeeds.
  SocketClient without(service.socketUrl(), {});
  EXPECT_FALSE(without.isOpen());
  SocketClient with(service.socketUrl(), anaCookie);
  EXPECT_TRUE(with.isOpen());
}

TEST_F(RealtimeTest, SendIsAcknowledgedAndDeliveredInEachReadersLanguage) {
  SocketClient ana(service.socketUrl(), anaCookie);
  // A second session of the same account, as another device would have. It did not send, so it has
  // to learn of the message through message.new like any other reader.
  SocketClient anaElsewhere(service.socketUrl(), service.sessionFor("ana@example.test"));
  SocketClient ben(service.socketUrl(), benCookie);
  ana.send(sendEvent("c-1", "Good morning"));

  ServerMessageAck ack = read<ServerMessageAck>(ana.waitFor("message.ack"));
  EXPECT_EQ(ack.clientId, "c-1");
  EXPECT_EQ(ack.message.chatId, chatId);
  EXPECT_EQ(ack.message.senderId, anaId);
  // The first message of a fresh chat, hence 1. Of rev only the sign is checked, since nothing
  // here fixes its starting value.
  EXPECT_EQ(ack.message.seq, 1);
  EXPECT_GT(ack.message.rev, 0);
  EXPECT_EQ(ack.message.body, "Good morning");
  EXPECT_EQ(ack.message.original, "[de] Good morning");  // what ben was given
  EXPECT_EQ(ack.message.status, "sent");
  // The sending socket hears of its message through the acknowledgement alone; a message.new on
  // top would report the same message twice.
  EXPECT_FALSE(ana.receives("message.new"));

  ServerMessageNew atBen = read<ServerMessageNew>(ben.waitFor("message.new"));
  EXPECT_EQ(atBen.message.id, ack.message.id);
  EXPECT_EQ(atBen.message.body, "[de] Good morning");  // the stand-in translation
  // Body and original trade places between the two people: ana has "Good morning" as body and the
  // German as original, ben has it the other way round.
  EXPECT_EQ(atBen.message.original, "Good morning");
  EXPECT_EQ(atBen.message.translationStatus, "done");

  ServerMessageNew elsewhere = read<ServerMessageNew>(anaElsewhere.waitFor("message.new"));
  EXPECT_EQ(elsewhere.message.body, "Good morning");
  EXPECT_FALSE(anaElsewhere.receives("message.ack"));
}

// A client that lost its connection cannot know whether its last send arrived, so it sends it
// again. The client id is what lets the service recognise the repeat.
TEST_F(RealtimeTest, ResentOutboxAfterAReconnectMakesNoSecondMessage) {
  SocketClient ben(service.socketUrl(), benCookie);
  // Kept outside the block because the first socket ends with it, while the id is compared with
  // what the second socket is told.
  std::string id;
  {
    SocketClient ana(service.socketUrl(), anaCookie);
    ana.send(sendEvent("c-1", "Once"));
    id = read<ServerMessageAck>(ana.waitFor("message.ack")).message.id;
    service.closeSockets("ana@example.test", 1012);
    // Waiting here makes sure that the connection is really gone before the new one opens. Which
    // code arrives is the matter of CloseHooksEndSocketsWithTheirCode.
    EXPECT_NE(ana.waitClosed(), -1);
  }
  SocketClient ana(service.socketUrl(), anaCookie);
  // Same client id and same text as before the close: the answer must name the stored message,
  // with its first id and seq 1.
  ana.send(sendEvent("c-1", "Once"));
  ServerMessageAck again = read<ServerMessageAck>(ana.waitFor("message.ack"));
  EXPECT_EQ(again.message.id, id);
  EXPECT_EQ(again.message.seq, 1);
  // Ben's one rightful message.new is taken first, so that anything found by the next check would
  // be the duplicate.
  ben.waitFor("message.new");
  EXPECT_FALSE(ben.receives("message.new", 300));

  // A new client id makes a new message. Its seq of 2 also shows that the resend used up no
  // number.
  ana.send(sendEvent("c-2", "Twice"));
  EXPECT_EQ(read<ServerMessageAck>(ana.waitFor("message.ack")).message.seq, 2);
}

TEST_F(RealtimeTest, RefusedSendsSayWhy) {
  SocketClient ana(service.socketUrl(), anaCookie);
  // This chat exists, but ana is not in it, so not_found is about her membership and not about a
  // mistaken id.
  const std::string foreign = service.openChat("ben@example.test", "cleo@example.test");
  // An event and the reason its refusal must carry. The client id is not repeated here, as the
  // loop reads it from the event itself.
  struct Case {
    Json event;
    const char* reason;
  };
  // One character over the limit of 4096, which is tried from the allowed side at the end of the
  // test.
  Json tooLong = sendEvent("c-2", std::string(4097, 'a'));
  Json withMedia = sendEvent("c-3", "look");
  withMedia["media"] = {{"id", "m-1"}};
  Json badReply = sendEvent("c-4", "hm");
  // Has the form of an id but names no message, so the reply has nothing to point to.
  badReply["replyTo"] = "00000000-0000-4000-8000-000000000000";
  Json otherChat = sendEvent("c-5", "psst");
  otherChat["chatId"] = foreign;
  // Each event differs from a good one in one respect, so the reason cannot stem from some other
  // check. The blank body mixes space, newline and tab. The last event has an empty client id, and
  // its refusal must still echo that.
  const Case cases[] = {{sendEvent("c-1", " \n\t "), "empty"},
                        {tooLong, "too_long"},
                        {withMedia, "invalid"},  // not an upload of hers
                        {badReply, "bad_reply"},
                        {otherChat, "not_found"},
                        {sendEvent("", "hi"), "invalid"}};
  for (const Case& c : cases) {
    ana.send(c.event);
    ServerMessageRefused refused = read<ServerMessageRefused>(ana.waitFor("message.refused"));
    EXPECT_EQ(refused.clientId, c.event["clientId"]);
    // The reason is optional in the wire type, so its presence is asserted before it is
    // dereferenced.
    ASSERT_TRUE(refused.reason);
    EXPECT_EQ(*refused.reason, c.reason);
  }
  // 4096 UTF-16 units are allowed, and U+0085 alone is not blank.
  ana.send(sendEvent("c-6", std::string(4096, 'a')));
  // The limit is inclusive: 4096 gets an acknowledgement where 4097 was too_long above.
  ana.waitFor("message.ack");
  ana.send(sendEvent("c-7", "\u0085"));
  ana.waitFor("message.ack");
}

TEST_F(RealtimeTest, ReceiptsReadsAndTyping) {
  SocketClient ana(service.socketUrl(), anaCookie);
  SocketClient ben(service.socketUrl(), benCookie);
  // Ben's second session shows what his other devices learn of his reading and typing.
  SocketClient benElsewhere(service.socketUrl(), service.sessionFor("ben@example.test"));
  ana.send(sendEvent("c-1", "one"));
  ana.send(sendEvent("c-2", "two"));
  // The acknowledgements are taken in the order of sending, so first belongs to "one" with seq 1
  // and second to "two" with seq 2.
  const std::string first = read<ServerMessageAck>(ana.waitFor("message.ack")).message.id;
  const std::string second = read<ServerMessageAck>(ana.waitFor("message.ack")).message.id;

  // The newer message is confirmed before the older one on purpose: delivery of the second covers
  // the first, so the later confirmation of the first must give ana no receipt.
  ben.send(Json{{"type", "message.delivered"}, {"id", second}});
  ServerReceipt delivered = read<ServerReceipt>(ana.waitFor("receipt"));
  EXPECT_EQ(delivered.chatId, chatId);
  EXPECT_EQ(delivered.id, second);
  EXPECT_EQ(delivered.status, "delivered");
  ben.send(Json{{"type", "message.delivered"}, {"id", first}});  // older: nothing new
  EXPECT_FALSE(ana.receives("receipt"));

  // The position 99 lies beyond a chat of two messages. The service brings it down to 2, so the
  // receipt names the second message and ben's other session is told 2.
  ben.send(Json{{"type", "chat.read"}, {"chatId", chatId}, {"seq", 99}});
  // The trailing underscore keeps the variable from hiding the function read, which is called in
  // the same statement and again below.
  ServerReceipt read_ = read<ServerReceipt>(ana.waitFor("receipt"));
  EXPECT_EQ(read_.id, second);
  EXPECT_EQ(read_.status, "read");
  // Ben's other session is told how far he has read; the socket that sent chat.read knows already
  // and gets nothing.
  ServerChatReadMine mine = read<ServerChatReadMine>(benElsewhere.waitFor("chat.read.mine"));
  EXPECT_EQ(mine.seq, 2);  // never past the chat's last message
  EXPECT_FALSE(ben.receives("chat.read.mine"));

  // Typing goes to the other person only. Neither of ben's sockets may hear of it, or his second
  // device would show him typing to himself.
  ben.send(Json{{"type", "typing"}, {"chatId", chatId}});
  ServerTyping typing = read<ServerTyping>(ana.waitFor("typing"));
  EXPECT_EQ(typing.chatId, chatId);
  EXPECT_EQ(typing.userId, benId);
  EXPECT_FALSE(ben.receives("typing"));
  EXPECT_FALSE(benElsewhere.receives("typing"));
}

TEST_F(RealtimeTest, ReadsOfSomeoneWhoHidesThemCountAsDelivered) {
  service.addAccount("dan@example.test", "dan");
  const std::string chat = service.openChat("ana@example.test", "dan@example.test");
  const std::string dan = service.sessionFor("dan@example.test");
  // Asserted, not expected: if the setting had not been taken, "read" would be the right receipt
  // and the check at the end would mislead.
  ASSERT_EQ(httpCall(service.baseUrl(), "PATCH", "/api/me", Json{{"showSeen", false}}, dan).status,
            200);
  SocketClient ana(service.socketUrl(), anaCookie);
  SocketClient danSocket(service.socketUrl(), dan);
  Json send = sendEvent("c-1", "hi");
  // sendEvent addresses the chat of ana and ben, so the chat has to be replaced for dan.
  send["chatId"] = chat;
  ana.send(send);
  ana.waitFor("message.ack");
  // Dan sends no message.delivered. The read alone has to produce the receipt, with the lesser
  // status in place of "read".
  danSocket.send(Json{{"type", "chat.read"}, {"chatId", chat}, {"seq", 1}});
  EXPECT_EQ(read<ServerReceipt>(ana.waitFor("receipt")).status, "delivered");
}

TEST_F(RealtimeTest, EditsReactionsAndDeletions) {
  SocketClient ana(service.socketUrl(), anaCookie);
  SocketClient ben(service.socketUrl(), benCookie);
  ana.send(sendEvent("c-1", "Helo"));
  const std::string id = read<ServerMessageAck>(ana.waitFor("message.ack")).message.id;
  // Makes sure that the message has reached ben before he tries to act on it.
  ben.waitFor("message.new");

  ben.send(Json{{"type", "message.edit"}, {"id", id}, {"body", "not mine"}});
  // Watched at ana, since an edit that went through would reach her as message.updated, just as
  // her own does below.
  EXPECT_FALSE(ana.receives("message.updated"));
  ana.send(Json{{"type", "message.edit"}, {"id", id}, {"body", "Hello"}});
  // An edit goes to both people, each in their own language: the new text is translated again for
  // ben, while ana gets her own wording back.
  MessageDto edited = read<ServerMessageUpdated>(ben.waitFor("message.updated")).message;
  EXPECT_EQ(edited.body, "[de] Hello");
  EXPECT_TRUE(edited.editedAt);
  EXPECT_EQ(read<ServerMessageUpdated>(ana.waitFor("message.updated")).message.body, "Hello");

  // A reaction is the reactor's "mine" and the other's "theirs"; the same emoji again takes
  // it back.
  ben.send(Json{{"type", "message.react"}, {"id", id}, {"emoji", "👍"}});
  MessageDto atBen = read<ServerMessageUpdated>(ben.waitFor("message.updated")).message;
  MessageDto atAna = read<ServerMessageUpdated>(ana.waitFor("message.updated")).message;
  EXPECT_EQ(atBen.reaction.mine, "👍");
  EXPECT_FALSE(atBen.reaction.theirs);
  EXPECT_EQ(atAna.reaction.theirs, "👍");
  // The edit's rev was read at ben and the reaction's at ana: the later change must have the
  // higher number, whichever of the two reads it.
  EXPECT_GT(atAna.rev, edited.rev);
  ben.send(Json{{"type", "message.react"}, {"id", id}, {"emoji", "👍"}});
  EXPECT_FALSE(read<ServerMessageUpdated>(ben.waitFor("message.updated")).message.reaction.mine);
  EXPECT_FALSE(read<ServerMessageUpdated>(ana.waitFor("message.updated")).message.reaction.theirs);

  // Ben received this message and did not send it, so he may remove it for himself but not for
  // both. The refusal leaves it in place, which the next step relies on.
  ben.send(Json{{"type", "message.delete"}, {"id", id}, {"scope", "both"}});
  ServerMessageDeleteRefused refused =
      read<ServerMessageDeleteRefused>(ben.waitFor("message.delete.refused"));
  EXPECT_EQ(refused.reason, "not_allowed");
  ben.send(Json{{"type", "message.delete"}, {"id", id}, {"scope", "me"}});
  EXPECT_EQ(read<ServerMessageRemoved>(ben.waitFor("message.removed")).id, id);
  // Removing for "me" touches ben's side only, so ana still has the message that she then deletes
  // for both.
  EXPECT_FALSE(ana.receives("message.removed"));
  ana.send(Json{{"type", "message.delete"}, {"id", id}, {"scope", "both"}});
  EXPECT_EQ(read<ServerMessageRemoved>(ana.waitFor("message.removed")).id, id);
  ana.send(Json{{"type", "message.delete"}, {"id", id}, {"scope", "both"}});  // again: settles
  EXPECT_EQ(read<ServerMessageRemoved>(ana.waitFor("message.removed")).id, id);
}

TEST_F(RealtimeTest, PresenceAndActivityElsewhere) {
  SocketClient ana(service.socketUrl(), anaCookie);
  {
    // Ben's socket lives in a block of its own, because its destruction at the closing brace is
    // what takes him offline.
    SocketClient ben(service.socketUrl(), benCookie);
    ServerPresence online = read<ServerPresence>(ana.waitFor("presence"));
    EXPECT_EQ(online.userId, benId);
    EXPECT_TRUE(online.online);
    // Whoever arrives second is told at once who is already there; otherwise ben would not learn
    // of ana, who causes no further presence event.
    EXPECT_EQ(read<ServerPresence>(ben.waitFor("presence")).userId, anaId);
  }
  ServerPresence offline = read<ServerPresence>(ana.waitFor("presence"));
  EXPECT_EQ(offline.userId, benId);
  EXPECT_FALSE(offline.online);

  // Another device of ana's that is in use makes the first one "elsewhere"; one that opens
  // its socket while not in use ("active=0") does not, until it says it is.
  QUrl inactive = service.socketUrl();
  inactive.setQuery(QStringLiteral("active=0"));
  SocketClient phone(inactive, service.sessionFor("ana@example.test"));
  // Asserted because silence at ana proves something only if the phone really is connected.
  ASSERT_TRUE(phone.isOpen());
  EXPECT_FALSE(ana.receives("self.active"));
  // The phone itself is told straight away, since ana's first socket has been in use all along.
  EXPECT_TRUE(read<ServerSelfActive>(phone.waitFor("self.active")).elsewhere);
  phone.send(Json{{"type", "client.state"}, {"active", true}});
  EXPECT_TRUE(read<ServerSelfActive>(ana.waitFor("self.active")).elsewhere);
  // Once the phone is out of use, ana's first socket is no longer "elsewhere". For the phone
  // nothing changed, as that first socket stayed in use, so it gets no event.
  phone.send(Json{{"type", "client.state"}, {"active", false}});
  EXPECT_FALSE(read<ServerSelfActive>(ana.waitFor("self.active")).elsewhere);
  EXPECT_FALSE(phone.receives("self.active"));
}

TEST_F(RealtimeTest, AChatStartedWhileBothAreOnlineTellsEachThatTheOtherIs) {
  // Cleo (signed up through ana's invite, say) and ana share no chat yet: neither is told of
  // the other coming online.
  SocketClient ana(service.socketUrl(), anaCookie);
  SocketClient cleo(service.socketUrl(), cleoCookie);
  EXPECT_FALSE(ana.receives("presence"));
  EXPECT_FALSE(cleo.receives("presence"));
  // Cleo starts the chat with ana: from now on each sees the other online.
  HttpReply started =
      httpCall(service.baseUrl(), "POST", "/api/chats", Json{{"userId", anaId}}, cleoCookie);
  ASSERT_EQ(started.status, 200);
  // Picks presence events by person, so that one about somebody else is not mistaken for the
  // expected one. The default "" lets an event without userId fail the comparison instead of
  // throwing.
  auto presenceOf = [](const std::string& id) {
    return [id](const Json& event) { return event.value("userId", "") == id; };
  };
  EXPECT_TRUE(read<ServerPresence>(ana.waitFor("presence", presenceOf(cleoId))).online);
  EXPECT_TRUE(read<ServerPresence>(cleo.waitFor("presence", presenceOf(anaId))).online);
  // Opening it again tells nothing new.
  httpCall(service.baseUrl(), "POST", "/api/chats", Json{{"userId", anaId}}, cleoCookie);
  EXPECT_FALSE(ana.receives("presence"));
}

TEST_F(RealtimeTest, CloseHooksEndSocketsWithTheirCode) {
  RawSocket first(service.port(), anaCookie);
  ASSERT_TRUE(first.upgraded());
  // The hook returns how many sockets it closed: one, as ana has a single one open.
  EXPECT_EQ(service.closeSockets("ana@example.test", 1012), 1);
  EXPECT_EQ(first.waitCloseCode(), 1012);

  // Opened only after the first has closed, so the "closed" count of 1 in the reply is this socket
  // alone.
  SocketClient second(service.socketUrl(), anaCookie);
  HttpReply closed = httpCall(service.baseUrl(), "POST", "/api/test/close",
                              Json{{"email", "ana@example.test"}, {"code", 4001}});
  // The extra parentheses keep the preprocessor from taking the commas inside the braces as
  // separators of macro arguments.
  EXPECT_EQ(closed.body, (Json{{"ok", true}, {"closed", 1}}));
  EXPECT_EQ(second.waitClosed(), 4001);
  // The route does not take every code: 4001 passed above, 1001 is answered with 400.
  EXPECT_EQ(httpCall(service.baseUrl(), "POST", "/api/test/close",
                     Json{{"email", "ana@example.test"}, {"code", 1001}})
                .status,
            400);
}

TEST_F(RealtimeTest, FramesThatDoNotReadAreSkippedAndTheSocketStays) {
  SocketClient ana(service.socketUrl(), anaCookie);
  // Text that is not JSON, JSON that is no object, a missing type, a type that is no string, an
  // unknown type, and then events whose fields are wrong or incomplete.
  const char* frames[] = {
      "not json",
      "[1, 2]",
      R"({"chatId": "x"})",
      R"({"type": 5})",
      R"({"type": "no.such.event"})",
      R"({"type": "message.send", "clientId": 5, "chatId": "x", "body": "b"})",
      R"({"type": "sync", "chatId": "x"})",
      R"({"type": "call.start", "chatId": "x", "video": true})",
  };
  for (const char* frame : frames) ana.sendText(QString::fromUtf8(frame));
  // Balanced and therefore valid JSON, but nested 500 arrays deep within an object. Reading it
  // must not bring the connection down.
  ana.sendText(QStringLiteral("{\"a\":") + QString(500, QLatin1Char('[')) +
               QString(500, QLatin1Char(']')) + QLatin1Char('}'));
  // Sent after all the bad frames, so its acknowledgement shows that the service got past them.
  // Only then does an empty drain mean that none of them was answered.
  ana.send(sendEvent("c-1", "still here"));
  EXPECT_EQ(read<ServerMessageAck>(ana.waitFor("message.ack")).clientId, "c-1");
  EXPECT_TRUE(ana.isOpen());
  EXPECT_TRUE(ana.drain().empty());

  // A frame over the limit ends the connection, as the WebSocket protocol has it.
  ana.sendText(QString(70 * 1024, QLatin1Char('a')));
  // The text is 70 * 1024 = 71680 ASCII characters, as many bytes in UTF-8, and the close code is
  // 1009, message too big. This comes last because the socket is of no use afterwards.
  EXPECT_EQ(ana.waitClosed(), QWebSocketProtocol::CloseCodeTooMuchData);
}

}  // namespace
}  // namespace mirelvoss::test
