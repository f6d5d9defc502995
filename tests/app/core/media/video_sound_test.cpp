// What a person hears and sees of a video, measured at a speaker of the test's own on the sound
// server that scripts/test starts (PULSE_SERVER): a null sink at the server's default latency,
// with rewinds, as a desktop's sink is, its monitor recorded the way a desktop records it. A
// video with sound is heard for at least 90% of its sound each time it plays: the first time,
// again from its end, and in every round of a loop; a player given no volume (a GIF) stays
// silent; a player that goes stops its sound at once (within 0.2 s of going). Its frames
// arrive, drawn. Without that server the tests skip.
#include <algorithm>
#include <cstdio>

#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "app/core/media/video_player.h"
#include "localservice/av_media.h"
#include "tests/support/async_wait.h"
#include "tests/support/pixels.h"
#include "tests/support/sound/sound_server.h"

namespace mirelvoss {
namespace {

constexpr int kWaitMs = 20'000;
constexpr double kWhole = 0.9;
constexpr int kToneHz = 880;
// What the speaker may still play of a player once it went.
constexpr double kAfterGoneSeconds = 0.2;

class VideoSound : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::soundServerAnswers()) GTEST_SKIP() << "no sound server (scripts/test starts one)";
    ASSERT_TRUE(devices.loaded());
    ASSERT_TRUE(heard.recording());
    // Like the demo's: a second of H.264 and of AAC.
    ASSERT_TRUE(localservice::av::writeClip(path, {.container = "mp4",
                                                   .videoCodec = "libx264",
                                                   .fps = 10,
                                                   .frames = 10,
                                                   .audioCodec = "aac",
                                                   .audioMs = 1000,
                                                   .toneHz = kToneHz}));
  }

  std::unique_ptr<VideoPlayer> opened(std::optional<double> volume, bool looping = false) {
    prepareMediaBackend();
    auto player = std::make_unique<VideoPlayer>(QUrl::fromLocalFile(path));
    if (volume) player->setVolume(*volume);
    player->setLooping(looping);
    QObject::connect(player.get(), &VideoPlayer::frames, player.get(),
                     [this](const QImage& frame) { lastFrame = frame; });
    test::await(player->initialize(), kWaitMs);
    return player;
  }

  // One play to the end; the seconds heard.
  double playToTheEnd(VideoPlayer& player) {
    const std::size_t from = heard.settle();
    player.play();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return player.value().playing && player.value().positionMs > 0; }, kWaitMs));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !player.value().playing; }, kWaitMs));
    EXPECT_EQ(player.value().positionMs, player.value().durationMs);
    EXPECT_GT(player.value().durationMs, 0);
    heard.settle();
    return heard.secondsOf(kToneHz, from);
  }

  static void report(const char* what, double seconds, double inFile) {
    std::printf("[heard] %s: %.2f s of %.2f s\n", what, seconds, inFile);
    EXPECT_GE(seconds, kWhole * inFile) << what;
    EXPECT_LE(seconds, inFile + 0.1) << what;
  }

  test::OwnDefaultDevices devices{"video"};
  test::Heard heard{devices.speaker};
  QTemporaryDir dir;
  QString path = dir.filePath(QStringLiteral("clip.mp4"));
  QImage lastFrame;
};

TEST_F(VideoSound, IsHeardWholeWhenPlayedAndPlayedAgainAndItsFramesAreDrawn) {
  std::unique_ptr<VideoPlayer> player = opened(1.0);
  EXPECT_NEAR(double(player->value().durationMs), 1000, 50);
  for (const char* round : {"first play", "played again", "and again"}) {
    report(round, playToTheEnd(*player), 1.0);
  }
  ASSERT_FALSE(lastFrame.isNull());
  EXPECT_EQ(lastFrame.size(), QSize(160, 120));
  EXPECT_EQ(player->value().size, QSize(160, 120));
  EXPECT_GT(test::colorsIn(lastFrame), 50);

  // Paused halfway and put back to the start: the whole of it again.
  const std::size_t from = heard.settle();
  player->seekTo(0);
  player->play();
  ASSERT_TRUE(QTest::qWaitFor([&] { return player->value().positionMs >= 400; }, kWaitMs));
  player->pause();
  player->seekTo(0);
  player->play();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !player->value().playing; }, kWaitMs));
  heard.settle();
  const double seconds = heard.secondsOf(kToneHz, from);
  std::printf("[heard] paused, put back and played to the end: %.2f s\n", seconds);
  EXPECT_GE(seconds, kWhole * 1.4);
}

TEST_F(VideoSound, ALoopIsHeardWholeInEveryRound) {
  std::unique_ptr<VideoPlayer> player = opened(1.0, true);
  constexpr int kRounds = 3;
  int rounds = 0;
  std::int64_t furthest = 0;
  const std::size_t from = heard.settle();
  test::Sounded sounded;
  player->play();
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        const std::int64_t at = player->value().positionMs;
        if (at < furthest) ++rounds;
        if (rounds == 0) sounded.see(at);
        furthest = at;
        return rounds >= kRounds;
      },
      kWaitMs));
  EXPECT_TRUE(player->value().playing);
  const double before = sounded.seconds();
  player.reset();
  heard.settle();
  const double seconds = heard.secondsOf(kToneHz, from);
  std::printf("[heard] looping, %d rounds and more: %.2f s, of it %.2f s after it went\n", kRounds,
              seconds, std::max(0.0, seconds - before));
  EXPECT_GE(seconds, kWhole * kRounds);
  // Gone: its sound stops with it.
  EXPECT_LE(seconds - before, kAfterGoneSeconds);
}

// A player that goes halfway through its first play, looping or not (a looping one holds more
// of its sound ahead at the speaker), is silent at once.
TEST_F(VideoSound, APlayerThatGoesWhilePlayingIsSilentAtOnce) {
  for (const bool looping : {false, true}) {
    SCOPED_TRACE(looping ? "looping" : "once");
    std::unique_ptr<VideoPlayer> player = opened(1.0, looping);
    const std::size_t from = heard.settle();
    test::Sounded sounded;
    player->play();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          sounded.see(player->value().positionMs);
          return player->value().positionMs >= 500;
        },
        kWaitMs));
    const double before = sounded.seconds();
    player.reset();
    heard.settle();
    const double seconds = heard.secondsOf(kToneHz, from);
    std::printf("[heard] %s, gone halfway: %.2f s after it went\n", looping ? "looping" : "once",
                std::max(0.0, seconds - before));
    EXPECT_GE(seconds, 0.4);
    EXPECT_LE(seconds - before, kAfterGoneSeconds);
  }
}

// A GIF's player is given no volume: it loops, and nothing of the file's sound is heard.
TEST_F(VideoSound, APlayerGivenNoVolumeLoopsSilently) {
  std::unique_ptr<VideoPlayer> player = opened(std::nullopt, true);
  const std::size_t from = heard.settle();
  player->play();
  std::int64_t furthest = 0;
  int rounds = 0;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        const std::int64_t at = player->value().positionMs;
        if (at < furthest) ++rounds;
        furthest = at;
        return rounds >= 2;
      },
      kWaitMs));
  heard.settle();
  EXPECT_EQ(heard.secondsOf(kToneHz, from), 0);
  EXPECT_GT(test::colorsIn(lastFrame), 50);
}

}  // namespace
}  // namespace mirelvoss
