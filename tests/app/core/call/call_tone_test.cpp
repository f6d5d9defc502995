// The call tones over a fake player: idempotent start and stop, a stop during a start wins,
// failures logged per start, the two volumes, and the bundled ring. Then the platform's player
// on the test sound server: the ring is heard on the speaker.
#include <algorithm>
#include <memory>

#include <gtest/gtest.h>
#include <QFile>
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

}  // namespace
}  // namespace mirelvoss::call_tone_test
