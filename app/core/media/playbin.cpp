#include "app/core/media/playbin.h"

#include <thread>
#include <utility>

#include <QPointer>

#include <gst/gst.h>

#include "base/webrtc/loop_bridge.h"

namespace mirelvoss {

namespace {

PlaybinError errorOf(GstMessage* message) {
  GError* error = nullptr;
  gst_message_parse_error(message, &error, nullptr);
  PlaybinError made;
  if (error == nullptr) {
    made.kind = QStringLiteral("GstError");
    return made;
  }
  made.kind = QStringLiteral("GstError(%1 %2)")
                  .arg(QString::fromUtf8(g_quark_to_string(error->domain)))
                  .arg(error->code);
  made.message = QString::fromUtf8(error->message);
  if (error->domain == GST_STREAM_ERROR) {
    switch (error->code) {
      case GST_STREAM_ERROR_CODEC_NOT_FOUND:
      case GST_STREAM_ERROR_TYPE_NOT_FOUND:
      case GST_STREAM_ERROR_WRONG_TYPE:
      case GST_STREAM_ERROR_DECODE:
      case GST_STREAM_ERROR_DEMUX:
      case GST_STREAM_ERROR_FORMAT:
        made.undecodable = true;
        break;
      default:
        break;
    }
  } else if (error->domain == GST_CORE_ERROR && error->code == GST_CORE_ERROR_MISSING_PLUGIN) {
    made.undecodable = true;
  }
  g_error_free(error);
  return made;
}

PlaybinError timedOut() {
  return {QStringLiteral("OpenTimeout"), QStringLiteral("not ready in time"), false};
}

}  // namespace

Playbin::Playbin(QObject* parent) : QObject(parent), bridge_(std::make_shared<LoopBridge>(this)) {
  ticks_.setInterval(kPositionTickMs);
  connect(&ticks_, &QTimer::timeout, this, &Playbin::tellPosition);
}

Playbin::~Playbin() {
  dispose();
}

QCoro::Task<void> Playbin::open(QUrl uri, Parts parts) {
  auto dropSink = [&parts] {
    if (parts.videoSink != nullptr) gst_object_unref(gst_object_ref_sink(parts.videoSink));
  };
  if (bridge_ == nullptr) {
    dropSink();
    throw PlaybinFailed({QStringLiteral("Disposed"), {}, false});
  }
  ensureGstreamer();
  bool looping = false;
  {
    std::lock_guard lock(shared_->mutex);
    looping = shared_->looping;
  }
  if (pipeline_ == nullptr) {
    // The player takes the clock of its audio sink: the sound server's. A looping file with
    // sound goes on gaplessly into its next round, which only playbin3 does without locking
    // up on a file with sound and pictures; otherwise the older playbin (playbin3 locked up
    // when stopped while an address streamed into it), and a silent loop seeks back at its
    // end.
    const bool gapless = looping && parts.audio;
    pipeline_ = gst_element_factory_make(gapless ? "playbin3" : "playbin", nullptr);
    if (pipeline_ == nullptr) {
      dropSink();
      throw PlaybinFailed({QStringLiteral("NoPlayer"), {}, false});
    }
    // The streaming threads hand what the pipeline reports to the event loop; once the player
    // went, the bridge drops it.
    struct Route {
      std::shared_ptr<LoopBridge> bridge;
      Playbin* bin;
    };
    GstBus* bus = gst_element_get_bus(pipeline_);
    gst_bus_set_sync_handler(
        bus,
        +[](GstBus*, GstMessage* message, gpointer data) -> GstBusSyncReply {
          const auto* route = static_cast<const Route*>(data);
          switch (GST_MESSAGE_TYPE(message)) {
            case GST_MESSAGE_ASYNC_DONE:
            case GST_MESSAGE_EOS:
            case GST_MESSAGE_ERROR:
            case GST_MESSAGE_DURATION_CHANGED: {
              std::shared_ptr<GstMessage> kept(gst_message_ref(message), gst_message_unref);
              route->bridge->post([bin = route->bin, kept] { bin->onMessage(kept.get()); });
              break;
            }
            default:
              break;
          }
          gst_message_unref(message);
          return GST_BUS_DROP;
        },
        new Route{bridge_, this}, +[](gpointer data) { delete static_cast<Route*>(data); });
    gst_object_unref(bus);
    // The next round of a looping file, queued behind this one: the sinks play on without a
    // flush.
    {
      std::lock_guard lock(shared_->mutex);
      shared_->gapless = gapless;
    }
    g_signal_connect_data(
        pipeline_, "about-to-finish", G_CALLBACK(+[](GstElement* bin, gpointer data) {
          auto* shared = static_cast<std::shared_ptr<Shared>*>(data)->get();
          std::lock_guard lock(shared->mutex);
          if (shared->looping && shared->gapless) {
            g_object_set(bin, "uri", shared->uri.c_str(), nullptr);
          }
        }),
        new std::shared_ptr<Shared>(shared_),
        +[](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<Shared>*>(data); },
        GConnectFlags(0));
  }
  ticks_.stop();
  ended_ = playing_ = settling_ = playWhenSettled_ = false;
  gst_element_set_state(pipeline_, GST_STATE_NULL);
  // A looping file's next round may be fetched late (an address, on a busy machine): its sink
  // holds a second ahead, so that the round before still plays meanwhile, and its level is set
  // at the sound server (a level set before that second would be heard a second late).
  GstElement* ahead =
      looping && parts.audio ? gst_element_factory_make("pulsesink", nullptr) : nullptr;
  if (ahead != nullptr) {
    g_object_set(ahead, "buffer-time", gint64(kLoopAheadMs) * 1000, nullptr);
    g_object_set(pipeline_, "audio-sink", ahead, nullptr);
  }
  gst_util_set_object_arg(G_OBJECT(pipeline_), "flags",
                          parts.videoSink == nullptr ? "audio+soft-volume"
                          : !parts.audio             ? "video"
                          : ahead != nullptr         ? "video+audio"
                                                     : "video+audio+soft-volume");
  if (parts.videoSink != nullptr) g_object_set(pipeline_, "video-sink", parts.videoSink, nullptr);
  g_object_set(pipeline_, "volume", volume_, nullptr);
  const QByteArray address = uri.toEncoded();
  {
    std::lock_guard lock(shared_->mutex);
    shared_->uri = address.toStdString();
  }
  g_object_set(pipeline_, "uri", address.constData(), nullptr);
  Completer<std::optional<PlaybinError>> ready;
  loading_ = ready;
  SharedFuture<std::optional<PlaybinError>> loaded = ready.future();
  if (parts.openTimeoutMs) {
    QTimer::singleShot(*parts.openTimeoutMs, this,
                       [ready]() mutable { ready.complete(timedOut()); });
  }
  if (gst_element_set_state(pipeline_, GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE) {
    // The error itself follows on the bus.
    QTimer::singleShot(kPositionTickMs, this, [ready]() mutable {
      ready.complete(PlaybinError{QStringLiteral("StateChangeFailure"), {}, false});
    });
  }
  QPointer<Playbin> self(this);
  const std::optional<PlaybinError> failed = co_await loaded;
  if (!self || bridge_ == nullptr) throw PlaybinFailed({QStringLiteral("Disposed"), {}, false});
  loading_.reset();
  if (failed) {
    gst_element_set_state(pipeline_, GST_STATE_NULL);
    throw PlaybinFailed(*failed);
  }
  tellDuration();
}

void Playbin::play() {
  if (pipeline_ == nullptr) return;
  if (ended_) {
    // After the end, from the start (the server has played all it held): opened afresh, as
    // the first time, since a sink flushed after its end drops the start of what follows.
    ended_ = false;
    gst_element_set_state(pipeline_, GST_STATE_NULL);
    if (gst_element_set_state(pipeline_, GST_STATE_PAUSED) != GST_STATE_CHANGE_FAILURE) {
      settling_ = true;
    }
    emit positions(0);
  }
  playing_ = true;
  ticks_.start();
  if (settling_) {
    playWhenSettled_ = true;
    return;
  }
  gst_element_set_state(pipeline_, GST_STATE_PLAYING);
  // Told again now that what opened is known to play: the length found while opening came
  // before that.
  tellDuration();
}

void Playbin::pause() {
  if (pipeline_ == nullptr) return;
  ticks_.stop();
  playing_ = playWhenSettled_ = false;
  gst_element_set_state(pipeline_, GST_STATE_PAUSED);
  tellPosition();
}

void Playbin::seek(std::int64_t ms) {
  if (pipeline_ == nullptr) return;
  if (ended_) {
    ended_ = playing_ = false;
    gst_element_set_state(pipeline_, GST_STATE_PAUSED);
  }
  const bool seeking = gst_element_seek_simple(
      pipeline_, GST_FORMAT_TIME, GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
      ms * GST_MSECOND);
  if (!playing_ && seeking) settling_ = true;
  emit positions(ms);
}

void Playbin::stop() {
  if (pipeline_ == nullptr) return;
  ticks_.stop();
  playing_ = settling_ = playWhenSettled_ = false;
  gst_element_set_state(pipeline_, GST_STATE_NULL);
}

void Playbin::setVolume(double volume) {
  volume_ = volume;
  if (pipeline_ != nullptr) g_object_set(pipeline_, "volume", volume, nullptr);
}

void Playbin::setLooping(bool looping) {
  std::lock_guard lock(shared_->mutex);
  shared_->looping = looping;
}

std::optional<std::int64_t> Playbin::durationMs() const {
  gint64 duration = 0;
  if (pipeline_ != nullptr && gst_element_query_duration(pipeline_, GST_FORMAT_TIME, &duration) &&
      duration > 0) {
    return duration / GST_MSECOND;
  }
  return std::nullopt;
}

void Playbin::tellPosition() {
  gint64 at = 0;
  if (pipeline_ != nullptr && !ended_ &&
      gst_element_query_position(pipeline_, GST_FORMAT_TIME, &at) && at >= 0) {
    emit positions(at / GST_MSECOND);
  }
}

void Playbin::tellDuration() {
  if (const std::optional<std::int64_t> duration = durationMs()) emit durations(*duration);
}

void Playbin::onMessage(GstMessage* message) {
  if (pipeline_ == nullptr) return;
  switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_ASYNC_DONE:
      if (loading_) loading_->complete(std::nullopt);
      settling_ = false;
      if (std::exchange(playWhenSettled_, false)) {
        gst_element_set_state(pipeline_, GST_STATE_PLAYING);
      }
      break;
    case GST_MESSAGE_ERROR:
      if (loading_) {
        loading_->complete(errorOf(message));
      } else {
        ticks_.stop();
        emit failures(errorOf(message));
      }
      break;
    case GST_MESSAGE_DURATION_CHANGED:
      tellDuration();
      break;
    case GST_MESSAGE_EOS: {
      {
        // A silent loop, or one asked for too late to queue its next round: it starts again
        // from here.
        std::unique_lock lock(shared_->mutex);
        if (shared_->looping) {
          lock.unlock();
          seek(0);
          break;
        }
      }
      // Left playing: corked now, the server would take back what it has not yet played, and
      // the next file would throw it away.
      ticks_.stop();
      ended_ = true;
      playing_ = false;
      QPointer<Playbin> self(this);
      if (const std::optional<std::int64_t> duration = durationMs()) emit positions(*duration);
      if (self) emit completions();
      break;
    }
    default:
      break;
  }
}

void Playbin::dispose() {
  if (bridge_ == nullptr) return;
  bridge_->cut();
  bridge_.reset();
  ticks_.stop();
  if (loading_) loading_->complete(PlaybinError{QStringLiteral("Disposed"), {}, false});
  if (pipeline_ == nullptr) return;
  // The pipeline is stopped and let go on a thread of its own: playbin3, stopped while the
  // next round of a loop waits to be let through, can lock up for good in its teardown, and
  // the window must not go with it. The sinks stop first, so the player is silent at once
  // either way; what reached this player's side is cut off above.
  std::thread([pipeline = std::exchange(pipeline_, nullptr)] {
    gst_element_set_state(pipeline, GST_STATE_NULL);
    if (GstBus* bus = gst_element_get_bus(pipeline)) {
      gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
      gst_object_unref(bus);
    }
    gst_object_unref(pipeline);
  }).detach();
}

}  // namespace mirelvoss

#include "moc_playbin.cpp"
