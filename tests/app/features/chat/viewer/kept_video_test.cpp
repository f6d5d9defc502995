// The viewer's video across renewals of its signed address, with the real player: a renewed
// address is taken only once playback has stopped, where it stopped; a failure asks for a
// fresh address once, and a second failure without a second of progress gives up. A video's
// sound is heard at the speaker of the test sound server (PULSE_SERVER), and its bar runs to
// the end.
#include <map>

#include <QLabel>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include "app/core/i18n/t.h"
#include "app/features/chat/viewer/kept_video.h"
#include "localservice/av_media.h"
#include "tests/support/async_wait.h"
#include "tests/support/pixels.h"
#include "tests/support/sound/sound_server.h"

namespace mirelvoss {
namespace {

// Addresses as the proxy would hand them over: each signed address plays what the test maps
// it to.
class MappedSources final : public VideoSources {
 public:
  std::map<QString, QUrl> uris;
  QCoro::Task<VideoSource> of(QString signedAddress, std::optional<QDateTime>) override {
    VideoSource source;
    source.uri = uris.at(signedAddress);
    co_return source;
  }
  void release(const VideoSource&) override {}
  bool servedAndIdle(const VideoSource&) const override { return false; }
};

class KeptVideoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setAppTexts(Texts::load());
    // Six seconds, so that it still plays while the address is renewed; without sound, as a
    // screen recording is.
    clip_ = dir_.filePath("clip.mp4");
    ASSERT_TRUE(localservice::av::writeClip(
        clip_, {.container = "mp4", .videoCodec = "libx264", .fps = 10, .frames = 60}));
    sources_->uris = {
        {"https://s/m/1?sig=a", QUrl::fromLocalFile(clip_)},
        {"https://s/m/1?sig=b", QUrl::fromLocalFile(clip_)},
        // Nothing listens there: the player fails to open it.
        {"https://s/m/1?sig=down", QUrl("http://127.0.0.1:1/m/1")},
        {"https://s/m/1?sig=down2", QUrl("http://127.0.0.1:1/m/1?again")},
    };
    container_.overrideWithValue(videoSourcesProvider, std::shared_ptr<VideoSources>(sources_));
  }

  KeptVideoSpec spec(const char* url) {
    KeptVideoSpec made;
    made.url = url;
    made.failed = [this](const std::string& failed) { failed_.push_back(failed); };
    return made;
  }
  static bool playingPast(KeptVideo& video, std::int64_t ms) {
    return video.player() && video.player()->value().playing &&
           video.player()->value().positionMs > ms;
  }

  QTemporaryDir dir_;
  QString clip_;
  std::shared_ptr<MappedSources> sources_ = std::make_shared<MappedSources>();
  ProviderContainer container_;
  std::vector<std::string> failed_;
};

