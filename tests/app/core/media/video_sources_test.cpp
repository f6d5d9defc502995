// The rules around video players: the start's time-out, what tells an unplayable video from a
// broken address, and which sources the platform gets.
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "app/core/media/video_player.h"
#include "app/core/media/video_sources.h"
#include "base/manual_clock.h"
#include "tests/support/async_wait.h"

namespace mirelvoss {
namespace {

QCoro::Task<void> startsWhen(SharedFuture<void> started) {
  co_await started;
}

TEST(InitializeVideo, FailsAfterTwentySecondsWhenTheStartNeverEnds) {
  ManualClock clock;
  Completer<void> never;
  auto start = share(initializeVideo(startsWhen(never.future()), clock));
  clock.advance(19'999);
  test::flushEvents();
  EXPECT_FALSE(start.isFinished());
  clock.advance(1);
  EXPECT_THROW(test::await(start), VideoInitTimeout);

  Completer<void> quick;
  auto started = share(initializeVideo(startsWhen(quick.future()), clock));
  quick.complete();
  test::await(started);
  clock.advance(20'000);
  test::flushEvents();
  EXPECT_FALSE(started.hasError()) << "a finished start is not timed out later";
}

TEST(CannotPlay, DecoderErrorsOrAnIdleSourceThatNeverOpened) {
  const VideoError format{VideoError::Kind::format, "no decoder"};
  const VideoError platform{VideoError::Kind::resource, "codec format_supported=NO"};
  const VideoError network{VideoError::Kind::resource, "404"};
  struct Case {
    const char* name;
    std::optional<VideoError> error;
    bool opened;
    bool idle;
    bool cannot;
  };
  const Case cases[] = {
      {"format error after opening", format, true, false, true},
      {"platform text", platform, true, false, true},
      {"network error after opening", network, true, true, false},
      {"never opened, served and idle", network, false, true, true},
      {"never opened, not idle", network, false, false, false},
      {"no error, never opened, idle", std::nullopt, false, true, true},
      {"no error, opened", std::nullopt, true, true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(cannotPlay(c.error, c.opened, c.idle), c.cannot) << c.name;
  }
  EXPECT_FALSE(decoderError(std::nullopt));
}

// A file the player fails on.
QString notAVideo(const QTemporaryDir& dir) {
  const QString path = dir.filePath("clip.mp4");
  QFile file(path);
  file.open(QIODevice::WriteOnly);
  file.write(QByteArray(4096, 'z'));
  file.close();
  return path;
}

TEST(VideoPlayers, AFileThatIsNotAVideoCannotPlay) {
  QTemporaryDir dir;
  const QString path = notAVideo(dir);
  ProviderContainer container;
  std::unique_ptr<VideoPlayer> player = container.read(videoPlayersProvider)(path, {}, {});
  std::optional<VideoError> error;
  try {
    test::await(player->initialize(), 15'000);
  } catch (const VideoFailed& failed) {
    error = failed.error();
  }
  ASSERT_TRUE(error);
  EXPECT_TRUE(cannotPlay(error, player->opened(), true)) << error->message.toStdString();
}

// Its owner lets a failed player go from inside the report of the failure, while the toolkit
// is still reporting.
TEST(VideoPlayers, AFailedPlayerCanBeLetGoInsideItsOwnReport) {
  QTemporaryDir dir;
  const QString path = notAVideo(dir);
  ProviderContainer container;
  std::unique_ptr<VideoPlayer> player = container.read(videoPlayersProvider)(path, {}, {});
  bool failed = false;
  Subscription watch = player->listen([&](const VideoValue& v) {
    if (!v.error || failed) return;
    failed = true;
    watch.cancel();
    player.reset();
  });
  SharedFuture<void> start = share(player->initialize());
  ASSERT_TRUE(QTest::qWaitFor([&] { return failed; }, 15'000));
  EXPECT_FALSE(player);
  // The deferred deletion.
  test::flushEvents();
}

TEST(VideoSourcesProvider, TheDesktopPlaysThroughTheProxy) {
  ProviderContainer container;
  container.overrideWithValue(mediaFetchProvider,
                              MediaFetch::create(QUrl("http://127.0.0.1:1"), nullptr, {}, {}));
  auto proxy = MediaProxy::create(QUrl("http://127.0.0.1:1"), nullptr, {});
  container.overrideWithValue(mediaProxyProvider, proxy);
  container.overrideWithValue(desktopVideoProvider, true);
  EXPECT_NE(std::dynamic_pointer_cast<ProxiedVideoSources>(container.read(videoSourcesProvider)),
            nullptr);
  container.overrideWithValue(mediaProxyProvider, std::shared_ptr<MediaProxy>());
  EXPECT_EQ(container.read(videoSourcesProvider), nullptr);
  container.overrideWithValue(desktopVideoProvider, false);
  EXPECT_NE(std::dynamic_pointer_cast<DirectVideoSources>(container.read(videoSourcesProvider)),
            nullptr);
  container.overrideWithValue(mediaFetchProvider, std::shared_ptr<MediaFetch>());
  EXPECT_EQ(container.read(videoSourcesProvider), nullptr);
}

}  // namespace
}  // namespace mirelvoss
