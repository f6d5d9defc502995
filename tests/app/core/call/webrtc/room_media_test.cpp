// A call with the service's scripted peer, carried by real media: the person hears the peer's
// tone and sees its moving test pattern, and the agent's translated voice reaches this person
// only on the lines meant for them, beside the captions. Everything stays on loopback.
#include <cmath>

#include <QTest>

#include <gtest/gtest.h>

#include "app/core/call/webrtc/webrtc_call_room.h"
#include "app/gen/json_text.h"
#include "base/clock.h"
#include "localservice/room.h"
#include "localservice/room_media.h"
#include "tests/support/async_wait.h"
#include "tests/support/local_service.h"

namespace mirelvoss::test {
namespace {

constexpr int kMediaWaitMs = 20'000;

// What arrives from one member: the level and pitch of the newest 0.25 s.
struct Heard {
  std::vector<float> recent;
  double loudest = 0;  // the highest level of any 20 ms so far

  void take(const std::vector<float>& samples) {
    recent.insert(recent.end(), samples.begin(), samples.end());
    constexpr std::size_t kKeep = WebRtcMedia::kTapRate / 4;
    if (recent.size() > kKeep) recent.erase(recent.begin(), recent.end() - kKeep);
    constexpr std::size_t kPiece = WebRtcMedia::kTapRate / 50;
    for (std::size_t at = 0; at + kPiece <= samples.size(); at += kPiece) {
      double sum = 0;
      for (std::size_t i = at; i < at + kPiece; ++i) sum += samples[i] * samples[i];
      loudest = std::max(loudest, std::sqrt(sum / kPiece));
    }
  }
  double frequency() const {
    if (recent.size() < WebRtcMedia::kTapRate / 4) return 0;
    int crossings = 0;
    for (std::size_t i = 1; i < recent.size(); ++i) {
      if (recent[i - 1] < 0 && recent[i] >= 0) ++crossings;
    }
    return crossings * 4.0;
  }
};

TEST(RoomMediaTest, TheScriptedPeerSoundsAndLooksLikeACallAndTheAgentSpeaksOnlyToItsListener) {
  LocalService service;
  const std::string anaId = service.addAccount(kAna, "ana");
  localservice::NewAccount scripted;
  scripted.email = "peer@example.test";
  scripted.username = "peer";
  scripted.lang = "de";
  scripted.scripted = true;
  const std::string peerId = service.addAccount(scripted);
  localservice::Room& room = service.service().room();
  room.enableMedia();
  room.setTiming({.paceMs = 700});
  constexpr char kCall[] = "c1";
  room.open(kCall, anaId, peerId, /*video=*/true);
  room.answered(kCall);
  const std::string agentId = std::string("agent:") + kCall;

  std::map<std::string, Heard> heard;  // by the member it came from
  WebRtcMedia media;
  media.audioSource = "audiotestsrc is-live=true wave=silence";
  media.audioTap = [&](const std::string& from, std::vector<float> samples) {
    heard[from].take(samples);
  };
  media.iceAddresses = {"127.0.0.1"};
  auto ana = std::make_shared<WebRtcCallRoom>(webSocketConnector(SystemClock::instance()), media);
  // The agent's packets, and how loud its voice had been at ana's when each came.
  std::vector<std::pair<Json, double>> packets;
  Subscription data = ana->listenData([&](const RoomData& d) {
    packets.emplace_back(decodeJson(d.bytes.toStdString()), heard[agentId].loudest);
  });
  await(ana->openMic());
  await(ana->connect(room.address(kCall), room.issueToken(kCall, anaId)));
  await(ana->publishMic(true));

  // The peer's tone and its picture, which moves.
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return std::abs(heard[peerId].frequency() - 440) < 15; }, kMediaWaitMs))
      << heard[peerId].frequency() << " Hz";
  auto video = std::dynamic_pointer_cast<WebRtcVideoTrack>(ana->remoteVideo());
  ASSERT_TRUE(video);
  ASSERT_TRUE(QTest::qWaitFor([&] { return video->frames() > 0; }, kMediaWaitMs));
  const QImage first = video->frame().copy();
  EXPECT_EQ(first.size(), QSize(640, 360));
  ASSERT_TRUE(QTest::qWaitFor([&] { return video->frame() != first; }, kMediaWaitMs));

  // The agent's voice for ana comes with the line the peer spoke to her; the voice it spoke
  // for the peer before never reached her.
  ASSERT_TRUE(QTest::qWaitFor([&] { return heard[agentId].loudest > 0.05; }, kMediaWaitMs));
  int lines = 0;
  std::vector<std::string> voicedFor;
  for (const auto& [packet, loudest] : packets) {
    if (json::field(packet, "type") == "line") ++lines;
    if (json::field(packet, "type") == "voice") {
      voicedFor.push_back(json::field(packet, "for").get<std::string>());
      // Silent until ana's own voice began: the peer's, spoken before, did not come here.
      if (voicedFor.back() == anaId) {
        EXPECT_LT(loudest, 0.01) << "the peer's voice reached ana";
      }
    }
  }
  EXPECT_GE(lines, 4);  // captions of the first two sentences, partial and final
  EXPECT_EQ(voicedFor, (std::vector<std::string>{peerId, anaId}));
  // Of the agent's two voices, only ana's is received here.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        for (const RoomPeer& peer : ana->peers()) {
          if (peer.identity != agentId) continue;
          for (const RoomTrack& track : peer.tracks) {
            if (track.subscribed != (track.name == "ai-voice:" + anaId)) return false;
          }
          return true;
        }
        return false;
      },
      kMediaWaitMs));
  EXPECT_EQ(room.media()->linksUp(kCall), 2);  // the peer's and ana's voice

  await(ana->disconnect());
  room.close(kCall);
  EXPECT_EQ(room.media()->linksUp(kCall), 0);
}

}  // namespace
}  // namespace mirelvoss::test
