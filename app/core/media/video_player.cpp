#include "app/core/media/video_player.h"

#include <algorithm>

#include <QCoreApplication>
#include <QThread>
#include <QVideoFrame>

#include "base/shared_future.h"
#include "base/subscription.h"

namespace mirelvoss {

void prepareMediaBackend() {
  static const bool prepared = [] {
    if (qEnvironmentVariableIsEmpty("QT_MEDIA_BACKEND")) qputenv("QT_MEDIA_BACKEND", "gstreamer");
    // GStreamer's log names every address it opens, the proxy's tokens among them.
    qputenv("GST_DEBUG", "0");
    qunsetenv("GST_DEBUG_FILE");
    return true;
  }();
  (void)prepared;
}

namespace {

// The one thread of the video sinks, for the life of the application.
QThread* sinkThread() {
  static QThread* const thread = [] {
    auto* made = new QThread;
    made->setObjectName(QStringLiteral("video sinks"));
    made->start();
    qAddPostRoutine([] {
      sinkThread()->quit();
      sinkThread()->wait();
    });
    return made;
  }();
  return thread;
}

// A sink made on the sinks' thread, so that what the backend makes for it lives there too.
QVideoSink* makeSink() {
  static QObject* const anchor = [] {
    auto* made = new QObject;
    made->moveToThread(sinkThread());
    return made;
  }();
  QVideoSink* sink = nullptr;
  QMetaObject::invokeMethod(
      anchor, [&sink] { sink = new QVideoSink; }, Qt::BlockingQueuedConnection);
  return sink;
}

}  // namespace

VideoPlayer::Parts::Parts() : sink(makeSink()) {
  player.setVideoOutput(sink);
}

VideoPlayer::Parts::~Parts() {
  player.stop();
  player.setVideoOutput(nullptr);
  player.setAudioOutput(nullptr);
  sink->deleteLater();
}

VideoPlayer::VideoPlayer(QUrl source) : source_(std::move(source)), parts_(new Parts) {
  follow();
}

VideoPlayer::~VideoPlayer() {
  // Quiet now; the pieces go once the backend has finished what it is reporting.
  QObject::disconnect(&parts_->player, nullptr, this, nullptr);
  QObject::disconnect(parts_->sink, nullptr, this, nullptr);
  if (parts_->audio) parts_->audio->setMuted(true);
  parts_->deleteLater();
}

void VideoPlayer::setVolume(double volume) {
  volume_ = volume;
  if (parts_->audio) parts_->audio->setVolume(float(volume));
}

void VideoPlayer::update(const std::function<void(VideoValue&)>& change) {
  VideoValue next = value();
  change(next);
  set(std::move(next));
}

void VideoPlayer::follow() {
  QMediaPlayer* player = &parts_->player;
  connect(player, &QMediaPlayer::positionChanged, this,
          [this](qint64 ms) { update([ms](VideoValue& v) { v.positionMs = ms; }); });
  connect(player, &QMediaPlayer::durationChanged, this,
          [this](qint64 ms) { update([ms](VideoValue& v) { v.durationMs = ms; }); });
  connect(player, &QMediaPlayer::playbackStateChanged, this,
          [this](QMediaPlayer::PlaybackState state) {
            update([state](VideoValue& v) { v.playing = state == QMediaPlayer::PlayingState; });
          });
  connect(player, &QMediaPlayer::errorOccurred, this,
          [this](QMediaPlayer::Error code, const QString& message) {
            if (code == QMediaPlayer::NoError) return;
            update([&](VideoValue& v) { v.error = VideoError{code, message}; });
          });
  connect(player, &QMediaPlayer::mediaStatusChanged, this,
          [this](QMediaPlayer::MediaStatus status) {
            // Only once the pipeline has its first frame: a network source reports itself
            // buffered before that, and a play from then on races the linking of the video
            // output, which fails the stream.
            // At the end, the position is the end (the pipeline reports its last frame's).
            if (status == QMediaPlayer::EndOfMedia) {
              update([](VideoValue& v) { v.positionMs = std::max(v.positionMs, v.durationMs); });
              return;
            }
            if (status != QMediaPlayer::LoadedMedia) return;
            opened_ = true;
            update([](VideoValue& v) { v.initialized = true; });
          });
  connect(parts_->sink, &QVideoSink::videoFrameChanged, this, [this](const QVideoFrame& frame) {
    if (frame.isValid()) update([&](VideoValue& v) { v.size = frame.size(); });
  });
}

QCoro::Task<void> VideoPlayer::load() {
  update([](VideoValue& v) { v.initialized = false; });
  Completer<void> done;
  SharedFuture<void> loaded = done.future();
  Subscription ready = listen([done](const VideoValue& v) mutable {
    if (v.error) {
      done.fail(std::make_exception_ptr(VideoFailed(*v.error)));
    } else if (v.initialized) {
      done.complete();
    }
  });
  parts_->player.setSource(source_);
  co_await loaded;
}

QCoro::Task<void> VideoPlayer::initialize() {
  // Opened without an audio output first: the toolkit waits for sound from an output that a
  // video without sound never feeds, and the video would never start.
  co_await load();
  if (!volume_ || !parts_->player.hasAudio()) co_return;
  // The toolkit links an audio output only to media opened after it was set: opened again with
  // one.
  parts_->audio = std::make_unique<QAudioOutput>();
  parts_->audio->setVolume(float(*volume_));
  parts_->player.setAudioOutput(parts_->audio.get());
  parts_->player.setSource(QUrl());
  co_await load();
}

const Provider<VideoPlayers> videoPlayersProvider("videoPlayers", [](Ref) -> VideoPlayers {
  return [](const std::optional<QString>& file, const std::optional<QUrl>& network,
            const std::optional<VideoSource>& source) {
    prepareMediaBackend();
    QUrl uri;
    if (source) {
      uri = source->uri;
    } else if (file) {
      uri = QUrl::fromLocalFile(*file);
    } else {
      uri = network.value_or(QUrl());
    }
    return std::make_unique<VideoPlayer>(uri);
  };
});

}  // namespace mirelvoss
