// Calls over the realtime socket and their media room over real sockets: ringing, answering
// with tokens, the room's members and tracks, the agent's caption packets, the outcomes and
// the call line, and what the room refuses.
#include <string>

#include <gtest/gtest.h>
#include <QTest>

#include "app/gen/json_text.h"
#include "app/gen/live.h"
#include "app/gen/protocol.h"
#include "base/manual_clock.h"
#include "localservice/calls.h"
#include "localservice/realtime.h"
#include "localservice/room.h"
#include "tests/localservice/service_client.h"
#include "tests/localservice/socket_fixture.h"

namespace mirelvoss::test {
namespace {

class CallsTest : public TwoPeopleTest {
 protected:
  explicit CallsTest(Clock* clock = nullptr) : TwoPeopleTest(clock) {
    service.service().calls().setTiming({.ringMs = 300});
    service.service().room().setTiming({.paceMs = 10});
  }

  localservice::Room& room() { return service.service().room(); }

  // ana calls ben; the call's id as ben's ringing names it.
  std::string ring(SocketClient& ana, SocketClient& ben, bool video = false) {
    ana.send(ClientCallStart{.chatId = chatId, .video = video}.toJson());
    return read<ServerCallRinging>(ben.waitFor("call.ringing")).call.id;
  }

  // The call's state as the socket is told it, skipping the ones before.
  CallDto stateOf(SocketClient& socket, const char* state) {
    return read<ServerCallState>(
               socket.waitFor("call.state",
                              [&](const Json& e) { return e["call"]["state"] == state; }))
        .call;
  }

  std::unique_ptr<SocketClient> join(const ServerCallToken& token) {
    return std::make_unique<SocketClient>(QUrl(QString::fromStdString(token.url)), std::string(),
                                          "Bearer " + QByteArray::fromStdString(token.token));
  }

