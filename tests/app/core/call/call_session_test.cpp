// The media session over the fake room: the order it joins in, what it reports of the link and
// the other person, the agent's data, the camera chain, the network and the hold.
#include <gtest/gtest.h>

#include "app/core/call/call_session.h"
#include "tests/app/core/call/fake_call_room.h"
#include "tests/support/async_wait.h"
#include "tests/support/qt_printers.h"

namespace mirelvoss::call_session_test {
namespace {

using test::FakeCallRoom;
using test::FakeConnectivity;

constexpr char kCall[] = "c1";

// Returns a QString so that the link handler can join the name to its "link " prefix with a plain
// +.
QString nameOfLink(SessionLink link) {
  return nameOf(link);
}

// The session under test sits between two recorders: the fake room lists the calls made on it, and
// `heard` lists what the handlers were told. Each list keeps its own order, but nothing here ties
// a room call to an event in time, so the tests compare the two separately.
class CallSessionTest : public ::testing::Test {
 public:
  // Builds the session without joining, so a test can still set the room's peers, gates and
  // refusals, or a hold, before it calls connect().
  CallSessionTest() {
    SessionHandlers h;
    h.link = [this](SessionLink link) { heard << "link " + nameOfLink(link); };
    // Each flag adds a word only when it is set: a present person with an open microphone gives
    // "remote present mic", and nobody at all gives the bare "remote".
    h.remote = [this](const RemoteMedia& r) {
      heard << QStringLiteral("remote%1%2%3%4")
                   .arg(r.present ? " present" : "", r.mic ? " mic" : "",
                        r.micMuted ? " micMuted" : "", r.camera ? " camera" : "");
    };
    h.local = [this](bool camera, bool mic) {
      heard << QStringLiteral("local camera=%1 mic=%2").arg(camera).arg(mic);
    };
    h.failed = [this](bool denied) { heard << (denied ? "failed denied" : "failed"); };
    h.lost = [this] { heard << "lost"; };
    h.cameraDenied = [this] { heard << "cameraDenied"; };
    // Records the type alone, so the tests see which packets got through and in what order, not
    // what they carried.
    h.data = [this](const LiveData& d) { heard << "data " + QString::fromUtf8(d.type()); };
    h.agentReset = [this] { heard << "agentReset"; };
    h.agentSeen = [this] { heard << "agentSeen"; };
    session =
        std::make_shared<CallSession>(kCall, std::move(h), SessionLive{}, "me", network, room);
  }

  // Starts the join without waiting for its end, then runs the pending events. With a gate closed
  // in the room it returns while the join is still suspended there. An exception that escapes the
  // join fails the test, so a refused or failed join has to come back through the handlers
  // instead.
  void connect(bool camera = false, bool mic = true) {
    detached(session->connect("ws://room", "tok", camera, CallFacing::front, mic),
             [](const QString& message) { ADD_FAILURE() << message.toStdString(); });
    test::flushEvents();
  }
  // Reading empties the list, so each expectation covers only what happened since the last read. A
  // bare calls() or events() in a test throws away what the setup produced.
  QStringList calls() { return std::exchange(room->calls, {}); }
  QStringList events() { return std::exchange(heard, {}); }

