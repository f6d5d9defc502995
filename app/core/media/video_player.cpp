#include "app/core/media/video_player.h"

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

VideoPlayer::VideoPlayer(QUrl source) : source_(std::move(source)) {
  player_.setVideoOutput(&sink_);
  follow();
}

VideoPlayer::~VideoPlayer() {
  player_.stop();
  player_.setVideoOutput(nullptr);
  player_.setAudioOutput(nullptr);
}

void VideoPlayer::setVolume(double volume) {
  if (!audio_) {
    audio_ = std::make_unique<QAudioOutput>();
    player_.setAudioOutput(audio_.get());
  }
  audio_->setVolume(float(volume));
}

void VideoPlayer::update(const std::function<void(VideoValue&)>& change) {
  VideoValue next = value();
  change(next);
  set(std::move(next));
}

void VideoPlayer::follow() {
  connect(&player_, &QMediaPlayer::positionChanged, this,
          [this](qint64 ms) { update([ms](VideoValue& v) { v.positionMs = ms; }); });
  connect(&player_, &QMediaPlayer::durationChanged, this,
          [this](qint64 ms) { update([ms](VideoValue& v) { v.durationMs = ms; }); });
  connect(&player_, &QMediaPlayer::playbackStateChanged, this,
          [this](QMediaPlayer::PlaybackState state) {
            update([state](VideoValue& v) { v.playing = state == QMediaPlayer::PlayingState; });
          });
  connect(&player_, &QMediaPlayer::errorOccurred, this,
          [this](QMediaPlayer::Error code, const QString& message) {
            if (code == QMediaPlayer::NoError) return;
            update([&](VideoValue& v) { v.error = VideoError{code, message}; });
          });
  connect(&player_, &QMediaPlayer::mediaStatusChanged, this,
          [this](QMediaPlayer::MediaStatus status) {
            if (status != QMediaPlayer::LoadedMedia && status != QMediaPlayer::BufferedMedia)
              return;
            opened_ = true;
            update([](VideoValue& v) { v.initialized = true; });
          });
  connect(&sink_, &QVideoSink::videoFrameChanged, this, [this](const QVideoFrame& frame) {
    if (frame.isValid()) update([&](VideoValue& v) { v.size = frame.size(); });
  });
}

QCoro::Task<void> VideoPlayer::initialize() {
  Completer<void> done;
  SharedFuture<void> loaded = done.future();
  Subscription ready = listen([done](const VideoValue& v) mutable {
    if (v.error) {
      done.fail(std::make_exception_ptr(VideoFailed(*v.error)));
    } else if (v.initialized) {
      done.complete();
    }
  });
  player_.setSource(source_);
  co_await loaded;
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
