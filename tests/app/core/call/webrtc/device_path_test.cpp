// The desktop's devices: under the sound server that scripts/test starts, on null sinks of the
// test's own (one whose monitor stands for the microphone and one for the speaker), a room
// records from the virtual microphone and plays the other person and the agent's translated
// voice to the virtual speaker, takes both out of what the microphone hears of the speaker, and
// the devices chosen for calls are used by the next room and at once by a running one; a side
// that comes back with a fresh room is heard again. Without that server the tests are skipped.
#include <algorithm>
#include <cmath>
#include <iostream>
#include <optional>
#include <string>

#include <unistd.h>

#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "app/core/call/call_device_choice.h"
#include "app/core/call/webrtc/webrtc_call_room.h"
#include "base/clock.h"
#include "base/webrtc/loop_bridge.h"
#include "localservice/room.h"
#include "localservice/room_media.h"
#include "localservice/speech.h"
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
    ASSERT_TRUE(own.loaded());
  }

  // A speaker and a microphone of the test's own: the test sound server's default ones also
  // play and hear what other test programs play.
  OwnDevices own{"mv_path_" + std::to_string(::getpid())};
  LocalService service;
  localservice::Room& room = service.service().room();
  std::string anaId;
  std::string benId;
};

TEST_F(WebRtcDevicePathTest, RecordsFromTheMicrophoneAndPlaysToTheSpeaker) {
  // ana on the desktop's devices; ben on a test tone, reading what arrives.
  WebRtcMedia devices;
  devices.microphoneDevice = own.micFeed + ".monitor";
  devices.speakerDevice = own.speaker;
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
                     own.micFeed);
  TestPipeline speaker = listenAt(own.speaker);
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
  choice->set({.speaker = own.micFeed});
  WebRtcMedia tone;
  tone.audioSource = "audiotestsrc is-live=true freq=660";
  tone.iceAddresses = {"127.0.0.1"};
  tone.audioTap = [](const std::string&, std::vector<float>) {};

  TestPipeline speaker = listenAt(own.speaker);
  TestPipeline other = listenAt(own.micFeed);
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
  choice->set({.speaker = own.speaker});
  EXPECT_TRUE(hearsBen(speaker)) << speaker.listen().first << " Hz at the newly chosen speaker";
  await(ana->disconnect());
  await(ben.disconnect());
}

// Tones of 200 ms every 400 ms: noise suppression keeps them, as it keeps speech.
constexpr char kTicks[] =
    "audiotestsrc is-live=true wave=ticks tick-interval=400000000 apply-tick-ramp=true ";

// A tone of 200 ms every 400 ms for that long, as the agent's voice says it.
std::vector<std::int16_t> pulsedTone(double hz, int seconds) {
  std::vector<std::int16_t> samples(static_cast<std::size_t>(seconds) * localservice::kSpeechRate);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    if (i % (localservice::kSpeechRate * 2 / 5) >=
        static_cast<std::size_t>(localservice::kSpeechRate / 5))
      continue;
    samples[i] = static_cast<std::int16_t>(
        8'000 *
        std::sin(2 * std::acos(-1.0) * hz * static_cast<double>(i) / localservice::kSpeechRate));
  }
  return samples;
}

