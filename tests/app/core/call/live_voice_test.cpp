// The translated-voice mixer against the fake room: which volumes it sets and which tracks it
// stops receiving, each only once.
#include <gtest/gtest.h>

#include "app/core/call/live_voice.h"
#include "tests/app/core/call/fake_call_room.h"
#include "tests/support/qt_printers.h"

namespace mirelvoss::live_voice_test {
namespace {

using test::FakeCallRoom;

constexpr char kCall[] = "c1";

RoomTrack voiceTrack(const std::string& listener, bool subscribed = true) {
  return {"TR_voice_" + listener,
          "ai-voice:" + listener,
          RoomTrackKind::audio,
          RoomTrackSource::other,
          subscribed,
          false};
}

// The agent with the translated voices for these listeners.
RoomPeer agentWith(std::vector<RoomTrack> tracks, std::string sid = "PA_agent") {
  RoomPeer agent = test::agentPeer(kCall, std::move(sid));
  agent.tracks = std::move(tracks);
  return agent;
}

class LiveVoiceTest : public ::testing::Test {
 public:
  QStringList calls() { return std::exchange(room->calls, {}); }

  std::shared_ptr<FakeCallRoom> room = std::make_shared<FakeCallRoom>();
  LiveVoice voice{kCall, SessionLive{}, "me", room};
};

TEST_F(LiveVoiceTest, TheOtherPersonIsLoweredWhileTheTranslatedVoiceSpeaks) {
  const std::vector<RoomPeer> before = {test::personPeer("peer"), agentWith({})};
  voice.onPeers(before);
  // No voice for this user yet: nothing is touched.
  EXPECT_EQ(calls(), QStringList());

  const std::vector<RoomPeer> peers = {test::personPeer("peer"),
                                       agentWith({voiceTrack("me"), voiceTrack("peer")})};
  voice.onPeers(peers);
  // The agent is at full volume already: only the person is lowered.
  EXPECT_EQ(calls(), QStringList({"unsubscribe TR_voice_peer", "setVolume peer 0.2"}));
  // The same list again changes nothing, and the other voice is not asked for again.
  voice.onPeers(peers);
  EXPECT_EQ(calls(), QStringList());

  struct Case {
    SessionLive live;
    QStringList expected;
  };
  const Case cases[] = {
      {{"both", LiveNote::down, false}, {"setVolume peer 1.0"}},
      {{"voice", std::nullopt, false}, {"setVolume peer 0.2"}},
      {{"voice", std::nullopt, true}, {"setVolume peer 1.0"}},
      {{"voice", LiveNote::limit, false}, {}},
      {{"text", std::nullopt, false}, {"setVolume agent:c1 0.0"}},
      {{"both", std::nullopt, false}, {"setVolume agent:c1 1.0", "setVolume peer 0.2"}},
  };
  for (const Case& c : cases) {
    voice.setLive(c.live, peers);
    EXPECT_EQ(calls(), c.expected) << c.live.mode;
  }
}

TEST_F(LiveVoiceTest, OtherAgentAudioIsDroppedOnceAndPeopleAreLeftAlone) {
  RoomPeer stranger = test::agentPeer("other-call", "PA_x");
  stranger.tracks.push_back(
      {"TR_x", "speech", RoomTrackKind::audio, RoomTrackSource::other, true, false});
  RoomTrack unheard = voiceTrack("ben", /*subscribed=*/false);
  RoomPeer peer = test::personPeer("peer", /*camera=*/true);
  peer.tracks.push_back(voiceTrack("peer"));  // a person naming a track like a voice
  const std::vector<RoomPeer> peers = {peer, stranger, agentWith({unheard})};
  voice.onPeers(peers);
  voice.onPeers(peers);
  EXPECT_EQ(calls(), QStringList({"unsubscribe TR_voice_peer", "unsubscribe TR_x"}));
  EXPECT_FALSE(voice.voiceHere());
}

TEST_F(LiveVoiceTest, ThePersonComesBackWhenTheAgentLeaves) {
  voice.onPeers({test::personPeer("peer"), agentWith({voiceTrack("me")})});
  EXPECT_EQ(calls(), QStringList({"setVolume peer 0.2"}));
  voice.onPeers({test::personPeer("peer")});
  EXPECT_EQ(calls(), QStringList({"setVolume peer 1.0"}));
}

TEST_F(LiveVoiceTest, TextModeSilencesTheAgentWhoseVolumeIsForgottenWhenItLeaves) {
  LiveVoice text{kCall, SessionLive{"text", std::nullopt, false}, "me", room};
  text.onPeers({test::personPeer("peer"), agentWith({voiceTrack("me")})});
  EXPECT_EQ(calls(), QStringList({"setVolume agent:c1 0.0"}));
  // The voice going away keeps the agent silent without asking the room again.
  text.onPeers({test::personPeer("peer"), agentWith({voiceTrack("me", false)})});
  EXPECT_EQ(calls(), QStringList());
  text.onPeers({test::personPeer("peer")});
  EXPECT_EQ(calls(), QStringList());
  // A new agent starts from the default volume again, so it is silenced again.
  text.onPeers({test::personPeer("peer"), agentWith({voiceTrack("me")}, "PA_agent2")});
  EXPECT_EQ(calls(), QStringList({"setVolume agent:c1 0.0"}));
}

}  // namespace
}  // namespace mirelvoss::live_voice_test
