#include "base/webrtc/playout.h"

#include <atomic>
#include <cmath>

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include "base/webrtc/loop_bridge.h"

namespace mirelvoss {

namespace {

// How long the mix waits for a stream's late pieces before it plays without them.
constexpr GstClockTime kMixLatency = 20 * GST_MSECOND;
// How much of a stream waits to be mixed at most.
constexpr GstClockTime kBacklog = 100 * GST_MSECOND;
// The mix is summed in floating point, where voices that are loud together go past full
// scale; the limiter brings those moments down to this ceiling (-1 dBFS) at once and lets
// the gain come back over about this long. It never raises anything.
constexpr float kCeiling = 0.89f;
constexpr double kReleaseS = 0.05;
constexpr char kMixCaps[] = "audio/x-raw,format=F32LE,layout=interleaved,rate=48000,channels=1";

std::string newProbeName() {
  static std::atomic<int> made = 0;
  return "echo" + std::to_string(++made);
}

}  // namespace

// Runs on the mix's streaming thread only.
struct Playout::Limiter {
  float gain = 1.0f;
  const float release = static_cast<float>(1.0 - std::exp(-1.0 / (kReleaseS * 48'000)));

  void run(float* samples, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      const float magnitude = std::abs(samples[i]);
      const float wanted = magnitude > kCeiling ? kCeiling / magnitude : 1.0f;
      // Down at once, up slowly, and never so far up that this sample passes the ceiling.
      gain = wanted < gain ? wanted : gain + (wanted - gain) * release;
      samples[i] *= gain;
    }
  }

  static GstPadProbeReturn probe(GstPad*, GstPadProbeInfo* info, gpointer data) {
    GstBuffer* buffer = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(info));
    GST_PAD_PROBE_INFO_DATA(info) = buffer;
    GstMapInfo map;
    if (gst_buffer_map(buffer, &map, GST_MAP_READWRITE)) {
      static_cast<Limiter*>(data)->run(reinterpret_cast<float*>(map.data),
                                       map.size / sizeof(float));
      gst_buffer_unmap(buffer, &map);
    }
    return GST_PAD_PROBE_OK;
  }
};

Playout::Playout(std::string device, std::function<void(const QString&)> log)
    : device_(std::move(device)),
      probe_(newProbeName()),
      loop_(std::make_unique<QObject>()),
      bridge_(std::make_shared<LoopBridge>(loop_.get())),
      log_(std::move(log)),
      limiter_(std::make_unique<Limiter>()) {}

Playout::~Playout() {
  bridge_->cut();
  if (!pipeline_) return;
  gst_element_set_state(pipeline_, GST_STATE_NULL);
  if (GstBus* bus = gst_element_get_bus(pipeline_)) {
    gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
    gst_object_unref(bus);
  }
  gst_object_unref(mix_);
  gst_object_unref(pipeline_);
}

bool Playout::start() {
  if (pipeline_ || failed_) return pipeline_ != nullptr;
  ensureGstreamer();
  const std::string caps = kCaps;
  const std::string description =
      "audiotestsrc is-live=true wave=silence samplesperbuffer=480 ! " + caps +
      " ! audiomixer name=mix force-live=true ignore-inactive-pads=true latency=" +
      std::to_string(kMixLatency) + " ! " + kMixCaps + " ! audioconvert ! " + caps +
      " ! webrtcechoprobe name=" + probe_ + " ! audioconvert ! pulsesink name=speaker async=false";
  GError* error = nullptr;
  GstElement* pipeline = gst_parse_launch(description.c_str(), &error);
  auto fail = [&](const QString& why) {
    if (log_) log_(QStringLiteral("the speaker could not be opened (%1)").arg(why));
    if (pipeline) {
      gst_element_set_state(pipeline, GST_STATE_NULL);
      gst_object_unref(pipeline);
    }
    failed_ = true;
    return false;
  };
  if (error) {
    const QString why = QString::fromUtf8(error->message);
    g_error_free(error);
    return fail(why);
  }
  if (!device_.empty()) {
    GstElement* speaker = gst_bin_get_by_name(GST_BIN(pipeline), "speaker");
    g_object_set(speaker, "device", device_.c_str(), nullptr);
    gst_object_unref(speaker);
  }
  // The system clock, not the sound card's: the links' pipelines keep to it as well.
  GstClock* clock = gst_system_clock_obtain();
  gst_pipeline_use_clock(GST_PIPELINE(pipeline), clock);
  gst_object_unref(clock);

  GstBus* bus = gst_element_get_bus(pipeline);
  gst_bus_set_sync_handler(
      bus,
      +[](GstBus*, GstMessage* message, gpointer data) -> GstBusSyncReply {
        auto* self = static_cast<Playout*>(data);
        if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_LATENCY) {
          // A stream that came or went changed the latency; the pipeline is told on the loop.
          self->bridge_->post([self] { gst_bin_recalculate_latency(GST_BIN(self->pipeline_)); });
        } else if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR && self->log_) {
          GError* error = nullptr;
          gst_message_parse_error(message, &error, nullptr);
          const QString text =
              QStringLiteral("the speaker stopped (%1)")
                  .arg(error ? QString::fromUtf8(error->message) : QStringLiteral("error"));
          if (error) g_error_free(error);
          self->bridge_->post([log = self->log_, text] { log(text); });
        }
        gst_message_unref(message);
        return GST_BUS_DROP;
      },
      this, nullptr);
  gst_object_unref(bus);

