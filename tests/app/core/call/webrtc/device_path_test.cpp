// The desktop's devices: under the sound server that scripts/test starts (two null sinks, one
// whose monitor stands for the microphone and one for the speaker), a room records from the
// virtual microphone and plays the other person to the virtual speaker, and the devices chosen
// for calls are used by the next room and at once by a running one. Without that server the
// tests are skipped.
#include <cmath>

#include <QTest>

#include <gtest/gtest.h>

#include "app/core/call/call_device_choice.h"
#include "app/core/call/webrtc/webrtc_call_room.h"
#include "base/clock.h"
#include "base/webrtc/loop_bridge.h"
#include "localservice/room.h"
#include "tests/support/async_wait.h"
#include "tests/support/local_service.h"
#include "tests/support/sound/sound_server.h"

namespace mirelvoss::test {
namespace {

// Ana and ben in the open room of call "c1", on the test sound server.
class WebRtcDevicePathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!soundServerAnswers()) {
      GTEST_SKIP() << "no sound server with null sinks (scripts/test starts one; PULSE_SERVER)";
    }
    anaId = service.addAccount(kAna, "ana");
    benId = service.addAccount(kBen, "ben", "de");
    room.setTiming({.paceMs = 600'000});
    room.open("c1", anaId, benId);
  }

  LocalService service;
  localservice::Room& room = service.service().room();
  std::string anaId;
  std::string benId;
};

TEST_F(WebRtcDevicePathTest, RecordsFromTheMicrophoneAndPlaysToTheSpeaker) {
  // ana on the desktop's devices; ben on a test tone, reading what arrives.
  WebRtcMedia devices;
  devices.microphoneDevice = std::string(kMicFeed) + ".monitor";
  devices.speakerDevice = kSpeaker;
  devices.iceAddresses = {"127.0.0.1"};
  WebRtcMedia tone;
  tone.audioSource = "audiotestsrc is-live=true freq=660";
  tone.iceAddresses = {"127.0.0.1"};
  std::vector<float> atBen;
  tone.audioTap = [&](const std::string&, std::vector<float> samples) {
    atBen.insert(atBen.end(), samples.begin(), samples.end());
    if (atBen.size() > 12'000) atBen.erase(atBen.begin(), atBen.end() - 12'000);
  };
  auto level = [&] {
    double sum = 0;
    for (float s : atBen) sum += s * s;
    return atBen.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(atBen.size()));
  };

  // Someone speaks into the microphone (a tone; noise suppression may shape it, so only its
  // arrival is checked), and the speaker is listened to.
  TestPipeline voice(std::string("audiotestsrc is-live=true wave=sine freq=440 ! "
                                 "pulsesink device=") +
                     kMicFeed);
  TestPipeline speaker = listenAt(kSpeaker);
  ASSERT_TRUE(voice.running() && speaker.running());

  WebRtcCallRoom ana(webSocketConnector(SystemClock::instance()), devices);
  WebRtcCallRoom ben(webSocketConnector(SystemClock::instance()), tone);
  for (auto [r, id] : {std::pair{&ana, anaId}, std::pair{&ben, benId}}) {
    await(r->openMic());
    await(r->connect(room.address("c1"), room.issueToken("c1", id)));
    await(r->publishMic(true));
  }
  // What the virtual microphone hears reaches ben; ben's tone comes out of ana's speaker.
  EXPECT_TRUE(QTest::qWaitFor([&] { return level() > 0.02; }, 15'000)) << level();
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        auto [hz, rms] = speaker.listen();
        return rms > 0.05 && std::abs(hz - 660) < 20;
      },
      15'000))
      << speaker.listen().first << " Hz at the speaker";
  await(ana.disconnect());
  await(ben.disconnect());
}

TEST_F(WebRtcDevicePathTest, TheChosenSpeakerIsUsedByTheNextCallAndAtOnceByARunningOne) {
  // Ana's rooms come from the program's factory, made before anything was chosen.
  WebRtcMedia quiet;
  quiet.audioSource = "audiotestsrc is-live=true wave=silence";
  quiet.iceAddresses = {"127.0.0.1"};
  auto choice = std::make_shared<CallDeviceChoice>();
  CallRoomFactory anaRooms = webRtcCallRoomFactory(quiet, choice);
  choice->set({.speaker = kMicFeed});
  WebRtcMedia tone;
  tone.audioSource = "audiotestsrc is-live=true freq=660";
  tone.iceAddresses = {"127.0.0.1"};
  tone.audioTap = [](const std::string&, std::vector<float>) {};

  TestPipeline speaker = listenAt(kSpeaker);
  TestPipeline other = listenAt(kMicFeed);
  ASSERT_TRUE(speaker.running() && other.running());
  auto hearsBen = [](TestPipeline& at) {
    return QTest::qWaitFor(
        [&] {
          auto [hz, rms] = at.listen();
          return rms > 0.05 && std::abs(hz - 660) < 20;
        },
        15'000);
  };

  std::shared_ptr<CallRoom> ana = anaRooms();
  WebRtcCallRoom ben(webSocketConnector(SystemClock::instance()), tone);
  for (auto [r, id] : {std::pair<CallRoom*, std::string>{ana.get(), anaId},
                       std::pair<CallRoom*, std::string>{&ben, benId}}) {
    await(r->openMic());
    await(r->connect(room.address("c1"), room.issueToken("c1", id)));
    await(r->publishMic(true));
  }
  EXPECT_TRUE(hearsBen(other)) << other.listen().first << " Hz at the chosen speaker";
  // Chosen again during the call: the voice moves there.
  choice->set({.speaker = kSpeaker});
  EXPECT_TRUE(hearsBen(speaker)) << speaker.listen().first << " Hz at the newly chosen speaker";
  await(ana->disconnect());
  await(ben.disconnect());
}

}  // namespace
}  // namespace mirelvoss::test