TEST_F(KeptVideoTest, ARenewedAddressWaitsForThePauseAndIsTakenThereWithoutPlaying) {
  KeptVideo video(container_, spec("https://s/m/1?sig=a"));
  video.resize(640, 480);
  video.show();
  ASSERT_TRUE(QTest::qWaitFor([&] { return playingPast(video, 300); }, 20'000));

  // Renewed while it plays: playback goes on from the old address.
  video.setSpec(spec("https://s/m/1?sig=b"));
  test::flushEvents();
  EXPECT_EQ(video.current(), "https://s/m/1?sig=a");
  EXPECT_TRUE(video.player()->value().playing);

  // Paused: the new address at the same place, paused.
  const std::int64_t pausedAt = video.player()->value().positionMs;
  video.toggle();
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return video.current() == "https://s/m/1?sig=b" && video.player() &&
               video.player()->value().initialized && video.player()->value().positionMs > 0;
      },
      20'000));
  test::flushEvents();
  EXPECT_FALSE(video.player()->value().playing);
  EXPECT_NEAR(double(video.player()->value().positionMs), double(pausedAt), 400.0);
  EXPECT_FALSE(video.stopped());
  EXPECT_TRUE(failed_.empty());
}

TEST_F(KeptVideoTest, AFailureAsksOnceForANewAddressAndASecondWithoutProgressGivesUp) {
  KeptVideo video(container_, spec("https://s/m/1?sig=down"));
  video.resize(640, 480);
  video.show();
  // The first failure: a fresh address is asked for; the video waits for it.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !failed_.empty(); }, 20'000));
  EXPECT_EQ(failed_, std::vector<std::string>{"https://s/m/1?sig=down"});
  EXPECT_EQ(video.failures(), 1);
  EXPECT_FALSE(video.stopped());

  // The renewed address fails too, without a second of progress in between: it gives up.
  video.setSpec(spec("https://s/m/1?sig=down2"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return video.stopped().has_value(); }, 20'000));
  EXPECT_EQ(video.stopped(), KeptVideo::Stopped::failed);
  EXPECT_EQ(failed_.size(), 1U);
  auto* note = video.findChild<QLabel*>(QStringLiteral("viewer-video-note"));
  ASSERT_NE(note, nullptr);
  EXPECT_EQ(note->text(), t(video.locale(), "viewer.failed"));

  // A good address after giving up changes nothing.
  video.setSpec(spec("https://s/m/1?sig=a"));
  test::flushEvents();
  EXPECT_EQ(video.player(), nullptr);
}

// The seek bar seeks to the place chosen, by a click, a drag or the keys, and stays there.
TEST_F(KeptVideoTest, AClickADragAndTheKeysSeek) {
  KeptVideo video(container_, spec("https://s/m/1?sig=a"));
  video.resize(640, 480);
  video.show();
  ASSERT_TRUE(QTest::qWaitFor([&] { return playingPast(video, 0); }, 20'000));
  video.toggle();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !video.player()->value().playing; }, 5'000));
  auto* bar = video.findChild<QSlider*>(QStringLiteral("viewer-seek"));
  ASSERT_NE(bar, nullptr);
  ASSERT_TRUE(bar->isEnabled());
  const double duration = double(video.player()->value().durationMs);
  ASSERT_GT(duration, 5000);
  const auto at = [&](double fraction) {
    return QPoint(int(bar->width() * fraction), bar->height() / 2);
  };
  // Where the player is, and where the bar shows it, as fractions of the whole.
  const auto placed = [&](double fraction) {
    test::flushEvents();
    EXPECT_NEAR(double(video.player()->value().positionMs) / duration, fraction, 0.05);
    EXPECT_NEAR(double(bar->value()) / bar->maximum(), fraction, 0.05);
  };

  QTest::mouseClick(bar, Qt::LeftButton, {}, at(0.75));
  placed(0.75);
  QTest::keyClick(bar, Qt::Key_Left);
  placed(0.70);
  QTest::keyClick(bar, Qt::Key_Home);
  placed(0);
  QTest::mousePress(bar, Qt::LeftButton, {}, at(0.25));
  QTest::mouseMove(bar, at(0.4));
  QTest::mouseMove(bar, at(0.5));
  QTest::mouseRelease(bar, Qt::LeftButton, {}, at(0.5));
  placed(0.5);
}

// Clips like the demo's, one second of H.264 with and without a second of AAC: the one is
// heard whole at the speaker, when first played and when played again from its end, the other
// plays all the same; both draw their frames and end with the bar at its end, under the
// viewer's own play and sound icons.
TEST_F(KeptVideoTest, AVideoIsHeardWithItsSoundAndPlaysWithoutAndItsBarReachesTheEnd) {
  if (!test::soundServerAnswers()) GTEST_SKIP() << "no sound server (scripts/test starts one)";
  constexpr int kToneHz = 1250;
  struct Case {
    const char* name;
    const char* audioCodec;
    double heardAtLeast;
    double heardAtMost;
  };
  const Case cases[] = {{"with-sound", "aac", 0.9, 1.1}, {"without-sound", nullptr, 0, 0}};
  // Heard at a speaker of the test's own: the test sound server's default speaker also plays
  // what other test programs play.
  test::OwnDefaultDevices devices{"kept"};
  test::Heard heard(devices.speaker);
  ASSERT_TRUE(heard.recording());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = dir_.filePath(QString::fromLatin1(c.name) + QStringLiteral(".mp4"));
    ASSERT_TRUE(localservice::av::writeClip(path, {.container = "mp4",
                                                   .videoCodec = "libx264",
                                                   .fps = 10,
                                                   .frames = 10,
                                                   .audioCodec = c.audioCodec,
                                                   .audioMs = 1000,
                                                   .toneHz = kToneHz}));
    const std::string url = std::string("https://s/m/2?sig=") + c.name;
    sources_->uris[QString::fromStdString(url)] = QUrl::fromLocalFile(path);
    std::size_t from = heard.settle();
    KeptVideo video(container_, spec(url.c_str()));
    video.resize(640, 480);
    video.show();
    auto* bar = video.findChild<QSlider*>(QStringLiteral("viewer-seek"));
    ASSERT_NE(bar, nullptr);
    auto* play = video.findChild<QToolButton*>(QStringLiteral("viewer-play"));
    ASSERT_NE(play, nullptr);
    for (const char* round : {"first play", "played again"}) {
      SCOPED_TRACE(round);
      if (video.player() && video.player()->value().initialized) {
        from = heard.settle();
        QTest::mouseClick(play, Qt::LeftButton);
      }
      ASSERT_TRUE(QTest::qWaitFor([&] { return playingPast(video, 0); }, 20'000));
      ASSERT_TRUE(QTest::qWaitFor([&] { return !video.player()->value().playing; }, 20'000));
      test::flushEvents();
      EXPECT_EQ(bar->value(), bar->maximum());
      heard.settle();
      const double seconds = heard.secondsOf(kToneHz, from);
      std::printf("[heard] viewer, video %s, %s: %.2f s of %.2f s\n", c.name, round, seconds,
                  c.audioCodec ? 1.0 : 0.0);
      EXPECT_GE(seconds, c.heardAtLeast);
      EXPECT_LE(seconds, c.heardAtMost);
    }
    // Its last frame stays drawn: the clip's gradient, not a plain surface.
    auto* surface = video.findChild<QWidget*>(QStringLiteral("viewer-video"));
    ASSERT_NE(surface, nullptr);
    EXPECT_GT(test::colorsIn(surface->grab().toImage()), 50);
    EXPECT_FALSE(video.stopped());
    for (const char* name : {"viewer-play", "viewer-mute"}) {
      auto* button = video.findChild<QToolButton*>(QString::fromLatin1(name));
      ASSERT_NE(button, nullptr);
      EXPECT_TRUE(button->text().isEmpty()) << name << " shows " << button->text().toStdString();
      EXPECT_FALSE(button->icon().isNull()) << name;
    }
  }
}

}  // namespace
}  // namespace mirelvoss
