#include "app/core/media/voice/audio_out.h"

#include <stdexcept>

#include <QPointer>

#include <gst/gst.h>

#include "base/webrtc/loop_bridge.h"

namespace mirelvoss {

namespace {

// What a GStreamer error was, without its message (which names the file).
QString errorKind(GstMessage* message) {
  GError* error = nullptr;
  gst_message_parse_error(message, &error, nullptr);
  if (error == nullptr) return QStringLiteral("GstError");
  const QString kind = QStringLiteral("GstError(%1 %2)")
                           .arg(QString::fromUtf8(g_quark_to_string(error->domain)))
                           .arg(error->code);
  g_error_free(error);
  return kind;
}

}  // namespace

PlatformAudioOut::PlatformAudioOut(QObject* parent)
    : AudioOut(parent), bridge_(std::make_shared<LoopBridge>(this)) {
  ticks_.setInterval(kPositionTickMs);
  connect(&ticks_, &QTimer::timeout, this, &PlatformAudioOut::tellPosition);
}

PlatformAudioOut::~PlatformAudioOut() {
  dispose();
}

QCoro::Task<void> PlatformAudioOut::open(QString path) {
  if (bridge_ == nullptr) throw std::runtime_error("the output was disposed");
  ensureGstreamer();
  if (pipeline_ == nullptr) {
    // playbin takes the sink's clock: the sound server's.
    pipeline_ = gst_element_factory_make("playbin", nullptr);
    if (pipeline_ == nullptr) throw std::runtime_error("no player");
    gst_util_set_object_arg(G_OBJECT(pipeline_), "flags", "audio+soft-volume");
    // The streaming threads hand what the pipeline reports to the event loop; once the output
    // went, the bridge drops it.
    struct Route {
      std::shared_ptr<LoopBridge> bridge;
      PlatformAudioOut* out;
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
              route->bridge->post([out = route->out, kept] { out->onMessage(kept.get()); });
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
  }
  ticks_.stop();
  ended_ = false;
  gst_element_set_state(pipeline_, GST_STATE_NULL);
  gchar* uri = gst_filename_to_uri(path.toUtf8().constData(), nullptr);
  if (uri == nullptr) throw std::runtime_error("the file does not play");
  g_object_set(pipeline_, "uri", uri, nullptr);
  g_free(uri);
  Completer<bool> ready;
  loading_ = ready;
  SharedFuture<bool> loaded = ready.future();
  QTimer::singleShot(kOpenTimeoutMs, this, [ready]() mutable { ready.complete(false); });
  if (gst_element_set_state(pipeline_, GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE) {
    ready.complete(false);
  }
  QPointer<PlatformAudioOut> self(this);
  const bool ok = co_await loaded;
  if (!self || bridge_ == nullptr) throw std::runtime_error("the output was disposed");
  loading_.reset();
  if (!ok) {
    gst_element_set_state(pipeline_, GST_STATE_NULL);
    throw std::runtime_error("the file does not play");
  }
  tellDuration();
}

QCoro::Task<void> PlatformAudioOut::seek(std::int64_t ms) {
  if (pipeline_ != nullptr) {
    ended_ = false;
    gst_element_seek_simple(pipeline_, GST_FORMAT_TIME,
                            GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
                            ms * GST_MSECOND);
    emit positions(ms);
  }
  co_return;
}

QCoro::Task<void> PlatformAudioOut::resume() {
  if (pipeline_ == nullptr) co_return;
  // After the end, from the start (the server has played all it held).
  if (ended_) co_await seek(0);
  gst_element_set_state(pipeline_, GST_STATE_PLAYING);
  ticks_.start();
  // Told again now that what opened is known to play: the length found while opening came
  // before that.
  tellDuration();
}

QCoro::Task<void> PlatformAudioOut::pause() {
  if (pipeline_ != nullptr) {
    ticks_.stop();
    gst_element_set_state(pipeline_, GST_STATE_PAUSED);
    tellPosition();
  }
  co_return;
}

QCoro::Task<void> PlatformAudioOut::stop() {
  if (pipeline_ != nullptr) {
    ticks_.stop();
    gst_element_set_state(pipeline_, GST_STATE_NULL);
  }
  co_return;
}

void PlatformAudioOut::tellPosition() {
  gint64 at = 0;
  if (pipeline_ != nullptr && !ended_ &&
      gst_element_query_position(pipeline_, GST_FORMAT_TIME, &at) && at >= 0) {
    emit positions(at / GST_MSECOND);
  }
}

void PlatformAudioOut::tellDuration() {
  gint64 duration = 0;
  if (pipeline_ != nullptr && gst_element_query_duration(pipeline_, GST_FORMAT_TIME, &duration) &&
      duration > 0) {
    emit durations(duration / GST_MSECOND);
  }
}

void PlatformAudioOut::onMessage(GstMessage* message) {
  if (pipeline_ == nullptr) return;
  switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_ASYNC_DONE:
      if (loading_) loading_->complete(true);
      break;
    case GST_MESSAGE_ERROR:
      if (loading_) {
        loading_->complete(false);
      } else {
        ticks_.stop();
        emit failures(errorKind(message));
      }
      break;
    case GST_MESSAGE_DURATION_CHANGED:
      tellDuration();
      break;
    case GST_MESSAGE_EOS: {
      // Left playing: corked now, the server would take back what it has not yet played, and
      // the next file would throw it away.
      ticks_.stop();
      ended_ = true;
      gint64 duration = 0;
      if (gst_element_query_duration(pipeline_, GST_FORMAT_TIME, &duration) && duration > 0) {
        emit positions(duration / GST_MSECOND);
      }
      emit completions();
      break;
    }
    default:
      break;
  }
}

void PlatformAudioOut::dispose() {
  if (bridge_ == nullptr) return;
  bridge_->cut();
  bridge_.reset();
  ticks_.stop();
  if (loading_) loading_->complete(false);
  if (pipeline_ == nullptr) return;
  gst_element_set_state(pipeline_, GST_STATE_NULL);
  if (GstBus* bus = gst_element_get_bus(pipeline_)) {
    gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
    gst_object_unref(bus);
  }
  gst_object_unref(pipeline_);
  pipeline_ = nullptr;
}

}  // namespace mirelvoss

#include "moc_audio_out.cpp"