  GstElement* mix = gst_bin_get_by_name(GST_BIN(pipeline), "mix");
  GstPad* mixed = gst_element_get_static_pad(mix, "src");
  gst_pad_add_probe(mixed, GST_PAD_PROBE_TYPE_BUFFER, &Limiter::probe, limiter_.get(), nullptr);
  gst_object_unref(mixed);
  gst_object_unref(mix);

  if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE ||
      gst_element_get_state(pipeline, nullptr, nullptr, GST_SECOND) == GST_STATE_CHANGE_FAILURE)
    return fail(QStringLiteral("StateChangeFailure"));
  pipeline_ = pipeline;
  mix_ = gst_bin_get_by_name(GST_BIN(pipeline_), "mix");
  return true;
}

void Playout::setDevice(const std::string& device) {
  if (device.empty() || device == device_) return;
  device_ = device;
  if (!pipeline_) return;
  // The sound server moves the running stream.
  GstElement* speaker = gst_bin_get_by_name(GST_BIN(pipeline_), "speaker");
  g_object_set(speaker, "device", device_.c_str(), nullptr);
  gst_object_unref(speaker);
}

void Playout::share(GstElement* pipeline) const {
  if (!pipeline_) return;
  GstClock* clock = gst_pipeline_get_clock(GST_PIPELINE(pipeline_));
  gst_pipeline_use_clock(GST_PIPELINE(pipeline), clock);
  gst_object_unref(clock);
  gst_element_set_start_time(pipeline, GST_CLOCK_TIME_NONE);
  gst_element_set_base_time(pipeline, gst_element_get_base_time(pipeline_));
}

GstElement* Playout::add() {
  if (!pipeline_) return nullptr;
  GstElement* input = gst_element_factory_make("appsrc", nullptr);
  GstCaps* caps = gst_caps_from_string(kCaps);
  // What waits longer than kBacklog is dropped, oldest first: a stream that came in a burst
  // would otherwise stay late for the rest of the call.
  g_object_set(input, "is-live", TRUE, "format", GST_FORMAT_TIME, "caps", caps, "do-timestamp",
               TRUE, "min-latency", gint64{0}, "max-latency", static_cast<gint64>(kBacklog),
               "max-time", kBacklog, "leaky-type", GST_APP_LEAKY_TYPE_DOWNSTREAM, nullptr);
  gst_caps_unref(caps);
  gst_bin_add(GST_BIN(pipeline_), input);
  // Running before it is linked: the mix asks every entry for its latency.
  if (!gst_element_sync_state_with_parent(input) || !gst_element_link(input, mix_)) {
    gst_element_set_state(input, GST_STATE_NULL);
    gst_bin_remove(GST_BIN(pipeline_), input);
    return nullptr;
  }
  return GST_ELEMENT(gst_object_ref(input));
}

void Playout::remove(GstElement* input) {
  if (!pipeline_ || !input) return;
  GstPad* out = gst_element_get_static_pad(input, "src");
  GstPad* in = gst_pad_get_peer(out);
  gst_element_set_state(input, GST_STATE_NULL);
  if (in) {
    // The mix's entry ends rather than goes: the mix lets go of its lock on its entries while
    // it adds one in, and an entry released meanwhile is freed under it. An ended entry holds
    // no sound, so the mix passes over it; it goes with the pipeline.
    gst_pad_send_event(in, gst_event_new_eos());
    gst_pad_unlink(out, in);
    gst_object_unref(in);
  }
  gst_object_unref(out);
  gst_bin_remove(GST_BIN(pipeline_), input);
}

void Playout::push(GstElement* input, GstBuffer* buffer) {
  // Stamped as the mix takes it (the feeding pipeline has already kept it to its time).
  buffer = gst_buffer_make_writable(buffer);
  GST_BUFFER_PTS(buffer) = GST_CLOCK_TIME_NONE;
  GST_BUFFER_DTS(buffer) = GST_CLOCK_TIME_NONE;
  gst_app_src_push_buffer(GST_APP_SRC(input), buffer);
}

}  // namespace mirelvoss
