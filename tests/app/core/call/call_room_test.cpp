// The room seam: the video profiles and the network rule that picks one, the platform's
// connectivity, the streams every room publishes on, and the fake room the call tests drive.
#include <gtest/gtest.h>

#include "app/core/call/call_room.h"
#include "app/core/call/call_room_video.h"
#include "base/shared_future.h"
#include "tests/app/core/call/fake_call_room.h"
#include "tests/support/async_wait.h"

namespace mirelvoss::test {
namespace {

TEST(CallRoomProfiles, HighSendsThreeLayersAndSaverOneSmallerLayer) {
  const VideoProfileSettings& high = videoSettingsOf(CallVideoProfile::high);
  EXPECT_EQ(std::pair(high.captureWidth, high.captureHeight), std::pair(1280, 720));
  // The full-size layer is kept apart from lowerLayers, which run from smallest to largest: two
  // lower layers and this one make three.
  EXPECT_EQ(high.top, (VideoLayer{1280, 720, 30, 1'700'000}));
  EXPECT_TRUE(high.simulcast);
  EXPECT_EQ(high.lowerLayers,
            (std::vector<VideoLayer>{{320, 180, 15, 160'000}, {640, 360, 20, 450'000}}));
  EXPECT_EQ(receiveLayerOf(CallVideoProfile::high), RemoteVideoLayer::high);

  const VideoProfileSettings& saver = videoSettingsOf(CallVideoProfile::saver);
  EXPECT_EQ(std::pair(saver.captureWidth, saver.captureHeight), std::pair(640, 360));
  // These are the same numbers as the middle layer of the high profile, sent here as the single
  // layer.
  EXPECT_EQ(saver.top, (VideoLayer{640, 360, 20, 450'000}));
  EXPECT_FALSE(saver.simulcast);
  EXPECT_TRUE(saver.lowerLayers.empty());
  EXPECT_EQ(receiveLayerOf(CallVideoProfile::saver), RemoteVideoLayer::medium);
  for (const VideoProfileSettings* p : {&high, &saver}) {
    EXPECT_STREQ(p->codec, "vp8");
    EXPECT_STREQ(p->backupCodec, "vp8");
  }
}

TEST(CallRoomProfiles, ARefusalIsToldByItsText) {
  // The refusal words are found anywhere in the text and in any letter case, as "Access DENIED"
  // shows. An empty text is no refusal.
  for (const char* text : {"NotAllowedError: by user", "Permission dismissed", "Access DENIED"})
    EXPECT_TRUE(isMediaRefusal(text)) << text;
  for (const char* text : {"NotFoundError", "device busy", ""})
    EXPECT_FALSE(isMediaRefusal(text)) << text;
  EXPECT_STREQ(CallMediaDenied().what(), "CallMediaDenied");
}

// A platform reader the test answers.
class FakeReader final : public ConnectivityReader {
 public:
  // Holds check() open until the test completes or fails it, so a test decides when the platform's
  // first answer arrives.
  Completer<NetworkKinds> answer;
  int asked = 0;

  QCoro::Task<NetworkKinds> check() override {
    ++asked;
    co_return co_await answer.future();
  }
  Subscription listen(std::function<void(const NetworkKinds&)> listener) override {
    listener_ = std::move(listener);
    // Cancelling clears the listener through this, so the reader must outlive the subscription.
    // One listener is held at a time; a later listen() replaces it.
    return Subscription([this] { listener_ = nullptr; });
  }
  void change(const NetworkKinds& kinds) {
    if (listener_) listener_(kinds);
  }
  // Ends a question still unanswered when the test ends: the coroutine that asked it holds
  // this reader, and leaks with it while it waits.
  void abandon() {
    // Replacing the completer drops the one being waited on, and the flush then gives the waiting
    // coroutine its turn to end.
    answer = Completer<NetworkKinds>();
    flushEvents();
  }

 private:
  std::function<void(const NetworkKinds&)> listener_;
};

TEST(PlatformConnectivity, ThePlatformsAnswerPicksTheProfile) {
  struct Case {
    const char* name;
    std::optional<NetworkKinds> answer;  // none: not answered yet
    bool known;
    CallVideoProfile profile;
  };
  // Mobile counts as cellular when neither Wi-Fi nor Ethernet is there too; another kind beside it
  // does not lift the saver profile. Before an answer the network is taken as known and not
  // cellular. An empty set makes it unknown, yet the profile is still high.
  const Case cases[] = {
      {"no answer yet", std::nullopt, true, CallVideoProfile::high},
      {"mobile only", NetworkKinds{.mobile = true}, true, CallVideoProfile::saver},
      {"mobile and Wi-Fi", NetworkKinds{.wifi = true, .mobile = true}, true,
       CallVideoProfile::high},
      {"mobile and Ethernet", NetworkKinds{.ethernet = true, .mobile = true}, true,
       CallVideoProfile::high},
      {"Ethernet", NetworkKinds{.ethernet = true}, true, CallVideoProfile::high},
      {"mobile and another kind", NetworkKinds{.mobile = true, .other = true}, true,
       CallVideoProfile::saver},
      {"no network", NetworkKinds{}, false, CallVideoProfile::high},
  };
  for (const Case& c : cases) {
    auto reader = std::make_shared<FakeReader>();
    PlatformConnectivity connectivity(reader);
    // The constructor itself asks the platform, so the count is one before any event has run.
    EXPECT_EQ(reader->asked, 1) << c.name;
    if (c.answer) reader->answer.complete(*c.answer);
    flushEvents();
    EXPECT_EQ(connectivity.known(), c.known) << c.name;
    EXPECT_EQ(videoProfileFor(connectivity), c.profile) << c.name;
    // Needed for the case without an answer, whose question is still open here.
    reader->abandon();
  }
}

TEST(PlatformConnectivity, AFailedFirstQuestionKeepsTheWifiAssumption) {
  auto reader = std::make_shared<FakeReader>();
  PlatformConnectivity connectivity(reader);
  reader->answer.fail(std::make_exception_ptr(std::runtime_error("no backend")));
  flushEvents();
  EXPECT_TRUE(connectivity.known());
  EXPECT_FALSE(connectivity.cellular());
}

TEST(PlatformConnectivity, ChangesAreStoredBeforeTheyFireAndRepeatsAreDropped) {
  auto reader = std::make_shared<FakeReader>();
  PlatformConnectivity connectivity(reader);
  std::vector<bool> seen;  // cellular() as each listener call reads it
  // Reads the state back inside the callback, so a change fired before it was stored would record
  // the old value.
  Subscription s = connectivity.listenChanges([&] { seen.push_back(connectivity.cellular()); });

  reader->change({.wifi = true});  // what was assumed: no change
  reader->change({.mobile = true});
  reader->change({.mobile = true});
  reader->change({.wifi = true, .mobile = true});
  reader->change({});
  // Five changes give three calls. Wi-Fi matches the assumption and the second mobile is a repeat,
  // so both are dropped. The first mobile gives true, and adding Wi-Fi gives false. The empty set
  // fires as well, although cellular() stays false, because known() changes.
  EXPECT_EQ(seen, (std::vector<bool>{true, false, false}));
  EXPECT_FALSE(connectivity.known());

  s.cancel();
  reader->change({.mobile = true});
  EXPECT_EQ(seen.size(), 3u);
  // This test left the reader's first question unanswered throughout.
  reader->abandon();
}

TEST(RoomStreams, AListenerMayLeaveDuringADeliveryAndCloseEndsEveryStream) {
  RoomStreams streams;
  std::vector<std::string> heard;
  // Declared before the first listener so that its callback can capture it by reference; it is
  // filled in below, before any link is delivered.
  Subscription second;
  Subscription first = streams.listenConnection([&](RoomLink) {
    heard.push_back("first");
    second.cancel();
  });
  second = streams.listenConnection([&](RoomLink) { heard.push_back("second"); });
  Subscription data = streams.listenData([&](const RoomData&) { heard.push_back("data"); });
  streams.link(RoomLink::connected);
  // The second listener was registered when the delivery began, but the first cancelled it on the
  // way, so it must not be called.
  EXPECT_EQ(heard, (std::vector<std::string>{"first"}));

  streams.close();
  streams.link(RoomLink::disconnected);
  streams.data(RoomData{"agent:c1", "{}"});
  // Listening after close() is allowed and gives an inactive subscription, so a late caller needs
  // no check of its own.
  EXPECT_FALSE(streams.listenParticipants([](const std::vector<RoomPeer>&) {}).isActive());
  EXPECT_EQ(heard.size(), 1u);
}

TEST(FakeCallRoom, ConnectWaitsUntilTheTestLetsItJoin) {
  FakeCallRoom room;
  // With this gate set, connect() reports connecting and then waits until the test completes it.
  room.connectGate.emplace();
  room.peersNow({personPeer("ben"), agentPeer("c1")});
  std::vector<RoomLink> links;
  std::vector<std::size_t> lists;
  Subscription l = room.listenConnection([&](RoomLink link) { links.push_back(link); });
  Subscription p = room.listenParticipants(
      [&](const std::vector<RoomPeer>& peers) { lists.push_back(peers.size()); });

  SharedFuture<void> joining = share(room.connect("ws://room", "tok"));
  flushEvents();
  EXPECT_FALSE(joining.isFinished());
  EXPECT_EQ(links, std::vector<RoomLink>{RoomLink::connecting});
  // Publishing before the join is complete answers false instead of throwing.
  EXPECT_FALSE(await(room.publishCamera(CallFacing::front, CallVideoProfile::high)));

  room.connectGate->complete();
  await(joining);
  EXPECT_EQ(links, (std::vector<RoomLink>{RoomLink::connecting, RoomLink::connected}));
  // The two peers set before the join arrive as one list of two, once the room is connected.
  EXPECT_EQ(lists, std::vector<std::size_t>{2});
  EXPECT_EQ(room.peers()[0].trackOf(RoomTrackSource::microphone)->sid, "TR_mic_ben");
  EXPECT_FALSE(room.peers()[1].trackOf(RoomTrackSource::camera));
}

TEST(FakeCallRoom, ADisconnectWhileJoiningPublishesNeitherLinkNorPeers) {
  FakeCallRoom room;
  room.connectGate.emplace();
  std::vector<RoomLink> links;
  Subscription l = room.listenConnection([&](RoomLink link) { links.push_back(link); });
  SharedFuture<void> joining = share(room.connect("ws://room", "tok"));
  // The disconnect comes while connect() still waits at its gate. Once released, connect() must
  // end without an error but also without reporting connected or marking the room joined.
  await(room.disconnect());
  room.connectGate->complete();
  await(joining);
  EXPECT_EQ(links, std::vector<RoomLink>{RoomLink::connecting});
  EXPECT_FALSE(room.joined);
}

TEST(FakeCallRoom, RefusalsAndFailuresAreInjected) {
  FakeCallRoom room;
  room.denyMic = true;
  // The gate delays the refusal: openMic() throws after the gate completes, like a user who takes
  // time to answer the prompt.
  room.openMicGate.emplace();
  SharedFuture<void> opening = share(room.openMic());
  flushEvents();
  EXPECT_FALSE(opening.isFinished());  // pending until the test answers for the user
  room.openMicGate->complete();
  EXPECT_THROW(await(opening), CallMediaDenied);
  EXPECT_THROW(await(room.setMicEnabled(true)), CallMediaDenied);

  room.connectError = std::make_exception_ptr(std::runtime_error("no route"));
  EXPECT_THROW(await(room.connect("ws://room", "tok")), std::runtime_error);

  // Cleared so that the next connect succeeds, since the camera cases below need a joined room.
  room.connectError = nullptr;
  await(room.connect("ws://room", "tok"));
  room.denyCamera = true;
  EXPECT_THROW(await(room.publishCamera(CallFacing::back, CallVideoProfile::saver)),
               CallMediaDenied);
  room.denyCamera = false;
  // A camera that does not open gives false, while a denied one throws, so callers have two
  // outcomes to handle.
  room.cameraOpens = false;
  EXPECT_FALSE(await(room.publishCamera(CallFacing::front, CallVideoProfile::high)));
  // Attempts are recorded whether or not they succeed: the failed connect and the refused camera
  // are both in the list, in call order.
  EXPECT_EQ(room.calls, (QStringList{"openMic", "setMicEnabled on", "connect ws://room tok",
                                     "connect ws://room tok", "publishCamera back saver",
                                     "publishCamera front high"}));
}

}  // namespace
}  // namespace mirelvoss::test