  std::shared_ptr<FakeCallRoom> room = std::make_shared<FakeCallRoom>();
  std::shared_ptr<FakeConnectivity> network = std::make_shared<FakeConnectivity>();
  QStringList heard;
  // Declared last, so the fixture lets go of it first, while the `heard` list its handlers write
  // to still exists.
  std::shared_ptr<CallSession> session;
};

TEST_F(CallSessionTest, JoinsInOrderAndReportsTheOtherPerson) {
  // Listed before the join, so the session finds both of them in the room without any later change
  // of peers.
  room->peersNow({test::agentPeer(kCall), test::personPeer("peer", /*camera=*/true)});
  connect(/*camera=*/true);
  EXPECT_EQ(calls(), QStringList({"openMic", "connect ws://room tok", "setVideoReceive high",
                                  "publishMic on", "publishCamera front high"}));
  // While connecting the room already lists the other person; connected once joined.
  EXPECT_EQ(events(), QStringList({"link connecting", "remote present mic camera", "agentSeen",
                                   "link connected", "local camera=1 mic=1"}));
  session->leave();
  test::flushEvents();
  EXPECT_EQ(calls(), QStringList({"disconnect"}));
  // A change in the room after leaving must reach no handler, hence the empty list below.
  room->linkNow(RoomLink::reconnecting);
  EXPECT_EQ(events(), QStringList());
}

// Each case closes one gate, leaves while the join is suspended there, and then opens the gate.
// The join resumes in a session already left and has to stop: held at "connect", for example, it
// must not go on to setVideoReceive or publishMic.
TEST_F(CallSessionTest, LeavingDuringAnyWaitStopsTheJoin) {
  struct Case {
    const char* name;
    std::function<void(FakeCallRoom&)> gate;
    std::function<void(FakeCallRoom&)> open;
    QStringList calls;
  };
  const Case cases[] = {
      {"openMic",
       [](FakeCallRoom& r) { r.openMicGate.emplace(); },
       [](FakeCallRoom& r) { r.openMicGate->complete(); },
       {"openMic", "disconnect"}},
      {"connect",
       [](FakeCallRoom& r) { r.connectGate.emplace(); },
       [](FakeCallRoom& r) { r.connectGate->complete(); },
       {"openMic", "connect ws://room tok", "disconnect"}},
      {"camera",
       [](FakeCallRoom& r) { r.cameraGate.emplace(); },
       [](FakeCallRoom& r) { r.cameraGate->complete(); },
       {"openMic", "connect ws://room tok", "setVideoReceive high", "publishMic on",
        "publishCamera front high", "disconnect"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    room = std::make_shared<FakeCallRoom>();
    // The handlers stay unset because only the room's calls are compared here.
    session =
        std::make_shared<CallSession>(kCall, SessionHandlers{}, SessionLive{}, "me", network, room);
    c.gate(*room);
    connect(/*camera=*/true);
    session->leave();
    // Lets the leaving do its work while the gate is still closed; opening it earlier would let
    // the join run on before that.
    test::flushEvents();
    c.open(*room);
    test::flushEvents();
    // Nothing after the wait: no join, no publishing, no second disconnect worth reporting.
    QStringList made = calls();
    // Keeps the first of equal entries, so "openMic, disconnect, disconnect" compares as "openMic,
    // disconnect".
    made.removeDuplicates();
    EXPECT_EQ(made, c.calls);
  }
}

TEST_F(CallSessionTest, ARefusedMicrophoneOrAFailedJoinEndsTheSession) {
  room->denyMic = true;
  connect();
  EXPECT_EQ(calls(), QStringList({"openMic", "disconnect"}));
  // No "link connecting" comes before it: the microphone is asked for before the link is reported.
  EXPECT_EQ(events(), QStringList({"failed denied"}));

  room = std::make_shared<FakeCallRoom>();
  room->connectError = std::make_exception_ptr(std::runtime_error("no route"));
  // Only `lost` is set, so the link changes of this join leave nothing in the list.
  SessionHandlers h;
  h.lost = [this] { heard << "lost"; };
  session = std::make_shared<CallSession>(kCall, h, SessionLive{}, "me", network, room);
  connect();
  EXPECT_EQ(calls(), QStringList({"openMic", "connect ws://room tok", "disconnect"}));
  EXPECT_EQ(events(), QStringList({"lost"}));
}

TEST_F(CallSessionTest, TheLinkFollowsTheRoomAndTheOtherPerson) {
  connect();
  // Joined, but with nobody else in the room the link stays at connecting.
  EXPECT_EQ(events(), QStringList({"link connecting", "local camera=0 mic=1"}));
  struct Step {
    std::function<void(FakeCallRoom&)> act;
    QStringList heard;
  };
  RoomPeer weakPeer = test::personPeer("peer");
  weakPeer.weak = true;
  // The steps run on one session, and each starts from the state the one before it left. That is
  // why an empty room reads as weak here, while the same empty room read as connecting right after
  // the join.
  const Step steps[] = {
      // The agent alone is nobody to talk to.
      {[](FakeCallRoom& r) { r.peersNow({test::agentPeer(kCall)}); }, {"agentReset", "agentSeen"}},
      {[](FakeCallRoom& r) {
         r.peersNow({test::agentPeer(kCall), test::personPeer("peer")});
       },
       {"agentSeen", "link connected", "remote present mic"}},
      {[&](FakeCallRoom& r) { r.peersNow({weakPeer}); }, {"link weak"}},
      {[](FakeCallRoom& r) { r.peersNow({test::personPeer("peer")}); }, {"link connected"}},
      {[](FakeCallRoom& r) { r.linkNow(RoomLink::reconnecting); }, {"link lost"}},
      {[](FakeCallRoom& r) { r.linkNow(RoomLink::connected); }, {"link connected"}},
      // Gone after having been here: weak, not connecting.
      {[](FakeCallRoom& r) { r.peersNow({}); }, {"link weak", "remote"}},
      {[](FakeCallRoom& r) { r.peersNow({test::agentPeer(kCall, "PA_agent2")}); },
       {"agentReset", "agentSeen"}},
      {[](FakeCallRoom& r) { r.linkNow(RoomLink::disconnected); }, {"lost"}},
  };
  for (const Step& step : steps) {
    step.act(*room);
    test::flushEvents();
    EXPECT_EQ(events(), step.heard);
  }
  // The room's disconnect released the session by itself; the test never called leave().
  EXPECT_TRUE(session->released());
  EXPECT_EQ(calls().last(), "disconnect");
}

TEST_F(CallSessionTest, OnlyWellFormedDataOfThisCallsAgentGetsThrough) {
  connect();
  events();
  const QByteArray line =
      R"({"type":"line","v":1,"line":{"id":"L1","speakerId":"peer","original":"hi",)"
      R"("final":true,"lang":"en","to":"de"}})";
  // This packet and the next are the two that get through; each of the others breaks one
  // condition.
  room->packet("agent:c1", line);
  room->packet("agent:c1", R"({"type":"voice","v":1,"for":"me"})");
  room->packet("agent:c2", line);                                 // another call's agent
  room->packet("peer", line);                                     // the other person
  room->packet(std::nullopt, line);                               // nobody known
  room->packet("agent:c1", "{\"type\":\"line\"");                 // not JSON
  room->packet("agent:c1", R"({"type":"voice","v":1,"for":3})");  // wrong shape
  room->packet("agent:c1", R"({"type":"dance","v":1})");          // unknown type
  // The byte is added from an ordinary literal because a raw string would keep \xff as four
  // characters. The packet is whole JSON apart from that byte, which is not valid UTF-8.
  room->packet("agent:c1", QByteArray(R"({"type":"voice","v":1,"for":"m)") + "\xff\"}");
  EXPECT_EQ(events(), QStringList({"data line", "data voice"}));
}

TEST_F(CallSessionTest, CameraWorkRunsOneStepAtATimeInOrder) {
  connect();
  calls();
  events();
  room->cameraGate.emplace();
  // All three requests are made while the first is held at the gate, so the later ones have to
  // queue behind it.
  auto on = share(session->setCamera(true));
  auto off = share(session->setCamera(false));
  session->setFacing(CallFacing::back);
  test::flushEvents();
  // Neither stopCamera nor a facing change has reached the room while the first step waits.
  EXPECT_EQ(calls(), QStringList({"publishCamera front high"}));
  room->cameraGate->complete();
  EXPECT_TRUE(test::await(on));
  EXPECT_TRUE(test::await(off));
  test::flushEvents();
  // The facing step finds the camera off and leaves it alone.
  EXPECT_EQ(calls(), QStringList({"stopCamera"}));
  EXPECT_EQ(events(), QStringList({"local camera=1 mic=1", "local camera=0 mic=1"}));

  // A refusal reports itself and leaves the camera off; the next step still runs.
  room->cameraGate.reset();
  room->denyCamera = true;
  EXPECT_FALSE(test::await(session->setCamera(true)));
  room->denyCamera = false;
  EXPECT_TRUE(test::await(session->setCamera(true)));
  // The refused attempt and the repeated one both use the back camera: the facing chosen while the
  // camera was off was kept for the next publishing.
  EXPECT_EQ(calls(), QStringList({"publishCamera back high", "publishCamera back high"}));
  EXPECT_EQ(events(), QStringList({"cameraDenied", "local camera=1 mic=1"}));
  // A facing that cannot switch turns the camera off.
  room->facingSwitches = false;
  session->setFacing(CallFacing::front);
  test::flushEvents();
  EXPECT_EQ(calls(), QStringList({"setFacing front"}));
  EXPECT_EQ(events(), QStringList({"local camera=0 mic=1"}));
}

TEST_F(CallSessionTest, AChangeToMobileDataRepublishesTheCameraAndNoNetworkKeepsIt) {
  connect(/*camera=*/true);
  calls();
  network->change(/*known=*/true, /*cellular=*/true);
  test::flushEvents();
  // The reception is lowered first, then the camera is published again at the lower quality, with
  // its facing unchanged.
  EXPECT_EQ(calls(), QStringList({"setVideoReceive saver", "publishCamera front saver"}));
  network->change(/*known=*/false, /*cellular=*/false);
  test::flushEvents();
  EXPECT_EQ(calls(), QStringList());
  // Wi-Fi again, with the camera off: only the reception follows.
  EXPECT_TRUE(test::await(session->setCamera(false)));
  // Drops the stopCamera, so that the last check sees only what the network change caused.
  calls();
  network->change(/*known=*/true, /*cellular=*/false);
  test::flushEvents();
  EXPECT_EQ(calls(), QStringList({"setVideoReceive high"}));
}

TEST_F(CallSessionTest, AHoldKeepsTheMicrophoneOffUntilItEnds) {
  session->setHeld(true);  // before joining: the microphone is published muted
  connect();
  EXPECT_EQ(calls(), QStringList({"openMic", "connect ws://room tok", "setVideoReceive high",
                                  "publishMic off"}));
  events();
  // During a hold the choice is reported but not passed to the room. The last choice, on, is what
  // the end of the hold applies below.
  session->setMic(false);
  session->setMic(true);
  test::flushEvents();
  EXPECT_EQ(calls(), QStringList());
  EXPECT_EQ(events(), QStringList({"local camera=0 mic=0", "local camera=0 mic=1"}));
  session->setHeld(false);
  test::flushEvents();
  EXPECT_EQ(calls(), QStringList({"setMicEnabled on"}));
  session->setHeld(true);
  test::flushEvents();
  EXPECT_EQ(calls(), QStringList({"setMicEnabled off"}));
  // Ending the hold with the microphone refused fails the call as denied.
  room->denyMic = true;
  session->setHeld(false);
  test::flushEvents();
  // The list was last emptied before the holds, so this also shows that starting and ending them
  // reported nothing of their own.
  EXPECT_EQ(events(), QStringList({"failed denied"}));
}

}  // namespace
}  // namespace mirelvoss::call_session_test