  // The upgrade's status line for a token (none: no header) at a room's path.
  QByteArray upgradeStatus(const std::string& callId, const std::optional<std::string>& token) {
    QByteArray head = "GET /room/" + QByteArray::fromStdString(callId) +
                      " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                      "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                      "Sec-WebSocket-Version: 13\r\n";
    if (token) head += "Authorization: Bearer " + QByteArray::fromStdString(*token) + "\r\n";
    return rawExchange(service.port(), head + "\r\n").left(12);
  }
};

std::vector<std::string> typesOf(const std::vector<Json>& events) {
  std::vector<std::string> out;
  for (const Json& e : events) out.push_back(e["type"]);
  return out;
}

TEST_F(CallsTest, AnAnsweredCallMeetsInTheRoomWithTheAgentAndEndsWithItsLine) {
  SocketClient ana(service.socketUrl(), anaCookie);
  SocketClient ben(service.socketUrl(), benCookie);
  const std::string callId = ring(ana, ben, /*video=*/true);

  // The caller learns the call's state before anything else of it.
  const Json first = ana.waitFor("call.state");
  EXPECT_EQ(first["call"]["id"], callId);
  EXPECT_EQ(first["call"]["state"], "ringing");
  EXPECT_EQ(first["call"]["callerId"], anaId);

  ben.send(ClientCallAccept{.callId = callId}.toJson());
  ana.waitFor("call.state", [](const Json& e) { return e["call"]["state"] == "active"; });
  ben.waitFor("call.state", [](const Json& e) { return e["call"]["state"] == "active"; });
  // waitFor keeps what came before: the tokens came first.
  const ServerCallToken anaToken = read<ServerCallToken>(ana.waitFor("call.token"));
  const ServerCallToken benToken = read<ServerCallToken>(ben.waitFor("call.token"));
  EXPECT_EQ(anaToken.callId, callId);
  EXPECT_NE(anaToken.token, benToken.token);
  EXPECT_EQ(anaToken.url, "ws://127.0.0.1:" + std::to_string(service.port()) + "/room/" + callId);

  const std::string agent = "agent:" + callId;
  auto anaRoom = join(anaToken);
  ASSERT_TRUE(anaRoom->isOpen());
  const Json anaJoined = anaRoom->waitFor("room.joined");
  EXPECT_EQ(anaJoined["identity"], anaId);
  ASSERT_EQ(anaJoined["members"].size(), 1u);
  EXPECT_EQ(anaJoined["members"][0]["identity"], agent);
  EXPECT_EQ(anaJoined["members"][0]["tracks"][0]["name"], "ai-voice:" + anaId);
  anaRoom->send(Json{{"type", "tracks"},
                     {"tracks",
                      {{{"sid", "TR_a1"},
                        {"name", "mic"},
                        {"kind", "audio"},
                        {"source", "microphone"},
                        {"muted", false}},
                       {{"sid", "TR_a2"},
                        {"name", "cam"},
                        {"kind", "video"},
                        {"source", "camera"},
                        {"muted", true}}}}});

  auto benRoom = join(benToken);
  const Json benJoined = benRoom->waitFor("room.joined");
  ASSERT_EQ(benJoined["members"].size(), 2u);
  EXPECT_EQ(benJoined["members"][0]["identity"], agent);
  const Json& anaAtBen = benJoined["members"][1];
  EXPECT_EQ(anaAtBen["identity"], anaId);
  EXPECT_EQ(anaAtBen["tracks"][1]["source"], "camera");
  EXPECT_EQ(anaAtBen["tracks"][1]["muted"], true);
  EXPECT_EQ(anaRoom->waitFor("member.joined")["member"]["identity"], benId);

  // The agent's captions reach both, stamped with its identity, partial before final.
  for (SocketClient* room : {anaRoom.get(), benRoom.get()}) {
    const Json partial = room->waitFor("data");
    EXPECT_EQ(partial["from"], agent);
    EXPECT_EQ(partial["topic"], "captions");
    LiveData line = LiveData::fromJson(decodeJson(partial["payload"].get<std::string>()));
    ASSERT_TRUE(line.as<LiveDataLine>());
    EXPECT_FALSE(line.as<LiveDataLine>()->line.isFinal);
    const Json final = room->waitFor("data");
    LiveData done = LiveData::fromJson(decodeJson(final["payload"].get<std::string>()));
    ASSERT_TRUE(done.as<LiveDataLine>());
    EXPECT_TRUE(done.as<LiveDataLine>()->line.isFinal);
    EXPECT_EQ(done.as<LiveDataLine>()->line.speakerId, anaId);
    EXPECT_EQ(done.as<LiveDataLine>()->line.translation, "[de] Hello, can you hear me?");
    const Json voice = room->waitFor("data");
    EXPECT_EQ(decodeJson(voice["payload"].get<std::string>())["for"], benId);
  }

  ana.send(ClientCallEnd{.callId = callId}.toJson());
  for (SocketClient* socket : {&ana, &ben}) {
    const CallDto ended = stateOf(*socket, "ended");
    EXPECT_EQ(ended.outcome, "completed");
    EXPECT_TRUE(ended.endedAt);
    const ServerMessageNew line = read<ServerMessageNew>(socket->waitFor("message.new"));
    EXPECT_EQ(line.message.kind, "call");
    EXPECT_EQ(line.message.senderId, anaId);
    ASSERT_TRUE(line.message.call && line.message.call->value);
    EXPECT_EQ(line.message.call->value->callId, callId);
    EXPECT_TRUE(line.message.call->value->video);
    EXPECT_EQ(line.message.call->value->outcome, "completed");
    EXPECT_GE(line.message.call->value->durationMs.value_or(-1), 0);
  }
  EXPECT_EQ(anaRoom->waitClosed(), 1000);
  EXPECT_EQ(benRoom->waitClosed(), 1000);
}

TEST_F(CallsTest, TheCallerWaitsInTheRoomWhileItRingsAndTheAnswerMeetsThemThere) {
  service.service().calls().setTiming({.ringMs = 60'000});
  SocketClient ana(service.socketUrl(), anaCookie);
  SocketClient ben(service.socketUrl(), benCookie);
  const std::string callId = ring(ana, ben);

  // While it rings: the ringing state, then the caller's token; the caller waits in the room
  // with the agent alone.
  std::vector<Json> toAna = ana.drain(300);
  std::erase_if(toAna, [](const Json& e) { return !e["type"].get<std::string>().starts_with("call."); });
  ASSERT_EQ(typesOf(toAna), (std::vector<std::string>{"call.state", "call.token"}));
  EXPECT_EQ(toAna[0]["call"]["state"], "ringing");
  auto anaRoom = join(read<ServerCallToken>(toAna[1]));
  const Json joined = anaRoom->waitFor("room.joined");
  ASSERT_EQ(joined["members"].size(), 1u);
  EXPECT_EQ(joined["members"][0]["identity"], "agent:" + callId);
  EXPECT_FALSE(ben.receives("call.token"));

  // The answer: the callee's token, the active state, and no second token for the caller.
  ben.send(ClientCallAccept{.callId = callId}.toJson());
  auto benRoom = join(read<ServerCallToken>(ben.waitFor("call.token")));
  stateOf(ana, "active");
  EXPECT_FALSE(ana.receives("call.token"));
  EXPECT_EQ(anaRoom->waitFor("member.joined")["member"]["identity"], benId);
  ana.send(ClientCallEnd{.callId = callId}.toJson());
  EXPECT_EQ(stateOf(ben, "ended").outcome, "completed");
  stateOf(ana, "ended");
  EXPECT_EQ(anaRoom->waitClosed(), 1000);

  // A ring that runs out closes the room the caller waited in.
  service.service().calls().setTiming({.ringMs = 300});
  ring(ana, ben);
  auto waited = join(read<ServerCallToken>(ana.waitFor("call.token")));
  waited->waitFor("room.joined");
  EXPECT_EQ(stateOf(ana, "ended").outcome, "missed");
  EXPECT_EQ(waited->waitClosed(), 1000);
}

TEST_F(CallsTest, EachWayACallEndsHasItsOutcome) {
  const std::string cleoChat = service.openChat("cleo@example.test", "ben@example.test");
  SocketClient ana(service.socketUrl(), anaCookie);
  SocketClient ben(service.socketUrl(), benCookie);
  SocketClient cleo(service.socketUrl(), cleoCookie);
  struct Case {
    const char* outcome;
    std::function<void(const std::string& callId)> act;
  };
  const Case cases[] = {
      {"declined",
       [&](const std::string& id) { ben.send(ClientCallDecline{.callId = id}.toJson()); }},
      {"cancelled", [&](const std::string& id) { ana.send(ClientCallEnd{.callId = id}.toJson()); }},
      {"missed", [](const std::string&) {}},  // the shortened ring runs out
      {"failed",
       [&](const std::string& id) {
         ben.send(ClientCallAccept{.callId = id}.toJson());
         stateOf(ana, "active");
         ben.send(ClientCallEnd{.callId = id, .failed = true}.toJson());
       }},
  };
  for (const Case& c : cases) {
    const std::string callId = ring(ana, ben);
    c.act(callId);
    for (SocketClient* socket : {&ana, &ben}) {
      EXPECT_EQ(stateOf(*socket, "ended").outcome, c.outcome) << c.outcome;
      const ServerMessageNew line = read<ServerMessageNew>(socket->waitFor("message.new"));
      EXPECT_EQ(line.message.call->value->outcome, c.outcome);
      EXPECT_FALSE(line.message.call->value->durationMs) << c.outcome;
    }
  }

  // Busy: ben is in a call with ana when cleo calls him; nothing rings at ben.
  const std::string callId = ring(ana, ben);
  ben.send(ClientCallAccept{.callId = callId}.toJson());
  stateOf(ben, "active");
  ben.drain();
  cleo.send(ClientCallStart{.chatId = cleoChat, .video = false}.toJson());
  const CallDto busy = stateOf(cleo, "ended");
  EXPECT_EQ(busy.outcome, "busy");
  EXPECT_EQ(busy.callerId, cleoId);
  EXPECT_EQ(read<ServerMessageNew>(cleo.waitFor("message.new")).message.call->value->outcome,
            "busy");
  EXPECT_FALSE(ben.receives("call.ringing"));

  // Limit: refused on demand, and nothing is made of it.
  service.service().calls().refuseNext(cleoId, "limit");
  cleo.send(ClientCallStart{.chatId = cleoChat, .video = false}.toJson());
  const ServerCallRefused refused = read<ServerCallRefused>(cleo.waitFor("call.refused"));
  EXPECT_EQ(refused.chatId, cleoChat);
  EXPECT_EQ(refused.reason, "limit");
  EXPECT_FALSE(cleo.receives("call.state"));
}

TEST_F(CallsTest, TheEndedStateGoesOutWhileTheRoomIsStillOpen) {
  SocketClient ana(service.socketUrl(), anaCookie);
  SocketClient ben(service.socketUrl(), benCookie);
  const std::string callId = ring(ana, ben);
  ben.send(ClientCallAccept{.callId = callId}.toJson());
  auto anaRoom = join(read<ServerCallToken>(ana.waitFor("call.token")));
  anaRoom->waitFor("room.joined");
  // What the service tells ana from here on is seen as it is sent, with the room as it is then.
  std::optional<std::vector<std::string>> roomWhenTold;
  service.service().realtime().setScripted(anaId);
  service.service().realtime().setScriptedSink([&](const std::string&, const Json& event) {
    if (event["type"] == "call.state" && event["call"]["state"] == "ended")
      roomWhenTold = room().members(callId);
  });
  ben.send(ClientCallEnd{.callId = callId}.toJson());
  ASSERT_TRUE(QTest::qWaitFor([&] { return roomWhenTold.has_value(); }, 5000));
  EXPECT_EQ(*roomWhenTold, (std::vector<std::string>{"agent:" + callId, anaId}));
  EXPECT_EQ(anaRoom->waitClosed(), 1000);
}

TEST_F(CallsTest, ARoomLetsInOnlyTheHolderOfALiveTokenForThatCall) {
  SocketClient ana(service.socketUrl(), anaCookie);
  SocketClient ben(service.socketUrl(), benCookie);
  const std::string callId = ring(ana, ben);
  ben.send(ClientCallAccept{.callId = callId}.toJson());
  const ServerCallToken token = read<ServerCallToken>(ana.waitFor("call.token"));
  ben.waitFor("call.token");

  EXPECT_EQ(upgradeStatus(callId, std::nullopt), "HTTP/1.1 401");
  EXPECT_EQ(upgradeStatus(callId, "not-a-token"), "HTTP/1.1 401");
  EXPECT_EQ(upgradeStatus("another-call", token.token), "HTTP/1.1 403");
  {
    auto first = join(token);
    ASSERT_TRUE(first->isOpen());
    // A newer socket with the token takes the older one's place, as a client coming back
    // after a drop the room has not noticed yet.
    auto again = join(token);
    EXPECT_TRUE(again->isOpen());
    first->waitClosed();
    EXPECT_FALSE(first->isOpen());
    EXPECT_EQ(room().members(callId), (std::vector<std::string>{"agent:" + callId, anaId}));
  }
  // Its socket gone, the same person may come back while the call runs.
  auto back = join(token);
  EXPECT_TRUE(back->isOpen());
  ana.send(ClientCallEnd{.callId = callId}.toJson());
  EXPECT_EQ(back->waitClosed(), 1000);
  EXPECT_EQ(upgradeStatus(callId, token.token), "HTTP/1.1 401");  // the call ended
}

TEST_F(CallsTest, TheRoomStampsEverySenderAndDropsWhatDoesNotBelong) {
  service.service().room().setTiming({.paceMs = 60'000});  // the agent keeps quiet
  SocketClient ana(service.socketUrl(), anaCookie);
  SocketClient ben(service.socketUrl(), benCookie);
  const std::string callId = ring(ana, ben);
  ben.send(ClientCallAccept{.callId = callId}.toJson());
  auto anaRoom = join(read<ServerCallToken>(ana.waitFor("call.token")));
  auto benRoom = join(read<ServerCallToken>(ben.waitFor("call.token")));
  anaRoom->waitFor("member.joined");
  benRoom->waitFor("room.joined");

  // A packet that names the agent as its sender is still ana's.
  anaRoom->send(Json{{"type", "data"},
                     {"from", "agent:" + callId},
                     {"identity", "agent:" + callId},
                     {"topic", "captions"},
                     {"payload", R"({"type":"note","v":1,"key":"call.translate.limit"})"}});
  EXPECT_EQ(benRoom->waitFor("data")["from"], anaId);

  // Dropped, and the socket stays open: not JSON, too large, a signal to someone outside the
  // call or to the agent, tracks that do not read, an unknown type.
  anaRoom->sendText(QStringLiteral("{not json"));
  anaRoom->sendText(QString::fromStdString(Json{
      {"type", "signal"},
      {"to", benId},
      {"data", std::string(localservice::Room::kMaxMessageBytes,
                           'x')}}.dump()));
  anaRoom->send(Json{{"type", "signal"}, {"to", cleoId}, {"data", "offer"}});
  anaRoom->send(Json{{"type", "signal"}, {"to", "agent:" + callId}, {"data", "offer"}});
  anaRoom->send(Json{{"type", "tracks"}, {"tracks", {{{"sid", 3}}}}});
  anaRoom->send(Json{{"type", "kick"}, {"identity", benId}});
  // The opaque signalling between the two goes through as it was.
  const Json offer = {{"sdp", "v=0"}, {"kind", "offer"}};
  anaRoom->send(Json{{"type", "signal"}, {"to", benId}, {"data", offer}});
  const std::vector<Json> atBen = benRoom->drain(300);
  EXPECT_EQ(typesOf(atBen), std::vector<std::string>{"signal"});
  ASSERT_EQ(atBen.size(), 1u);
  EXPECT_EQ(atBen[0]["from"], anaId);
  EXPECT_EQ(atBen[0]["data"], offer);
  EXPECT_TRUE(anaRoom->isOpen());

  // Leaving is told to the others.
  anaRoom.reset();
  EXPECT_EQ(benRoom->waitFor("member.left")["identity"], anaId);
}

TEST_F(CallsTest, InCallEventsReachTheOtherPersonOrTheAgent) {
  SocketClient ana(service.socketUrl(), anaCookie);
  SocketClient ben(service.socketUrl(), benCookie);
  const std::string callId = ring(ana, ben);
  ben.send(ClientCallAccept{.callId = callId}.toJson());
  auto benRoom = join(read<ServerCallToken>(ben.waitFor("call.token")));
  // The agent speaks once both people are in.
  auto anaRoom = join(read<ServerCallToken>(ana.waitFor("call.token")));
  stateOf(ana, "active");

  ana.send(ClientCallCamera{.callId = callId, .on = false}.toJson());
  const Json camera = ben.waitFor("call.camera");
  EXPECT_EQ(camera["userId"], anaId);
  EXPECT_EQ(camera["on"], false);
  EXPECT_FALSE(ana.receives("call.camera"));

  ana.send(ClientCallTranslate{.callId = callId, .mode = {{"text"}}}.toJson());
  EXPECT_EQ(read<ServerCallTranslation>(ben.waitFor("call.translation")).state, "on");
  ASSERT_TRUE(service.service().calls().askNotice(callId, true));
  EXPECT_TRUE(read<ServerCallNoticeAsk>(ana.waitFor("call.notice.ask")).full);
  ben.send(ClientCallNotice{.callId = callId, .kind = {"full"}, .choice = {"off"}}.toJson());
  const ServerCallTranslation off = read<ServerCallTranslation>(
      ana.waitFor("call.translation", [](const Json& e) { return e["state"] == "off"; }));
  EXPECT_EQ(off.by, benId);
  EXPECT_EQ(off.why, "declined");

  // The agent says a final line again when asked.
  benRoom->waitFor("data", [](const Json& e) {
    return decodeJson(e["payload"].get<std::string>())["line"]["final"] == true;
  });
  ben.send(ClientCallRetranslate{.callId = callId, .lineId = "L1"}.toJson());
  const Json again = benRoom->waitFor("data", [](const Json& e) {
    return decodeJson(e["payload"].get<std::string>())["line"]["id"] == "L1";
  });
  EXPECT_EQ(again["from"], "agent:" + callId);
}

// The service's time is a manual clock here, so the grace and the call's length are exact.
struct ManualTime {
  ManualClock clock;
};

class CallPresenceTest : public ManualTime, public CallsTest {
 protected:
  CallPresenceTest() : CallsTest(&clock) {
    service.service().calls().setTiming({});  // the real ring and grace
    service.service().room().setTiming({.paceMs = 600'000});
  }
  static constexpr std::int64_t kGoneMs = localservice::CallTiming{}.goneMs;

  // ben answers ana's call; both join its room unless told otherwise.
  struct Answered {
    std::string callId;
    ServerCallToken anaToken, benToken;
    std::unique_ptr<SocketClient> anaRoom, benRoom;
  };
  Answered answer(SocketClient& ana, SocketClient& ben, bool join = true) {
    Answered a;
    a.callId = ring(ana, ben);
    ben.send(ClientCallAccept{.callId = a.callId}.toJson());
    a.anaToken = read<ServerCallToken>(ana.waitFor("call.token"));
    a.benToken = read<ServerCallToken>(ben.waitFor("call.token"));
    stateOf(ana, "active");
    if (!join) return a;
    a.anaRoom = CallsTest::join(a.anaToken);
    a.anaRoom->waitFor("room.joined");
    a.benRoom = CallsTest::join(a.benToken);
    a.benRoom->waitFor("room.joined");
    a.anaRoom->waitFor("member.joined");
    hears(*a.anaRoom, true);
    hears(*a.benRoom, true);
    return a;
  }
  // A person's room socket says whether the other's media reaches them, and the room has it.
  void hears(SocketClient& room, bool up) {
    room.send(Json{{"type", "media"}, {"up", up}});
    room.drain(50);
  }
  bool running(const std::string& callId) {
    return service.service().calls().call(callId)->state != "ended";
  }
};

TEST_F(CallPresenceTest, AVanishedPersonEndsTheCallWithTheTimeBothWereIn) {
  auto ana = std::make_unique<SocketClient>(service.socketUrl(), anaCookie);
  auto ben = std::make_unique<SocketClient>(service.socketUrl(), benCookie);
  Answered call = answer(*ana, *ben);
  clock.advance(42'000);

  // ben's program dies: its room socket and its realtime socket go.
  call.benRoom.reset();
  ben.reset();
  call.anaRoom->waitFor("member.left");
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return service.service().realtime().connectionCount(benId) == 0; }, 5000));
  clock.advance(kGoneMs - 1);
  EXPECT_TRUE(running(call.callId));
  clock.advance(1);
  EXPECT_EQ(stateOf(*ana, "ended").outcome, "completed");
  const ServerMessageNew line = read<ServerMessageNew>(ana->waitFor("message.new"));
  EXPECT_EQ(line.message.call->value->durationMs, 42'000);
  EXPECT_EQ(call.anaRoom->waitClosed(), 1000);

  // ben's program, started again, calls ana: it rings, it is not busy with a ghost.
  SocketClient benAgain(service.socketUrl(), benCookie);
  benAgain.send(ClientCallStart{.chatId = chatId, .video = false}.toJson());
  EXPECT_EQ(read<ServerCallRinging>(ana->waitFor("call.ringing")).call.callerId, benId);
}

TEST_F(CallPresenceTest, ARoomSocketBackWithinTheGraceKeepsTheCallAndTheGapIsNotCounted) {
  SocketClient ana(service.socketUrl(), anaCookie);
  SocketClient ben(service.socketUrl(), benCookie);
  Answered call = answer(ana, ben);
  clock.advance(10'000);
  call.benRoom.reset();
  call.anaRoom->waitFor("member.left");
  clock.advance(kGoneMs - 1'000);
  call.benRoom = join(call.benToken);
  call.anaRoom->waitFor("member.joined");
  hears(*call.benRoom, true);
  clock.advance(kGoneMs + 5'000);
  EXPECT_TRUE(running(call.callId));
  ana.send(ClientCallEnd{.callId = call.callId}.toJson());
  stateOf(ben, "ended");
  const ServerMessageNew line = read<ServerMessageNew>(ben.waitFor("message.new"));
  EXPECT_EQ(line.message.call->value->durationMs, 10'000 + kGoneMs + 5'000);
}

TEST_F(CallPresenceTest, TheLineCountsOnlyWhileEachHearsTheOther) {
  SocketClient ana(service.socketUrl(), anaCookie);
  SocketClient ben(service.socketUrl(), benCookie);
  Answered call = answer(ana, ben);
  clock.advance(10'000);
  // ben's media stops reaching ana for 7 s, both still in the room; ben is told, and counts
  // the same.
  hears(*call.anaRoom, false);
  const Json told = call.benRoom->waitFor("member.media");
  EXPECT_EQ(told, (Json{{"type", "member.media"}, {"identity", anaId}, {"hears", false}}));
  clock.advance(7'000);
  hears(*call.anaRoom, true);
  clock.advance(3'000);
  ben.send(ClientCallEnd{.callId = call.callId}.toJson());
  stateOf(ana, "ended");
  EXPECT_EQ(read<ServerMessageNew>(ana.waitFor("message.new")).message.call->value->durationMs,
            13'000);
  // Two who never heard each other had no call: it failed.
  Answered silent = answer(ana, ben, /*join=*/false);
  auto anaRoom = join(silent.anaToken);
  auto benRoom = join(silent.benToken);
  anaRoom->waitFor("member.joined");
  benRoom.reset();
  anaRoom->waitFor("member.left");
  clock.advance(kGoneMs);
  EXPECT_EQ(stateOf(ana, "ended").outcome, "failed");
}

TEST_F(CallPresenceTest, ARoomSocketThatFallsSilentIsClosedAndTheCallEndsAfterTheGrace) {
  room().setLiveness({.pingMs = 100, .silentMs = 1'000});
  SocketClient ana(service.socketUrl(), anaCookie);
  SocketClient ben(service.socketUrl(), benCookie);
  Answered call = answer(ana, ben, /*join=*/false);
  auto anaRoom = join(call.anaToken);
  anaRoom->waitFor("room.joined");
  // ben's network goes once he is in: his socket says nothing more, not even a pong, and no
  // close comes.
  RawSocket benRoom(service.port(), "/room/" + QByteArray::fromStdString(call.callId),
                    "Authorization: Bearer " + QByteArray::fromStdString(call.benToken.token));
  ASSERT_TRUE(benRoom.upgraded());
  anaRoom->waitFor("member.joined");
  EXPECT_EQ(anaRoom->waitFor("member.left")["identity"], benId);
  // ana answers the pings: she stays.
  EXPECT_EQ(room().members(call.callId), (std::vector<std::string>{"agent:" + call.callId, anaId}));
  clock.advance(kGoneMs);
  // Nothing of ben's ever reached ana: the call failed.
  EXPECT_EQ(stateOf(ana, "ended").outcome, "failed");
}

TEST_F(CallPresenceTest, APersonWhoNeverComesIntoTheRoomEndsTheCallAfterTheGrace) {
  SocketClient ana(service.socketUrl(), anaCookie);
  SocketClient ben(service.socketUrl(), benCookie);
  // ben answers and never comes into the room; ana is there.
  Answered call = answer(ana, ben, /*join=*/false);
  auto anaRoom = join(call.anaToken);
  anaRoom->waitFor("room.joined");
  clock.advance(kGoneMs - 1);
  EXPECT_TRUE(running(call.callId));
  clock.advance(1);
  EXPECT_EQ(stateOf(ana, "ended").outcome, "failed");
}

TEST_F(CallPresenceTest, AnAccountWithEverySocketGoneEndsItsCalls) {
  // ben answered but never came into the room, and then his program went.
  auto ana = std::make_unique<SocketClient>(service.socketUrl(), anaCookie);
  auto ben = std::make_unique<SocketClient>(service.socketUrl(), benCookie);
  Answered call = answer(*ana, *ben, /*join=*/false);
  ben.reset();
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return service.service().realtime().connectionCount(benId) == 0; }, 5000));
  clock.advance(kGoneMs);
  EXPECT_EQ(stateOf(*ana, "ended").outcome, "failed");
  EXPECT_FALSE(read<ServerMessageNew>(ana->waitFor("message.new")).message.call->value->durationMs);

  // A caller whose program goes while it rings: cancelled. Back within the grace: it rings on.
  ben = std::make_unique<SocketClient>(service.socketUrl(), benCookie);
  const std::string kept = ring(*ana, *ben);
  ana.reset();
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return service.service().realtime().connectionCount(anaId) == 0; }, 5000));
  clock.advance(kGoneMs - 1'000);
  ana = std::make_unique<SocketClient>(service.socketUrl(), anaCookie);
  clock.advance(kGoneMs);
  EXPECT_TRUE(running(kept));
  ana->send(ClientCallEnd{.callId = kept}.toJson());
  stateOf(*ben, "ended");
  const std::string gone = ring(*ana, *ben);
  ana.reset();
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return service.service().realtime().connectionCount(anaId) == 0; }, 5000));
  clock.advance(kGoneMs);
  EXPECT_EQ(stateOf(*ben, "ended").outcome, "cancelled");
  EXPECT_EQ(service.service().calls().call(gone)->outcome, "cancelled");
}

TEST(ScriptedPeerCalls, ThePeerAnswersACallAndHangsUpOnItsClock) {
  LocalService service(nullptr, {.answerMs = 20, .hangUpMs = 50});
  service.addAccount("ana@example.test", "ana");
  localservice::NewAccount peer;
  peer.email = "peer@example.test";
  peer.username = "peer";
  peer.scripted = true;
  service.addAccount(peer);
  const std::string chatId = service.openChat("ana@example.test", "peer@example.test");
  SocketClient ana(service.socketUrl(), service.sessionFor("ana@example.test"));
  ana.send(ClientCallStart{.chatId = chatId, .video = false}.toJson());
  ana.waitFor("call.token");
  ana.waitFor("call.state", [](const Json& e) { return e["call"]["state"] == "active"; });
  const Json ended =
      ana.waitFor("call.state", [](const Json& e) { return e["call"]["state"] == "ended"; });
  EXPECT_EQ(ended["call"]["outcome"], "completed");
}

}  // namespace
}  // namespace mirelvoss::test
