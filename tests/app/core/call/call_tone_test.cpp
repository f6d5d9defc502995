// The call tones over a fake player: idempotent start and stop, a stop during a start wins,
// failures logged per start, the two volumes, and the bundled ring. Then the platform's player
// on the test sound server: the ring is heard on the speaker, and every ring of a run of calls
// from its start.
#include <algorithm>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QAudioDevice>
#include <QCoreApplication>
#include <QFile>
#include <QMediaDevices>
#include <QStringList>
#include <QTest>

#include "app/core/call/call_tone.h"
#include "base/async.h"
#include "base/provider.h"
#include "base/shared_future.h"
#include "tests/app/core/call/fake_tone_player.h"
#include "tests/support/async_wait.h"
#include "tests/support/log_capture.h"
#include "tests/support/qt_printers.h"
#include "tests/support/sound/sound_server.h"

namespace mirelvoss::call_tone_test {
namespace {

using test::FakeTonePlayer;
using test::ToneRecord;

class CallToneTest : public ::testing::Test {
 public:
  TonePlayerFactory factory() {
    return [record = record] { return std::make_shared<FakeTonePlayer>(record); };
  }
  void run(QCoro::Task<void> task) { test::await(std::move(task)); }
  QStringList calls() { return std::exchange(record->calls, {}); }

