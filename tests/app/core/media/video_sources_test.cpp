// The rules around video players: the start's time-out, what tells an unplayable video from a
// broken address, and which sources the platform gets.
#include <QFile>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "app/core/media/playbin.h"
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

// A server on a slow link: every request is answered with the start of an MP4 whose header
// comes first, and then a few bytes at a time, so the player is still opening for as long as
// it serves.
class SlowServer {
 public:
  SlowServer() {
    server_.listen(QHostAddress::LocalHost);
    QObject::connect(&server_, &QTcpServer::newConnection, [this] {
      while (QTcpSocket* socket = server_.nextPendingConnection()) {
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
          const QByteArray request = socket->property("request").toByteArray() + socket->readAll();
          socket->setProperty("request", request);
          if (!request.contains("\r\n\r\n") || answered_.contains(socket)) return;
          answered_.push_back(socket);
          constexpr qint64 kHeader = 1 << 20;
          QByteArray start("HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\nContent-Length: ");
          start += QByteArray::number(24 + 8 + kHeader) + "\r\n\r\n";
          // "ftyp" (mp42, isom), then the start of a "moov" of kHeader bytes.
          start += QByteArray::fromHex("00000018667479706d703432000000006d70343269736f6d");
          start += QByteArray::fromHex("00100008") + QByteArray("moov");
          socket->write(start);
        });
      }
    });
    QObject::connect(&trickle_, &QTimer::timeout, [this] {
      for (const QPointer<QTcpSocket>& socket : answered_) {
        if (socket) socket->write(QByteArray(64, '\0'));
      }
    });
    trickle_.start(100);
  }
  QUrl url() const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1/v.mp4").arg(server_.serverPort()));
  }
  bool answered() const { return !answered_.isEmpty(); }

 private:
  QTcpServer server_;
  QTimer trickle_;
  QList<QPointer<QTcpSocket>> answered_;
};

// A video on a slow link is waited for as long as the start allows (20 s), and no less: the
// player's own limit of its files does not cut it short.
TEST(VideoPlayers, AVideoOnASlowLinkIsWaitedForUntilTheStartGivesUp) {
  SlowServer server;
  ManualClock clock;
  ProviderContainer container;
  std::unique_ptr<VideoPlayer> player = container.read(videoPlayersProvider)({}, server.url(), {});
  SharedFuture<void> start = share(initializeVideo(player->initialize(), clock));
  ASSERT_TRUE(QTest::qWaitFor([&] { return server.answered(); }, 5'000));
  QTest::qWait(Playbin::kOpenTimeoutMs + 1'000);
  EXPECT_FALSE(start.isFinished()) << "the player gave up before the start's wait";
  EXPECT_FALSE(player->value().error)
      << player->value().error.value_or(VideoError{}).message.toStdString();
  clock.advance(20'000);
  EXPECT_THROW(test::await(start), VideoInitTimeout);
  player.reset();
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
