#include "app/core/media/video_player.h"

#include <algorithm>
#include <mutex>

#include <QPointer>

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include "base/webrtc/loop_bridge.h"

namespace mirelvoss {

void prepareMediaBackend() {
  static const bool prepared = [] {
    // GStreamer's log names every address it opens, the proxy's tokens among them.
    qputenv("GST_DEBUG", "0");
    qunsetenv("GST_DEBUG_FILE");
    return true;
  }();
  (void)prepared;
}

// The newest frame the appsink took, waiting for the event loop; a frame that arrives before
// the last one was shown replaces it.
struct VideoPlayer::Frames {
  std::mutex mutex;
  QImage newest;
  bool posted = false;
  std::shared_ptr<LoopBridge> bridge;
  VideoPlayer* player;

  // On a streaming thread.
  GstFlowReturn take(GstSample* sample) {
    if (sample == nullptr) return GST_FLOW_ERROR;
    GstVideoInfo info;
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    if (buffer == nullptr || !gst_video_info_from_caps(&info, gst_sample_get_caps(sample))) {
      gst_sample_unref(sample);
      return GST_FLOW_OK;
    }
    // The image holds the buffer, mapped, until it goes (the sample is the sink's to reuse).
    auto* held = new GstVideoFrame{};
    const bool mapped = gst_video_frame_map(held, &info, buffer, GST_MAP_READ);
    gst_sample_unref(sample);
    if (!mapped) {
      delete held;
      return GST_FLOW_OK;
    }
    QImage image(
        static_cast<const uchar*>(GST_VIDEO_FRAME_PLANE_DATA(held, 0)), GST_VIDEO_FRAME_WIDTH(held),
        GST_VIDEO_FRAME_HEIGHT(held), GST_VIDEO_FRAME_PLANE_STRIDE(held, 0),
        QImage::Format_ARGB32_Premultiplied,
        +[](void* data) {
          auto* going = static_cast<GstVideoFrame*>(data);
          gst_video_frame_unmap(going);
          delete going;
        },
        held);
    std::lock_guard lock(mutex);
    newest = std::move(image);
    if (!posted) {
      posted = true;
      bridge->post([p = player] { p->showFrame(); });
    }
    return GST_FLOW_OK;
  }

  // An appsink that hands its frames here, as 32-bit BGRA: the image format ARGB32 in memory
  // on this little-endian desktop (a video is opaque: premultiplied or not is the same).
  static GstElement* sinkOf(const std::shared_ptr<Frames>& frames) {
    GstElement* sink = gst_element_factory_make("appsink", nullptr);
    if (sink == nullptr) return nullptr;
    GstCaps* caps = gst_caps_from_string("video/x-raw,format=BGRA,pixel-aspect-ratio=1/1");
    g_object_set(sink, "caps", caps, "sync", TRUE, "max-buffers", 2, "drop", TRUE, nullptr);
    gst_caps_unref(caps);
    using Kept = std::shared_ptr<Frames>;
    GstAppSinkCallbacks callbacks{};
    callbacks.new_preroll = +[](GstAppSink* appsink, gpointer data) {
      return static_cast<Kept*>(data)->get()->take(gst_app_sink_pull_preroll(appsink));
    };
    callbacks.new_sample = +[](GstAppSink* appsink, gpointer data) {
      return static_cast<Kept*>(data)->get()->take(gst_app_sink_pull_sample(appsink));
    };
    gst_app_sink_set_callbacks(
        GST_APP_SINK(sink), &callbacks, new Kept(frames),
        +[](gpointer data) { delete static_cast<Kept*>(data); });
    return sink;
  }
};

namespace {

VideoError videoErrorOf(const PlaybinError& error) {
  return {error.undecodable ? VideoError::Kind::format : VideoError::Kind::resource, error.message};
}

}  // namespace

VideoPlayer::VideoPlayer(QUrl source) : source_(std::move(source)) {
  connect(&bin_, &Playbin::positions, this,
          [this](qint64 ms) { update([ms](VideoValue& v) { v.positionMs = ms; }); });
  connect(&bin_, &Playbin::durations, this,
          [this](qint64 ms) { update([ms](VideoValue& v) { v.durationMs = ms; }); });
  connect(&bin_, &Playbin::completions, this, [this] {
    // At the end, the position is the end (the player reports its last frame's).
    update([](VideoValue& v) {
      v.positionMs = std::max(v.positionMs, v.durationMs);
      v.playing = false;
    });
  });
  connect(&bin_, &Playbin::failures, this, [this](const PlaybinError& error) {
    update([&](VideoValue& v) {
      v.playing = false;
      v.error = videoErrorOf(error);
    });
  });
}

VideoPlayer::~VideoPlayer() {
  bin_.dispose();
}

void VideoPlayer::play() {
  if (!opened_) return;
  bin_.play();
  update([](VideoValue& v) { v.playing = true; });
}

void VideoPlayer::pause() {
  if (!opened_) return;
  bin_.pause();
  update([](VideoValue& v) { v.playing = false; });
}

void VideoPlayer::seekTo(std::int64_t ms) {
  if (!opened_) return;
  const bool ended = bin_.ended();
  bin_.seek(ms);
  // A video that had ended stays where it was put, paused.
  if (ended) update([](VideoValue& v) { v.playing = false; });
}

void VideoPlayer::setVolume(double volume) {
  volume_ = volume;
  bin_.setVolume(volume);
}

void VideoPlayer::update(const std::function<void(VideoValue&)>& change) {
  VideoValue next = value();
  change(next);
  set(std::move(next));
}

void VideoPlayer::showFrame() {
  QImage frame;
  {
    std::lock_guard lock(frames_->mutex);
    frame = std::move(frames_->newest);
    frames_->newest = QImage();
    frames_->posted = false;
  }
  if (frame.isNull()) return;
  QPointer<VideoPlayer> self(this);
  update([&](VideoValue& v) { v.size = frame.size(); });
  if (self) emit frames(frame);
}

QCoro::Task<void> VideoPlayer::initialize() {
  QPointer<VideoPlayer> self(this);
  update([](VideoValue& v) {
    v.initialized = false;
    v.error.reset();
  });
  ensureGstreamer();
  if (!frames_) {
    frames_ = std::make_shared<Frames>();
    frames_->bridge = bin_.bridge();
    frames_->player = this;
  }
  std::optional<PlaybinError> failed;
  try {
    // Without a volume asked for, the sound is left out. The start's own wait
    // (initializeVideo) is the only limit: a slow link may take longer than the player's.
    co_await bin_.open(source_, {.audio = volume_.has_value(),
                                 .videoSink = Frames::sinkOf(frames_),
                                 .openTimeoutMs = std::nullopt});
  } catch (const PlaybinFailed& error) {
    failed = error.error();
  }
  if (!self) throw VideoFailed(VideoError{VideoError::Kind::resource, QStringLiteral("gone")});
  if (failed) {
    const VideoError error = videoErrorOf(*failed);
    // The last this does: a listener may let the player go.
    update([&](VideoValue& v) { v.error = error; });
    throw VideoFailed(error);
  }
  opened_ = true;
  update([&](VideoValue& v) {
    v.initialized = true;
    v.durationMs = bin_.durationMs().value_or(v.durationMs);
  });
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

#include "moc_video_player.cpp"
