// What a person hears of a voice message, measured at a speaker of the test's own on the sound
// server that scripts/test starts (PULSE_SERVER): a null sink at the server's default latency,
// with rewinds, as a desktop's sink is, its monitor recorded the way a desktop records it. Each
// play of a message must be heard for at least 90% of the file's sound, and once: the first
// time, again and again, after another message, and after a pause and a seek, in both voices
// (the recording, AAC, and the synthesised voice, MP3). A message played over another silences
// it at once. Without that server the tests skip.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "app/core/media/voice/aac_writer.h"
#include "app/core/media/voice/audio_out.h"
#include "app/core/media/voice/voice_player.h"
#include "localservice/av_media.h"
#include "tests/support/sound/sound_server.h"

namespace mirelvoss {
namespace {

constexpr int kWaitMs = 20'000;
constexpr double kWhole = 0.9;
constexpr double kToneHz = 440;

// A tone of that length in the file: the recording as AAC in MP4 (as a take is), the
// synthesised voice as MP3 (as the service makes it).
QString writeVoice(const QTemporaryDir& dir, VoiceSource source, int ms, const QString& name,
                   double hz = kToneHz) {
  if (source == VoiceSource::original) {
    const QString path = dir.filePath(name + QStringLiteral(".m4a"));
    AacWriter writer;
    writer.open(path);
    std::vector<std::int16_t> tone(44'100 * ms / 1000);
    for (std::size_t i = 0; i < tone.size(); ++i) {
      tone[i] = static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * hz * i / 44'100.0));
    }
    writer.write(tone);
    writer.finish();
    return path;
  }
  const QString path = dir.filePath(name + QStringLiteral(".mp3"));
  return localservice::av::writeTone(path, ms, int(hz)) ? path : QString();
}

class VoiceSound : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::soundServerAnswers()) GTEST_SKIP() << "no sound server (scripts/test starts one)";
    ASSERT_TRUE(devices.loaded());
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(heard.recording());
  }

  // One press of play: the message plays to its end. The seconds heard.
  double playToTheEnd(const std::string& key, VoiceSource source, const QString& path) {
    const std::size_t from = heard.settle();
    player.play(key, source, LocalVoice{path}, [this] { ++failures; });
    EXPECT_TRUE(playing(key));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !player.playbackOf(key); }, kWaitMs));
    heard.settle();
    return heard.secondsOf(kToneHz, from);
  }

  bool playing(const std::string& key) {
    return QTest::qWaitFor(
        [&] {
          const std::optional<Playback> now = player.playbackOf(key);
          return now && now->playing && now->positionMs > 0 && now->durationMs.has_value();
        },
        kWaitMs);
  }

  static void report(const char* what, double seconds, double inFile) {
    std::printf("[heard] %s: %.2f s of %.2f s\n", what, seconds, inFile);
    EXPECT_GE(seconds, kWhole * inFile) << what;
    // Once: nothing of an earlier play or of another message sounds with it.
    EXPECT_LE(seconds, inFile + 0.1) << what;
  }

  test::OwnDefaultDevices devices{"voice"};
  test::Heard heard{devices.speaker};
  QTemporaryDir dir;
  VoicePlayer player{[] { return std::make_unique<PlatformAudioOut>(); },
                     std::make_shared<CachedVoiceFiles>(FolderFunction{}, nullptr)};
  int failures = 0;
};

struct Take {
  VoiceSource source;
  int ms;
};

class VoiceSoundOf : public VoiceSound, public ::testing::WithParamInterface<Take> {};

TEST_P(VoiceSoundOf, PlaysWholeThreeTimesInARow) {
  const Take take = GetParam();
  const QString path = writeVoice(dir, take.source, take.ms, QStringLiteral("voice"));
  ASSERT_FALSE(path.isEmpty());
  const double inFile = take.ms / 1000.0;
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const std::string what = voiceSourceName(take.source).toStdString() + " " +
                             std::to_string(take.ms) + " ms, play " + std::to_string(i + 1);
    report(what.c_str(), playToTheEnd("m1", take.source, path), inFile);
  }
  EXPECT_EQ(failures, 0);
}