  std::shared_ptr<ToneRecord> record = std::make_shared<ToneRecord>();
  AssetCallTone tone{0.6, factory()};
  test::LogCapture log;
};

TEST_F(CallToneTest, StartAndStopAreIdempotentWithOnePlayer) {
  run(tone.start());
  run(tone.start());
  EXPECT_TRUE(tone.playing());
  EXPECT_EQ(calls(), QStringList({"loop", "play sounds/ringtone.wav 0.6"}));
  run(tone.stop());
  run(tone.stop());
  EXPECT_EQ(calls(), QStringList({"stop"}));
  run(tone.start());
  EXPECT_EQ(calls(), QStringList({"loop", "play sounds/ringtone.wav 0.6"}));
  EXPECT_EQ(record->players, 1);
}

TEST_F(CallToneTest, AStopDuringAStartWins) {
  // Before playback begins: it never does.
  record->loopGate.emplace();
  SharedFuture<void> started = share(tone.start());
  run(tone.stop());
  record->loopGate->complete();
  test::await(started);
  // Nothing played, and the player ends stopped.
  EXPECT_EQ(calls(), QStringList({"loop", "stop"}));
  EXPECT_FALSE(tone.playing());

  // While playback is beginning: stopped as soon as it began.
  record->loopGate.reset();
  record->playGate.emplace();
  started = share(tone.start());
  run(tone.stop());
  record->playGate->complete();
  test::await(started);
  EXPECT_EQ(calls(), QStringList({"loop", "play sounds/ringtone.wav 0.6", "stop", "stop"}));
}

TEST_F(CallToneTest, AFailureIsLoggedForEachStartAndTheToneStillCountsAsPlaying) {
  record->failPlay = true;
  run(tone.start());
  EXPECT_TRUE(tone.playing());
  EXPECT_EQ(log.lines().count("mirelvoss call: the waiting tone did not play (ToneNotPlayable)"),
            1);
  run(tone.start());  // still playing: nothing tried
  run(tone.stop());
  run(tone.start());
  EXPECT_EQ(log.lines().count("mirelvoss call: the waiting tone did not play (ToneNotPlayable)"),
            2);
}

TEST_F(CallToneTest, TheProvidersRingAtTheirVolumesAndReleaseThePlayerWhenDisposed) {
  auto container = std::make_unique<ProviderContainer>();
  container->overrideWithValue(tonePlayerFactoryProvider, factory());
  run(container->read(callToneProvider)->start());
  run(container->read(incomingRingProvider)->start());
  EXPECT_EQ(calls(), QStringList({"loop", "play sounds/ringtone.wav 0.6", "loop",
                                  "play sounds/ringtone.wav 1"}));
  container.reset();
  test::flushEvents();
  EXPECT_EQ(calls(), QStringList({"disposed", "disposed"}));
}

TEST(CallToneAsset, TheRingIsBundledAsAWave) {
  const std::shared_ptr<TonePlayer> player = soundEffectPlayer();
  QFile ring(QStringLiteral(":/assets/sounds/ringtone.wav"));
  ASSERT_TRUE(ring.open(QIODevice::ReadOnly));
  const QByteArray head = ring.read(12);
  EXPECT_EQ(head.left(4), "RIFF");
  EXPECT_EQ(head.mid(8, 4), "WAVE");
}

// The player's sound effect reports its loading from its own threads, more than once; a report
// that comes after the start it answered has ended must find nothing freed.
TEST(CallToneOnTheSoundServer, TheRingIsHeardAndItsPlayerOutlivesItsWaits) {
  if (!test::soundServerAnswers()) {
    GTEST_SKIP() << "no sound server with null sinks (scripts/test starts one; PULSE_SERVER)";
  }
  test::OwnDefaultDevices own("tone");
  ASSERT_TRUE(own.loaded());
  test::TestPipeline speaker = test::listenAt(own.speaker);
  ASSERT_TRUE(speaker.running());
  double loudest = 0;
  auto heard = [&] {
    loudest = std::max(loudest, speaker.listen().second);
    return loudest > 0.05;
  };

  // Stopped while the sound loads, then disposed: a new tone and a new player each round.
  for (int round = 0; round < 3; ++round) {
    AssetCallTone tone(1.0, soundEffectPlayer);
    SharedFuture<void> started = share(tone.start());
    test::await(tone.stop());
    test::await(started);
    tone.dispose();
    test::flushEvents();
  }

  AssetCallTone ring(1.0, soundEffectPlayer);
  test::await(ring.start());
  EXPECT_TRUE(QTest::qWaitFor(heard, 10'000)) << "loudest " << loudest;
  test::await(ring.stop());
  // Started again on the same player, and stopped for good.
  test::await(ring.start());
  test::await(ring.stop());
  ring.dispose();
  test::flushEvents();
}

// A person who gets one call after another hears every ring from its start: the ring of the
// provider, played again on each call, starts as soon after its call as every other one did,
// never late or silent. It plays on a speaker of the test's own from its first moment: a
// stream moved over from the shared speaker would lose its start there.
TEST(CallToneOnTheSoundServer, EveryRingOfARunOfCallsIsHeardFromItsStart) {
  if (!test::soundServerAnswers()) {
    GTEST_SKIP() << "no sound server with null sinks (scripts/test starts one; PULSE_SERVER)";
  }
  constexpr int kCalls = 10;
  constexpr int kRingMs = 1'200;  // both of the ring's beeps (0-0.4 s, 0.6-1.0 s)
  constexpr int kPauseMs = 1'500;
  test::OwnDevices own("mv_rings_" + std::to_string(QCoreApplication::applicationPid()));
  ASSERT_TRUE(own.loaded());
  QAudioDevice speaker;
  const auto listed = [&] {
    for (const QAudioDevice& device : QMediaDevices::audioOutputs()) {
      if (device.id() == QByteArray::fromStdString(own.speaker)) speaker = device;
    }
    return !speaker.isNull();
  };
  ASSERT_TRUE(QTest::qWaitFor(listed, 10'000));
  test::Heard heard(own.speaker, test::Heard::Pace::prompt);
  ASSERT_TRUE(heard.recording());
  heard.settle();
  ProviderContainer container;
  container.overrideWithValue(tonePlayerFactoryProvider, TonePlayerFactory([speaker] {
                                return soundEffectPlayerOn(speaker);
                              }));
  const std::shared_ptr<CallTone> ring = container.read(incomingRingProvider);

  std::vector<double> started;
  for (int call = 0; call < kCalls; ++call) {
    started.push_back(heard.now());
    test::await(ring->start());
    QTest::qWait(kRingMs);
    test::await(ring->stop());
    QTest::qWait(kPauseMs);
  }
  heard.settle();

  // When each ring was first heard after its start (a ring begins after a pause of more than
  // half the one between calls), counted from when the rings of later calls were as a rule
  // (their median): the recording's time runs behind the test's by the moment the recorder
  // took to connect. The program's first ring also readies its sound (in a test program under
  // load that took up to 0.55 s): it has to be heard, and is not timed. On an idle machine
  // every ring comes within 0.02 s of the rule; a test machine running eight test programs at
  // once delays one now and then by up to 0.3 s, where a ring of the reused player came 0.4 s
  // and more late, or not at all.
  constexpr double kPromptSeconds = 0.35;
  const std::vector<double> heardAt = heard.onsets(440, kPauseMs / 2000.0);
  ASSERT_EQ(heardAt.size(), started.size()) << "rings heard of " << kCalls;
  std::vector<double> after;
  for (std::size_t call = 0; call < started.size(); ++call) {
    after.push_back(heardAt[call] - started[call]);
  }
  std::vector<double> later(after.begin() + 1, after.end());
  std::sort(later.begin(), later.end());
  const double usual = later[later.size() / 2];
  QStringList late;
  for (double seconds : after) late << QString::number(seconds - usual, 'f', 2);
  std::cout << "each ring first heard, in seconds after rings were as a rule: "
            << late.join(QStringLiteral(" ")).toStdString() << std::endl;
  for (int call = 1; call < kCalls; ++call) {
    EXPECT_LE(after[call] - usual, kPromptSeconds) << "ring " << call + 1 << " of " << kCalls;
  }
}

}  // namespace
}  // namespace mirelvoss::call_tone_test