TEST_F(WebRtcDevicePathTest, ThePersonAndTheAgentPlayTogetherAndNeitherEchoesBack) {
  room.enableMedia();
  room.open("c2", anaId, benId);
  // Ana on the desktop's devices, whose speaker the microphone hears (a loudspeaker); ben
  // speaks a 660 Hz tone and reads what ana sends; the agent says ana's translated voice at
  // 880 Hz; and ana herself speaks at 550 Hz.
  WebRtcMedia devices;
  devices.microphoneDevice = own.micFeed + ".monitor";
  devices.speakerDevice = own.speaker;
  devices.iceAddresses = {"127.0.0.1"};
  WebRtcMedia tone;
  tone.audioSource = std::string(kTicks) + "freq=660 sine-periods-per-tick=132 volume=0.4";
  tone.iceAddresses = {"127.0.0.1"};
  std::vector<float> sent;  // what ana sends, as ben hears it: the newest second
  tone.audioTap = [&](const std::string& from, std::vector<float> samples) {
    if (from != anaId) return;
    sent.insert(sent.end(), samples.begin(), samples.end());
    if (sent.size() > 48'000) sent.erase(sent.begin(), sent.end() - 48'000);
  };
  TestPipeline speaker = listenAt(own.speaker);
  // The air between the speaker and the microphone: a few milliseconds.
  TestPipeline loudspeaker(
      std::string("pulsesrc buffer-time=20000 latency-time=5000 device=") + own.speaker +
      ".monitor ! pulsesink buffer-time=20000 latency-time=5000 device=" + own.micFeed);
  TestPipeline voice(
      std::string(kTicks) +
      "freq=550 sine-periods-per-tick=110 volume=0.25 ! pulsesink device=" + own.micFeed);
  ASSERT_TRUE(speaker.running() && loudspeaker.running() && voice.running());

  WebRtcCallRoom ana(webSocketConnector(SystemClock::instance()), devices);
  WebRtcCallRoom ben(webSocketConnector(SystemClock::instance()), tone);
  for (auto [r, id] : {std::pair{&ana, anaId}, std::pair{&ben, benId}}) {
    await(r->openMic());
    await(r->connect(room.address("c2"), room.issueToken("c2", id)));
    await(r->publishMic(true));
  }
  ASSERT_TRUE(QTest::qWaitFor([&] { return room.media()->linksUp("c2") == 2; }, 15'000));
  room.media()->say("c2", anaId, pulsedTone(880, 60));

  // Both voices come out of the speaker at once: neither holds the other up.
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return speaker.level(660) > 0.03 && speaker.level(880) > 0.03; }, 15'000))
      << speaker.level(660) << " at 660 Hz, " << speaker.level(880) << " at 880 Hz";
  // What ana sends keeps her own voice and loses what the microphone heard of the speaker:
  // the person's and the agent's.
  auto echoGone = [&] {
    const double own = toneLevel(sent, 550);
    return sent.size() == 48'000 && own > 0.02 && toneLevel(sent, 660) < own / 4 &&
           toneLevel(sent, 880) < own / 4;
  };
  const auto levels = [&] {
    return std::to_string(toneLevel(sent, 550)) + " of ana's voice, " +
           std::to_string(toneLevel(sent, 660)) + " of ben's, " +
           std::to_string(toneLevel(sent, 880)) + " of the agent's";
  };
  EXPECT_TRUE(QTest::qWaitFor(echoGone, 20'000)) << levels();
  // And it stays gone once the canceller has settled.
  const auto echoBack = [&] { return std::max(toneLevel(sent, 660), toneLevel(sent, 880)) > 0.04; };
  EXPECT_FALSE(QTest::qWaitFor(echoBack, 15'000)) << levels();

  // Each voice keeps its own volume in the mix: ben turned down under the agent's voice.
  const double benBefore = speaker.level(660);
  const double agentBefore = speaker.level(880);
  await(ana.setVolume(benId, 0.25));
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        return speaker.level(660) < benBefore * 0.4 && speaker.level(880) > agentBefore * 0.6;
      },
      10'000))
      << speaker.level(660) << " of ben's " << benBefore << ", " << speaker.level(880)
      << " of the agent's " << agentBefore;
  await(ana.disconnect());
  await(ben.disconnect());
}

// One side leaves the room and comes back with a room of its own, as a program that restarted
// or lost its connection for good; the parameter says whether it is the side that offers (the
// lower identity) or the one that answers. The two hear each other again at their speakers,
// the agent's translated voice reaches the new room, and the side that stayed never shows the
// other person connected while it hears nothing.
class WebRtcComingBackTest : public WebRtcDevicePathTest,
                             public ::testing::WithParamInterface<bool> {};

TEST_P(WebRtcComingBackTest, WhoComesBackWithAFreshRoomIsHeardAgain) {
  const bool offererComesBack = GetParam();
  room.enableMedia();
  room.open("c2", anaId, benId);
  struct Side {
    std::string id;
    int hz;
    OwnDevices devices;
    TestPipeline ear;
    std::shared_ptr<WebRtcCallRoom> room;
    Side(std::string id, int hz, const std::string& name)
        : id(std::move(id)), hz(hz), devices(name), ear(listenAt(devices.speaker)) {}
  };
  const std::string name = "mv_back_" + std::to_string(::getpid());
  const std::string& offererId = std::min(anaId, benId);
  const std::string& answererId = std::max(anaId, benId);
  Side stayer(offererComesBack ? answererId : offererId, 440, name + "_stays");
  Side comer(offererComesBack ? offererId : answererId, 660, name + "_comes");
  ASSERT_TRUE(stayer.devices.loaded() && comer.devices.loaded());
  ASSERT_TRUE(stayer.ear.running() && comer.ear.running());
  auto join = [&](Side& side) {
    WebRtcMedia media;
    media.audioSource = std::string(kTicks) + "freq=" + std::to_string(side.hz) +
                        " sine-periods-per-tick=" + std::to_string(side.hz / 5) + " volume=0.4";
    media.speakerDevice = side.devices.speaker;
    media.iceAddresses = {"127.0.0.1"};
    side.room =
        std::make_shared<WebRtcCallRoom>(webSocketConnector(SystemClock::instance()), media);
    await(side.room->openMic());
    await(side.room->connect(room.address("c2"), room.issueToken("c2", side.id)));
    await(side.room->publishMic(true));
  };
  constexpr double kHeard = 0.05;
  auto bothHear = [&] {
    return stayer.ear.toneLevel(comer.hz) > kHeard && comer.ear.toneLevel(stayer.hz) > kHeard;
  };
  auto levels = [&] {
    return std::to_string(stayer.ear.toneLevel(comer.hz)) + " at the speaker of the side that " +
           "stayed, " + std::to_string(comer.ear.toneLevel(stayer.hz)) + " at the other's";
  };

  join(stayer);
  std::optional<RoomLink> link;
  Subscription l = stayer.room->listenConnection([&](RoomLink now) { link = now; });
  join(comer);
  ASSERT_TRUE(QTest::qWaitFor(bothHear, 15'000)) << levels();

  // What the side that stays shows and hears, every 100 ms: the other person counts as
  // connected while the room is connected and lists them, not weak.
  struct Moment {
    qint64 ms;
    bool shownConnected;
    bool hears;
  };
  std::vector<Moment> moments;
  QElapsedTimer clock;
  clock.start();
  QTimer sampler;
  QObject::connect(&sampler, &QTimer::timeout, [&] {
    const std::vector<RoomPeer> peers = stayer.room->peers();
    const bool listed = std::any_of(peers.begin(), peers.end(), [&](const RoomPeer& p) {
      return p.identity == comer.id && !p.weak;
    });
    moments.push_back({clock.elapsed(), link == RoomLink::connected && listed,
                       stayer.ear.toneLevel(comer.hz) > kHeard});
  });
  sampler.start(100);

  // The other side goes, and a second later comes back with a fresh room.
  await(comer.room->disconnect());
  comer.room.reset();
  QTest::qWait(1'000);
  const qint64 back = clock.elapsed();
  join(comer);
  const bool again = QTest::qWaitFor(bothHear, 20'000);
  const qint64 heardAgain = clock.elapsed() - back;
  QTest::qWait(2'000);
  sampler.stop();
  std::cout << "heard again " << (again ? heardAgain : -1) << " ms after coming back\n";
  EXPECT_TRUE(again) << levels();
  // The agent speaks the translated voice of the side that came back, and its new room plays it.
  room.media()->say("c2", comer.id, pulsedTone(880, 30));
  EXPECT_TRUE(QTest::qWaitFor([&] { return comer.ear.toneLevel(880) > kHeard; }, 15'000))
      << comer.ear.toneLevel(880) << " of the agent's voice at the speaker of the new room";
  // Connected only with the other person heard within the last two seconds, or the next one
  // (the speaker plays what arrives a little later).
  for (const Moment& m : moments) {
    if (!m.shownConnected) continue;
    const bool heard = std::any_of(moments.begin(), moments.end(), [&](const Moment& n) {
      return n.hears && n.ms >= m.ms - 2'000 && n.ms <= m.ms + 1'000;
    });
    EXPECT_TRUE(heard) << "connected in silence at " << m.ms << " ms";
  }
  await(stayer.room->disconnect());
  await(comer.room->disconnect());
}

INSTANTIATE_TEST_SUITE_P(Side, WebRtcComingBackTest, ::testing::Bool(), [](const auto& info) {
  return std::string(info.param ? "TheOfferer" : "TheAnswerer");
});

TEST_F(WebRtcDevicePathTest, TheSpeakerPlaysAVoiceAtTheLevelSentAndLoudVoicesTogetherDoNotClip) {
  OwnDevices devices("mv_level_" + std::to_string(::getpid()));
  ASSERT_TRUE(devices.loaded());
  room.enableMedia();
  room.open("c3", anaId, benId);
  // Ana on the desktop's devices; ben speaks a tone at half scale, straight from its source.
  WebRtcMedia desktop;
  desktop.microphoneDevice = devices.mic;
  desktop.speakerDevice = devices.speaker;
  desktop.iceAddresses = {"127.0.0.1"};
  WebRtcMedia tone;
  tone.audioSource = std::string(kTicks) + "freq=660 sine-periods-per-tick=132 volume=0.5";
  tone.iceAddresses = {"127.0.0.1"};
  tone.audioTap = [](const std::string&, std::vector<float>) {};
  TestPipeline speaker = listenAt(devices.speaker);
  ASSERT_TRUE(speaker.running());

  WebRtcCallRoom ana(webSocketConnector(SystemClock::instance()), desktop);
  WebRtcCallRoom ben(webSocketConnector(SystemClock::instance()), tone);
  for (auto [r, id] : {std::pair{&ana, anaId}, std::pair{&ben, benId}}) {
    await(r->openMic());
    await(r->connect(room.address("c3"), room.issueToken("c3", id)));
    await(r->publishMic(true));
  }
  ASSERT_TRUE(QTest::qWaitFor([&] { return room.media()->linksUp("c3") == 2; }, 15'000));

  // Ben alone comes out at the level he sent: nothing in the mix adds gain.
  const auto levels = [&] {
    return std::to_string(speaker.toneLevel(660)) + " of ben's half-scale tone, " +
           std::to_string(speaker.toneLevel(880)) + " of the agent's, peak " +
           std::to_string(speaker.peak());
  };
  ASSERT_TRUE(QTest::qWaitFor([&] { return speaker.toneLevel(660) > 0.3; }, 15'000)) << levels();
  EXPECT_FALSE(QTest::qWaitFor([&] { return speaker.peak() > 0.56; }, 3'000)) << levels();
  EXPECT_NEAR(speaker.toneLevel(660), 0.5, 0.06) << levels();

  // The agent's voice near full scale joins him: together they go past full scale, and the
  // speaker still never reaches it.
  std::vector<std::int16_t> loud(static_cast<std::size_t>(30 * localservice::kSpeechRate));
  for (std::size_t i = 0; i < loud.size(); ++i) {
    loud[i] = static_cast<std::int16_t>(
        31'000 *
        std::sin(2 * std::acos(-1.0) * 880 * static_cast<double>(i) / localservice::kSpeechRate));
  }
  room.media()->say("c3", anaId, loud);
  ASSERT_TRUE(QTest::qWaitFor([&] { return speaker.toneLevel(880) > 0.5; }, 15'000)) << levels();
  EXPECT_FALSE(QTest::qWaitFor([&] { return speaker.peak() > 0.95; }, 5'000)) << levels();
  EXPECT_GT(speaker.toneLevel(660), 0.1) << levels();  // ben is still heard under it
  std::cout << "at the speaker: " << levels() << "\n";
  await(ana.disconnect());
  await(ben.disconnect());
}

}  // namespace
}  // namespace mirelvoss::test