INSTANTIATE_TEST_SUITE_P(Voices, VoiceSoundOf,
                         ::testing::Values(Take{VoiceSource::original, 1500},
                                           Take{VoiceSource::original, 5000},
                                           Take{VoiceSource::translated, 1500},
                                           Take{VoiceSource::translated, 5000}));

// The recording, the synthesised voice of another message, the recording again; then paused,
// moved to its middle and played on: heard from there to its end.
TEST_F(VoiceSound, PlaysWholeAfterAnotherMessageAndAfterAPauseAndASeek) {
  const QString first = writeVoice(dir, VoiceSource::original, 1500, QStringLiteral("first"));
  const QString other = writeVoice(dir, VoiceSource::translated, 1500, QStringLiteral("other"));
  ASSERT_FALSE(first.isEmpty());
  ASSERT_FALSE(other.isEmpty());
  report("original, first", playToTheEnd("m1", VoiceSource::original, first), 1.5);
  report("translated, another message", playToTheEnd("m2", VoiceSource::translated, other), 1.5);
  report("original, after another message", playToTheEnd("m1", VoiceSource::original, first),
         1.5);

  for (const auto& [source, path] :
       {std::pair{VoiceSource::original, first}, std::pair{VoiceSource::translated, other}}) {
    const std::string key = source == VoiceSource::original ? "m1" : "m2";
    player.play(key, source, LocalVoice{path}, [this] { ++failures; });
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          const std::optional<Playback> now = player.playbackOf(key);
          return now && now->playing && now->positionMs >= 300;
        },
        kWaitMs));
    player.pause();
    const std::size_t from = heard.settle();
    player.seek(key, source, 750);
    QElapsedTimer took;
    took.start();
    player.play(key, source, LocalVoice{path}, [this] { ++failures; });
    EXPECT_TRUE(playing(key));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !player.playbackOf(key); }, kWaitMs));
    // The progress went with the sound, not ahead of it.
    EXPECT_GE(took.elapsed(), kWhole * 750);
    heard.settle();
    const std::string what = voiceSourceName(source).toStdString() + ", after a pause and a seek";
    report(what.c_str(), heard.secondsOf(kToneHz, from), 0.75);
  }
  EXPECT_EQ(failures, 0);
}

// Another message played while one plays: the one falls silent at once, the other is heard
// whole, whichever voice either is in.
TEST_F(VoiceSound, AMessagePlayedOverAnotherSilencesItAtOnce) {
  constexpr double kOtherHz = 1250;
  for (const auto& [first, then] : {std::pair{VoiceSource::original, VoiceSource::translated},
                                    std::pair{VoiceSource::translated, VoiceSource::original}}) {
    const std::string what =
        voiceSourceName(first).toStdString() + ", then " + voiceSourceName(then).toStdString();
    SCOPED_TRACE(what);
    const QString longer = writeVoice(dir, first, 5000, QStringLiteral("long"));
    const QString other = writeVoice(dir, then, 1500, QStringLiteral("other"), kOtherHz);
    ASSERT_FALSE(longer.isEmpty());
    ASSERT_FALSE(other.isEmpty());
    const std::size_t from = heard.settle();
    test::Sounded sounded;
    player.play("m1", first, LocalVoice{longer}, [this] { ++failures; });
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          const std::optional<Playback> now = player.playbackOf("m1");
          if (now && now->playing) sounded.see(now->positionMs);
          return now && now->playing && now->positionMs >= 1000;
        },
        kWaitMs));
    const double before = sounded.seconds();
    player.play("m2", then, LocalVoice{other}, [this] { ++failures; });
    EXPECT_TRUE(playing("m2"));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !player.playbackOf("m2"); }, kWaitMs));
    heard.settle();
    const double firstHeard = heard.secondsOf(kToneHz, from);
    std::printf("[heard] %s: the first %.2f s after the other began\n", what.c_str(),
                std::max(0.0, firstHeard - before));
    EXPECT_LE(firstHeard - before, 0.2);
    report((what + ", the other").c_str(), heard.secondsOf(kOtherHz, from), 1.5);
  }
  EXPECT_EQ(failures, 0);
}

}  // namespace
}  // namespace mirelvoss
