/*
 * Runs one peer connection as a GStreamer pipeline around webrtcbin, with sending branches for
 * microphone and camera and receiving chains that wait for the other side's tracks. start builds
 * the pipeline and connects its callbacks; addMic and addCamera plug sources in later. GStreamer
 * calls back on its own threads, which touch the shared Context and post the rest to the event
 * loop through the bridge. There the negotiation goes on: an offer or answer is made, set as the
 * local description and then handed to the description handler, while takeDescription and
 * takeCandidate bring in the other side's part.
 */
#include "base/webrtc/webrtc_peer.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include <QFile>

#define GST_USE_UNSTABLE_API
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

#include "base/webrtc/arrivals.h"
#include "base/webrtc/loop_bridge.h"
#include "base/webrtc/mic_processing.h"
#include "base/webrtc/playout.h"

namespace mirelvoss {

namespace {

// These numbers go to the payloaders as pt and stand again as literals in the caps below. The two
// must agree, or the payloader cannot be linked through its caps to webrtcbin.
constexpr int kAudioPayload = 111;
constexpr int kVideoPayload = 96;
// In milliseconds, as webrtcbin's latency property takes it.
constexpr int kJitterMs = 100;
// Used twice: as the filter in front of webrtcbin and as the transceiver's codec preference, so
// that what is negotiated is what is sent.
constexpr char kAudioCaps[] =
    "application/x-rtp,media=audio,encoding-name=OPUS,clock-rate=48000,payload=111";
constexpr char kVideoCaps[] =
    "application/x-rtp,media=video,encoding-name=VP8,clock-rate=90000,payload=96";

// GLib getters return null for an absent string, and a std::string must not be built from null.
std::string gstText(const gchar* text) {
  return text ? std::string(text) : std::string();
}

// An element of the pipeline by name, or none.
GstElement* byName(GstElement* pipeline, const char* name) {
  return gst_bin_get_by_name(GST_BIN(pipeline), name);  // a new reference
}

// Sets the "device" of the named element in the bin (or its children), when one is given.
void setDevice(GstElement* bin, const char* name, const std::string& device) {
  // An empty name leaves the element on its own default. An element that is not in the bin is
  // passed over too, as "micsrc" is when media_.audioSource supplies the sound.
  if (device.empty()) return;
  if (GstElement* element = byName(bin, name)) {
    g_object_set(element, "device", device.c_str(), nullptr);
    gst_object_unref(element);
  }
}

// The switch has no default, so a value outside the listed ones falls through to fresh at the end.
IceState iceOf(GstWebRTCICEConnectionState state) {
  switch (state) {
    case GST_WEBRTC_ICE_CONNECTION_STATE_NEW:
      return IceState::fresh;
    case GST_WEBRTC_ICE_CONNECTION_STATE_CHECKING:
      return IceState::checking;
    case GST_WEBRTC_ICE_CONNECTION_STATE_CONNECTED:
      return IceState::connected;
    case GST_WEBRTC_ICE_CONNECTION_STATE_COMPLETED:
      return IceState::completed;
    case GST_WEBRTC_ICE_CONNECTION_STATE_FAILED:
      return IceState::failed;
    case GST_WEBRTC_ICE_CONNECTION_STATE_DISCONNECTED:
      return IceState::disconnected;
    case GST_WEBRTC_ICE_CONNECTION_STATE_CLOSED:
      return IceState::closed;
  }
  return IceState::fresh;
}

// A counter of a statistics structure, whichever integer type it comes as; 0 when absent.
std::int64_t counter(const GstStructure* stats, const char* field) {
  // GStreamer's typed getters fail when the stored type differs, so the raw value is fetched and
  // its type asked: 7 held as guint or as guint64 gives 7 either way.
  const GValue* value = gst_structure_get_value(stats, field);
  if (!value) return 0;
  if (G_VALUE_HOLDS_UINT64(value)) return static_cast<std::int64_t>(g_value_get_uint64(value));
  if (G_VALUE_HOLDS_INT64(value)) return g_value_get_int64(value);
  if (G_VALUE_HOLDS_UINT(value)) return g_value_get_uint(value);
  if (G_VALUE_HOLDS_INT(value)) return g_value_get_int(value);
  return 0;
}

// The other side's streams in webrtcbin's statistics, each by its SSRC: what arrived and what
// was lost; and the round trip of the reports about what this side sends.
PeerStats statsOf(const GstStructure* reply) {
  PeerStats out;
  gst_structure_foreach(
      reply,
      +[](GQuark, const GValue* value, gpointer data) -> gboolean {
        // TRUE goes on to the next entry, where FALSE would end the walk. Fields that are not
        // structures, or that have no type, are thus skipped.
        if (!GST_VALUE_HOLDS_STRUCTURE(value)) return TRUE;
        const GstStructure* stats = gst_value_get_structure(value);
        GstWebRTCStatsType type;
        if (!gst_structure_get(stats, "type", GST_TYPE_WEBRTC_STATS_TYPE, &type, nullptr))
          return TRUE;
        auto* o = static_cast<PeerStats*>(data);
        if (type == GST_WEBRTC_STATS_INBOUND_RTP) {
          // Entries that share an SSRC add up in one StreamCounts.
          StreamCounts& stream = o->streams[static_cast<std::uint32_t>(counter(stats, "ssrc"))];
          stream.received += counter(stats, "packets-received");
          // The top level has it only with a jitter buffer's figures; the RTP source always.
          std::int64_t lost = counter(stats, "packets-lost");
          const GValue* source = gst_structure_get_value(stats, "gst-rtpsource-stats");
          if (source && GST_VALUE_HOLDS_STRUCTURE(source))
            lost = std::max(lost, counter(gst_value_get_structure(source), "packets-lost"));
          // A loss count can go below zero when packets arrive twice, so it is held at zero. With
          // 0 at the top level and 3 from the RTP source, 3 is added; with -2 from both, nothing
          // is.
          stream.lost += std::max<std::int64_t>(0, lost);
        } else if (type == GST_WEBRTC_STATS_REMOTE_INBOUND_RTP) {
          double roundTrip = 0;
          // The longest of the reported round trips is kept: 0.05 and 0.08 give 0.08. Without any
          // report roundTripS stays unset, which tells "unknown" from zero.
          if (gst_structure_get_double(stats, "round-trip-time", &roundTrip))
            o->roundTripS = std::max(o->roundTripS.value_or(0.0), roundTrip);
        }
        return TRUE;
      },
      &out);
  return out;
}

}  // namespace

// The element is named vp8 because sendCamera finds it by that name to change the bitrate while it
// runs. A key frame comes at least every 60 frames, which is two seconds at 30 frames a second.
std::string vp8EncoderDescription(int ceiling) {
  return "vp8enc name=vp8 deadline=1 cpu-used=8 end-usage=cbr error-resilient=partitions "
         "keyframe-max-dist=60 dropframe-threshold=30 buffer-size=600 buffer-initial-size=200 "
         "buffer-optimal-size=300 undershoot=90 target-bitrate=" +
         std::to_string(vp8TargetOf(ceiling));
}

// In bits per second: 450,000 gives 405,000. Dividing first drops the last digit (455 gives 405)
// and keeps the product within int for any ceiling.
int vp8TargetOf(int ceiling) {
  // Rate control settles around its target, a few per cent either way: aimed a tenth below the
  // ceiling, with a short buffer that starts low (the first key frame is the costliest) and
  // frames dropped rather than the buffer overrun, a picture too rich for the figure stays
  // under it from its first seconds.
  return ceiling / 10 * 9;
}

namespace {

// The raw video the camera's capture is scaled and paced to.
std::string captureCaps(const VideoSending& sending) {
  // For 640 by 360 at 15 frames this gives "video/x-raw,width=640,height=360,framerate=15/1".
  // addCamera puts the text in quotes within its pipeline description, since it contains commas.
  return "video/x-raw,width=" + std::to_string(sending.width) +
         ",height=" + std::to_string(sending.height) + ",framerate=" + std::to_string(sending.fps) +
         "/1";
}

// The SDP text of a description in a promise's reply, or empty.
std::string sdpOfReply(GstPromise* promise, const char* field) {
  // Called from the promise's change function, when the result is already there, so the wait
  // returns at once. An interrupted or expired promise gives an empty text.
  if (gst_promise_wait(promise) != GST_PROMISE_RESULT_REPLIED) return {};
  const GstStructure* reply = gst_promise_get_reply(promise);
  if (!reply || !gst_structure_has_field(reply, field)) return {};
  GstWebRTCSessionDescription* description = nullptr;
  // The structure hands out a copy of the description, which is freed below. The reply itself
  // belongs to the promise, so the caller may release the promise only after this function has
  // returned its text.
  gst_structure_get(reply, field, GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &description, nullptr);
  if (!description) return {};
  gchar* text = gst_sdp_message_as_text(description->sdp);
  std::string out = gstText(text);
  g_free(text);
  gst_webrtc_session_description_free(description);
  return out;
}

}  // namespace

// What GStreamer's threads reach: the bridge and the two points decoders link to.
struct PeerLink::Context {
  // start fills these fields before the pipeline leaves its first state; after that GStreamer's
  // threads read them without a lock. Callbacks copy the function they need into the posted work
  // rather than pointing back here. frame and self may be empty, which takeVideoSample tests for.
  std::shared_ptr<LoopBridge> bridge;
  // Borrowed from PeerLink, which holds the reference. The three entries below are references of
  // their own, released in the destructor.
  GstElement* pipeline = nullptr;
  GstElement* audioIn = nullptr;    // the playback chain's entry
  GstElement* videoIn = nullptr;    // the frame chain's entry
  GstElement* playoutIn = nullptr;  // the speaker's entry for what arrives
  // Claimed by the first track of its kind, possibly on different streaming threads, hence atomic.
  std::atomic<bool> audioLinked = false;
  std::atomic<bool> videoLinked = false;
  std::atomic<std::int64_t> delivered = 0;  // the other side's fresh packets passed to the decoders
  std::function<void(QImage, qint64)> frame;
  std::function<void(QImage, qint64)> self;  // the camera's own picture
  std::function<void(std::vector<float>)> audio;
  std::function<void(int, const std::string&)> candidate;
  std::function<void(IceState)> ice;
  std::function<void(MediaKind)> track;
  std::function<void(const std::string&)> failed;
  std::function<void(const std::string&)> offered;
  std::function<void()> remoteSet;
  std::function<void(const std::string&)> answered;
};

namespace {

// Links the decoder of a track that begins to arrive (on a streaming thread: GStreamer work
// only, then a post).
template <class Context>
void linkIncoming(GstElement* webrtc, GstPad* pad, Context* context) {
  // webrtcbin announces its sending pads through the same signal; a source pad is one that brings
  // media in.
  if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
  // A pad may be announced before its caps are fixed. The query then gives what it can carry,
  // which is enough to read the encoding.
  GstCaps* caps = gst_pad_get_current_caps(pad);
  if (!caps) caps = gst_pad_query_caps(pad, nullptr);
  const GstStructure* s = gst_caps_get_structure(caps, 0);
  const std::string encoding = gstText(gst_structure_get_string(s, "encoding-name"));
  int clockRate = 0;
  gst_structure_get_int(s, "clock-rate", &clockRate);
  gst_caps_unref(caps);
  const bool audio = encoding == "OPUS";
  const bool video = encoding == "VP8";
  // An encoding that is neither of the two also lands on the video flag here, but the condition
  // below stops before it touches that flag.
  std::atomic<bool>& linked = audio ? context->audioLinked : context->videoLinked;
  GstElement* target = audio ? context->audioIn : context->videoIn;
  const char* description = audio ? "queue ! rtpopusdepay ! opusdec plc=true"
                                  : "queue ! rtpvp8depay name=videodepay ! vp8dec";
  GstElement* bin = nullptr;
  // The exchange stands last so that the flag is claimed only when there is a chain to link to. A
  // second track of the same kind finds it set and goes to the fakesink, as does everything when
  // media_.receive is false and the targets are null.
  if (target && (audio || video) && !linked.exchange(true)) {
    // TRUE exposes the open ends of the description as the bin's "sink" and "src" pads, which the
    // linking below relies on.
    bin = gst_parse_bin_from_description(description, TRUE, nullptr);
  }
  if (!bin) {
    // A stream nobody reads ends here rather than stopping the pipeline.
    bin = gst_element_factory_make("fakesink", nullptr);
    // Cleared so that the end of this function neither links the fakesink onwards nor reports a
    // track that nobody will see or hear.
    target = nullptr;
  }
  // Lives as long as the probe: the destroy function given with it deletes it. The context is a
  // plain pointer, which holds because the destructor stops the pipeline before the context can
  // go.
  struct Count {
    Arrivals arrivals;
    Context* context;
  };
  gst_pad_add_probe(
      pad, static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_BUFFER_LIST),
      +[](GstPad*, GstPadProbeInfo* info, gpointer data) -> GstPadProbeReturn {
        auto* count = static_cast<Count*>(data);
        std::int64_t fresh = 0;
        // Packets may pass singly or as a list in one call, and a probe for one shape would not
        // see the other, so both are counted.
        if (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER_LIST) {
          GstBufferList* list = GST_PAD_PROBE_INFO_BUFFER_LIST(info);
          for (guint i = 0; i < gst_buffer_list_length(list); ++i)
            fresh += count->arrivals.fresh(gst_buffer_list_get(list, i));
        } else {
          fresh = count->arrivals.fresh(GST_PAD_PROBE_INFO_BUFFER(info));
        }
        // Atomic, since audio and video can be counted on different threads while stats reads the
        // sum.
        count->context->delivered += fresh;
        return GST_PAD_PROBE_OK;
      },
      new Count{Arrivals(clockRate), context},
      +[](gpointer data) { delete static_cast<Count*>(data); });
  // The bin has to be in the pipeline and brought to its state before the pad is linked. Data
  // pushed into an element that is not yet active is refused as flushing, and that would stop the
  // stream.
  gst_bin_add(GST_BIN(context->pipeline), bin);
  gst_element_sync_state_with_parent(bin);
  GstPad* sink = gst_element_get_static_pad(bin, "sink");
  gst_pad_link(pad, sink);
  gst_object_unref(sink);
  if (target) {
    gst_element_link(bin, target);
    // Copied out so that the posted call does not reach into the context from the event loop.
    std::function<void(MediaKind)> track = context->track;
    const MediaKind kind = audio ? MediaKind::audio : MediaKind::video;
    context->bridge->post([track, kind] { track(kind); });
  }
  (void)webrtc;
}

// A frame from an appsink: the buffer itself becomes the image's pixels, released with the
// image, handed to the event loop. Self: the camera's own picture, else the other person's.
template <bool Self, class Context>
GstFlowReturn takeVideoSample(GstAppSink* sink, gpointer data) {
  // Each way out returns GST_FLOW_OK: a frame that cannot be used is skipped, while an error would
  // stop the whole branch.
  auto* c = static_cast<Context*>(data);
  GstSample* sample = gst_app_sink_pull_sample(sink);
  if (!sample) return GST_FLOW_OK;
  GstCaps* caps = gst_sample_get_caps(sample);
  const GstStructure* s = gst_caps_get_structure(caps, 0);
  int width = 0;
  int height = 0;
  gst_structure_get_int(s, "width", &width);
  gst_structure_get_int(s, "height", &height);
  // Keeps the sample and its mapping together for as long as the image needs the pixels. Copies of
  // a QImage share them, so the last copy to go runs the cleanup function, on whatever thread that
  // happens.
  struct Held {
    GstSample* sample;
    GstMapInfo map;
  };
  auto* held = new Held{sample, {}};
  // A size that was not in the caps stays 0 and is caught here. The mapping is tried last, so on
  // this way out there is nothing to unmap.
  if (width <= 0 || height <= 0 ||
      !gst_buffer_map(gst_sample_get_buffer(sample), &held->map, GST_MAP_READ)) {
    gst_sample_unref(sample);
    delete held;
    return GST_FLOW_OK;
  }
  // RGBx takes four bytes a pixel, so a row of 640 pixels is 2560 bytes with no padding between
  // rows. From here on the image owns held.
  QImage image(
      held->map.data, width, height, width * 4, QImage::Format_RGBX8888,
      [](void* info) {
        auto* h = static_cast<Held*>(info);
        gst_buffer_unmap(gst_sample_get_buffer(h->sample), &h->map);
        gst_sample_unref(h->sample);
        delete h;
      },
      held);
  // In nanoseconds of stream time; -1 stands for a buffer without a timestamp, as the invalid
  // value would make no sense as a signed time.
  const GstClockTime pts = GST_BUFFER_PTS(gst_sample_get_buffer(sample));
  const qint64 time = GST_CLOCK_TIME_IS_VALID(pts) ? static_cast<qint64>(pts) : -1;
  auto frame = Self ? c->self : c->frame;
  // Without a handler the image ends here, and its cleanup releases the sample.
  if (!frame) return GST_FLOW_OK;
  c->bridge->post([frame, image, time] { frame(image, time); });
  return GST_FLOW_OK;
}

}  // namespace

// Makes no pipeline yet. Until start has made one, the methods that need it return early, though
// setMicOn and the device setters still remember their values. The context is shared because a
// promise may answer after this object is gone.
PeerLink::PeerLink(WebRtcMedia media, bool offerer, Handlers handlers)
    : media_(std::move(media)),
      offerer_(offerer),
      handlers_(std::move(handlers)),
      loop_(std::make_unique<QObject>()),
      bridge_(std::make_shared<LoopBridge>(loop_.get())),
      context_(std::make_shared<Context>()) {}

// The order matters: the bridge is cut, then the streaming threads are stopped, and only then are
// the things they use released. The microphone and camera bins belong to the pipeline and go with
// it.
PeerLink::~PeerLink() {
  bridge_->cut();
  if (pipeline_) {
    // Stops every streaming thread before anything they use goes.
    gst_element_set_state(pipeline_, GST_STATE_NULL);
    // The handler holds a plain pointer to the context, so it is taken off before the context
    // goes, in case something else still holds the bus.
    if (GstBus* bus = gst_element_get_bus(pipeline_)) {
      gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
      gst_object_unref(bus);
    }
  }
  // Playout wants an entry back only when nothing pushes into it any more, which the NULL state
  // above has ensured. A set playoutIn implies that media_.playout is set, since start takes it
  // from there.
  if (context_->playoutIn) media_.playout->remove(context_->playoutIn);
  for (GstElement* element : {context_->audioIn, context_->videoIn, context_->playoutIn, webrtc_}) {
    if (element) gst_object_unref(element);
  }
  if (pipeline_) gst_object_unref(pipeline_);
}

// Builds the pipeline as text, fills the context, connects the callbacks and only then lets it
// run, so no callback meets a half-filled context. A failure after parsing leaves pipeline_ and
// webrtc_ set for the destructor to release.
bool PeerLink::start() {
  ensureGstreamer();
  const bool tap = static_cast<bool>(media_.audioTap);
  std::string playout;
  if (tap) {
    // Samples are handed over as they come, without waiting for the clock. When 50 buffers are
    // waiting the oldest is dropped, so a slow reader does not hold up the stream.
    playout = "audioconvert ! audio/x-raw,format=F32LE,channels=1,rate=" +
              std::to_string(WebRtcMedia::kTapRate) +
              " ! appsink name=tap sync=false async=false max-buffers=50 drop=true";
  } else {
    // Kept to this pipeline's time, then mixed with the call's other voices at the speaker.
    playout = std::string("audioconvert ! ") + Playout::kCaps +
              " ! appsink name=playout sync=true async=false";
  }
  // What arrives is read only when wanted: a member played by the service has no speaker.
  const std::string receiving =
      media_.receive
          ? "audioconvert name=audioin ! audioresample ! volume name=peervolume ! " + playout +
                " "
                "videoconvert name=videoin ! video/x-raw,format=RGBx ! "
                "appsink name=frames sync=false async=false max-buffers=2 drop=true"
          : std::string();
  // The microphone branch is linked to rtc first and the camera branch second, which gives them
  // the pads sink_0 and sink_1 that are looked up below. Both branches start without a source:
  // addMic links to micvolume and addCamera to camvalve, which drops everything until setCameraOn.
  // The receiving chains likewise begin unconnected and wait for linkIncoming. The encoder starts
  // with a ceiling of 450,000, a target of 405,000, until sendCamera sets another.
  const std::string description =
      "webrtcbin name=rtc bundle-policy=max-bundle latency=" + std::to_string(kJitterMs) +
      " volume name=micvolume ! audioconvert ! audioresample ! queue ! opusenc bitrate=32000 "
      "frame-size=20 ! rtpopuspay pt=" +
      std::to_string(kAudioPayload) + " ! " + kAudioCaps +
      " ! rtc. "
      "valve name=camvalve drop=true ! queue ! videoconvert ! " +
      vp8EncoderDescription(450'000) + " ! rtpvp8pay pt=" + std::to_string(kVideoPayload) +
      " picture-id-mode=15-bit ! " + kVideoCaps + " ! rtc. " + receiving;
  GError* error = nullptr;
  pipeline_ = gst_parse_launch(description.c_str(), &error);
  // The parser can return a pipeline and an error together, so the error decides and whatever was
  // built is released. pipeline_ must be null again, because the other methods take it as the sign
  // that there is something to work on.
  if (error) {
    log(QStringLiteral("the call pipeline could not be made (%1)")
            .arg(QString::fromUtf8(error->message)));
    g_error_free(error);
    if (pipeline_) gst_object_unref(pipeline_);
    pipeline_ = nullptr;
    return false;
  }
  webrtc_ = byName(pipeline_, "rtc");
  Context& c = *context_;
  // Found only when sound goes to the speaker; with a tap, or with receive off, no Playout is made
  // or used.
  if (GstElement* playout = byName(pipeline_, "playout")) {
    // A Playout given by the call is shared with its other links; otherwise this link makes its
    // own and keeps it in media_.
    if (!media_.playout)
      media_.playout = std::make_shared<Playout>(media_.speakerDevice, handlers_.log);
    if (media_.playout->start()) {
      // Has to happen before this pipeline plays: clock and base time are taken over here, and the
      // echo canceller compares timestamps across the two pipelines.
      media_.playout->share(pipeline_);
      c.playoutIn = media_.playout->add();
    }
    // Covers both a speaker that did not start and one that gave no entry. The local reference is
    // given back here; the rest is left to the destructor.
    if (!c.playoutIn) {
      gst_object_unref(playout);
      log(QStringLiteral("the call pipeline could not be started (no speaker)"));
      return false;
    }
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = +[](GstAppSink* sink, gpointer data) -> GstFlowReturn {
      GstSample* sample = gst_app_sink_pull_sample(sink);
      if (!sample) return GST_FLOW_OK;
      // push takes over a reference, while the sample keeps its own, so the buffer gets one more
      // before the sample is released.
      Playout::push(static_cast<Context*>(data)->playoutIn,
                    gst_buffer_ref(gst_sample_get_buffer(sample)));
      gst_sample_unref(sample);
      return GST_FLOW_OK;
    };
    gst_app_sink_set_callbacks(GST_APP_SINK(playout), &callbacks, context_.get(), nullptr);
    gst_object_unref(playout);
  }
  c.bridge = bridge_;
  c.pipeline = pipeline_;
  // Both are null when receive is off, which sends each arriving track to a fakesink.
  c.audioIn = byName(pipeline_, "audioin");
  c.videoIn = byName(pipeline_, "videoin");
  c.frame = handlers_.frame;
  c.self = handlers_.self;
  c.audio = handlers_.audio;
  c.candidate = handlers_.candidate;
  c.ice = handlers_.ice;
  c.track = handlers_.track;
  c.failed = handlers_.failed;

  // Only the chosen local addresses are gathered on.
  GstWebRTCICE* ice = nullptr;
  // Returns a new reference, released at the end of the block.
  g_object_get(webrtc_, "ice-agent", &ice, nullptr);
  if (ice) {
    // No UPnP: the agent would look for a router on every interface and open ports in it, with
    // a thread and an HTTP server of its own per link (browsers do neither).
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "agent")) {
      GObject* agent = nullptr;
      g_object_get(ice, "agent", &agent, nullptr);
      // Properties are looked up before they are used, as another ICE agent or release may not
      // have them, and GLib warns about unknown names.
      if (agent && g_object_class_find_property(G_OBJECT_GET_CLASS(agent), "upnp"))
        g_object_set(agent, "upnp", FALSE, nullptr);
      if (agent) g_object_unref(agent);
    }
    // With no addresses the loop does nothing and the agent gathers on every interface.
    for (const std::string& address : media_.iceAddresses) {
      gboolean added = FALSE;
      g_signal_emit_by_name(ice, "add-local-ip-address", address.c_str(), &added);
    }
    gst_object_unref(ice);
  }

  // Negative acknowledgements and retransmission on both sending streams, and each stream's
  // codec given up front: a camera that is not on yet sends no caps, and negotiation would
  // wait for them.
  for (const auto& [pad, caps] :
       {std::pair{"sink_0", kAudioCaps}, std::pair{"sink_1", kVideoCaps}}) {
    // These pads exist because the description linked the audio branch first and the video branch
    // second. Swapping the two there would give each stream the other's codec here.
    GstPad* sink = gst_element_get_static_pad(webrtc_, pad);
    GstWebRTCRTPTransceiver* transceiver = nullptr;
    if (sink) g_object_get(sink, "transceiver", &transceiver, nullptr);
    if (transceiver) {
      GstCaps* preferred = gst_caps_from_string(caps);
      g_object_set(transceiver, "do-nack", TRUE, "codec-preferences", preferred, nullptr);
      gst_caps_unref(preferred);
      gst_object_unref(transceiver);
    }
    if (sink) gst_object_unref(sink);
  }

  // Signals and appsinks get the plain pointer, since the destructor stops the pipeline while the
  // context still lives. Promises can outlast that and hold a shared pointer instead.
  Context* raw = context_.get();
  g_signal_connect(webrtc_, "on-ice-candidate",
                   G_CALLBACK(+[](GstElement*, guint mline, gchar* candidate, Context* c) {
                     // Copied because the string belongs to the signal's emission and is gone once
                     // the posted work runs.
                     std::string text = gstText(candidate);
                     auto send = c->candidate;
                     c->bridge->post([send, mline, text] { send(static_cast<int>(mline), text); });
                   }),
                   raw);
  g_signal_connect(webrtc_, "notify::ice-connection-state",
                   G_CALLBACK(+[](GstElement* webrtc, GParamSpec*, Context* c) {
                     GstWebRTCICEConnectionState state = GST_WEBRTC_ICE_CONNECTION_STATE_NEW;
                     // The notification carries no value, so the state is read from the element.
                     // If it changes again in between, the newer state may be told twice.
                     g_object_get(webrtc, "ice-connection-state", &state, nullptr);
                     auto tell = c->ice;
                     const IceState value = iceOf(state);
                     c->bridge->post([tell, value] { tell(value); });
                   }),
                   raw);
  g_signal_connect(webrtc_, "pad-added",
                   G_CALLBACK(+[](GstElement* webrtc, GstPad* pad, Context* c) {
                     linkIncoming(webrtc, pad, c);
                   }),
                   raw);
  if (offerer_) {
    // Only the offerer reacts, since the answering side negotiates when an offer comes. The empty
    // text posted here asks c.offered to make an offer.
    g_signal_connect(webrtc_, "on-negotiation-needed", G_CALLBACK(+[](GstElement*, Context* c) {
                       auto offered = c->offered;
                       c->bridge->post([offered] { offered(std::string()); });
                     }),
                     raw);
  }
  // Called twice in a negotiation, both times on the event loop: first with an empty text, which
  // starts makeOffer, then with the SDP from its promise, which becomes the local description.
  c.offered = [this](const std::string& sdp) {
    if (sdp.empty()) {
      makeOffer();
    } else {
      setLocal("offer", sdp);
    }
  };
  // An answer can be made only once the offer is in place, so it waits for this call. For the
  // offerer the answer completes the exchange and nothing is left to do.
  c.remoteSet = [this] {
    if (!offerer_) makeAnswer();
  };
  // An answer that could not be made arrives as an empty text and ends here.
  c.answered = [this](const std::string& sdp) {
    if (!sdp.empty()) setLocal("answer", sdp);
  };

  // The other person's frames.
  if (GstElement* frames = byName(pipeline_, "frames")) {
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = &takeVideoSample<false, Context>;
    gst_app_sink_set_callbacks(GST_APP_SINK(frames), &callbacks, raw, nullptr);
    gst_object_unref(frames);
  }
  if (GstElement* tapSink = byName(pipeline_, "tap")) {
    GstAppSinkCallbacks callbacks{};
    // Runs on a streaming thread. The samples are copied out because the mapping ends before the
    // posted work runs: a buffer of 1920 bytes becomes 480 floats, 10 ms at 48,000 a second.
    callbacks.new_sample = +[](GstAppSink* sink, gpointer data) -> GstFlowReturn {
      auto* c = static_cast<Context*>(data);
      GstSample* sample = gst_app_sink_pull_sample(sink);
      if (!sample) return GST_FLOW_OK;
      GstMapInfo map;
      GstBuffer* buffer = gst_sample_get_buffer(sample);
      if (gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        std::vector<float> samples(map.size / sizeof(float));
        std::memcpy(samples.data(), map.data, samples.size() * sizeof(float));
        gst_buffer_unmap(buffer, &map);
        auto audio = c->audio;
        c->bridge->post([audio, samples = std::move(samples)]() mutable { audio(samples); });
      }
      gst_sample_unref(sample);
      return GST_FLOW_OK;
    };
    gst_app_sink_set_callbacks(GST_APP_SINK(tapSink), &callbacks, raw, nullptr);
    gst_object_unref(tapSink);
  }

  // Errors on the bus reach the event loop; nothing waits for them.
  GstBus* bus = gst_element_get_bus(pipeline_);
  // Called on whichever thread posts the message. It answers GST_BUS_DROP to each, since nobody
  // reads the bus and queued messages would pile up.
  gst_bus_set_sync_handler(
      bus,
      +[](GstBus*, GstMessage* message, gpointer data) -> GstBusSyncReply {
        auto* c = static_cast<Context*>(data);
        if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_LATENCY) {
          // A track that arrived changed the latency; the pipeline is told on the loop.
          GstElement* pipeline = c->pipeline;
          c->bridge->post([pipeline] { gst_bin_recalculate_latency(GST_BIN(pipeline)); });
        } else if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
          GError* error = nullptr;
          gst_message_parse_error(message, &error, nullptr);
          std::string text = error ? gstText(error->message) : std::string("error");
          // The element's name goes in front of the text, so that the reader can tell which part
          // of the pipeline failed.
          std::string from = gstText(GST_OBJECT_NAME(GST_MESSAGE_SRC(message)));
          if (error) g_error_free(error);
          auto failed = c->failed;
          c->bridge->post([failed, text = from + ": " + text] { failed(text); });
        }
        gst_message_unref(message);  // a dropped message is the handler's to release
        return GST_BUS_DROP;
      },
      raw, nullptr);
  gst_object_unref(bus);

  // webrtcbin refuses a data channel while it is still in the NULL state, so the pipeline stops at
  // READY before it plays.
  if (gst_element_set_state(pipeline_, GST_STATE_READY) == GST_STATE_CHANGE_FAILURE) {
    log(QStringLiteral("the call pipeline could not be readied (StateChangeFailure)"));
    return false;
  }
  // The data channel exists before the offer, so the offer carries it.
  if (offerer_) {
    // The answering side makes none, as the channel reaches it through the offer. The reference
    // returned here is not needed: webrtcbin keeps its own.
    GstWebRTCDataChannel* channel = nullptr;
    g_signal_emit_by_name(webrtc_, "create-data-channel", "data", nullptr, &channel);
    if (channel) g_object_unref(channel);
  }
  // Only an immediate failure counts. The change may still be under way when this returns, and
  // later errors come over the bus to c.failed.
  if (gst_element_set_state(pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    log(QStringLiteral("the call pipeline could not be started (StateChangeFailure)"));
    return false;
  }
  return true;
}

// First half of the offer: asks webrtcbin for it and returns at once. The reply comes on a
// GStreamer thread and is posted back to c.offered.
void PeerLink::makeOffer() {
  // A shared pointer on the heap keeps the context alive until the reply, even if this link is
  // destroyed meanwhile. The promise's destroy function deletes it.
  auto* keep = new std::shared_ptr<Context>(context_);
  GstPromise* promise = gst_promise_new_with_change_func(
      +[](GstPromise* promise, gpointer data) {
        Context* c = static_cast<std::shared_ptr<Context>*>(data)->get();
        std::string sdp = sdpOfReply(promise, "offer");
        gst_promise_unref(promise);
        // An empty text would read as a request for another offer in c.offered, so it must not be
        // posted.
        if (sdp.empty()) return;
        auto offered = c->offered;
        c->bridge->post([offered, sdp] { offered(sdp); });
      },
      keep, +[](gpointer data) { delete static_cast<std::shared_ptr<Context>*>(data); });
  g_signal_emit_by_name(webrtc_, "create-offer", nullptr, promise);
}

// The same path as makeOffer, begun by c.remoteSet on the answering side. An empty result may be
// posted here, because c.answered tests for it.
void PeerLink::makeAnswer() {
  auto* keep = new std::shared_ptr<Context>(context_);
  GstPromise* promise = gst_promise_new_with_change_func(
      +[](GstPromise* promise, gpointer data) {
        Context* c = static_cast<std::shared_ptr<Context>*>(data)->get();
        std::string sdp = sdpOfReply(promise, "answer");
        gst_promise_unref(promise);
        auto answered = c->answered;
        c->bridge->post([answered, sdp] { answered(sdp); });
      },
      keep, +[](gpointer data) { delete static_cast<std::shared_ptr<Context>*>(data); });
  g_signal_emit_by_name(webrtc_, "create-answer", nullptr, promise);
}

// Asks for webrtcbin's statistics and returns at once; done runs later through the bridge. It is
// not called when start has made no webrtc_ or when the promise brings no reply, so a caller must
// not count on an answer to each request.
void PeerLink::stats(std::function<void(PeerStats)> done) {
  if (!webrtc_) return;
  struct Ask {
    std::shared_ptr<Context> context;
    std::function<void(PeerStats)> done;
  };
  GstPromise* promise = gst_promise_new_with_change_func(
      +[](GstPromise* promise, gpointer data) {
        auto* ask = static_cast<Ask*>(data);
        const GstStructure* reply = gst_promise_wait(promise) == GST_PROMISE_RESULT_REPLIED
                                        ? gst_promise_get_reply(promise)
                                        : nullptr;
        PeerStats stats = reply ? statsOf(reply) : PeerStats{};
        // webrtcbin does not have this figure: it is the sum that the probes in linkIncoming keep.
        stats.delivered = ask->context->delivered;
        gst_promise_unref(promise);
        // The reply went with the promise, so from here the pointer serves only to tell whether
        // there was one.
        if (!reply) return;
        auto done = ask->done;
        ask->context->bridge->post([done, stats] { done(stats); });
      },
      new Ask{context_, std::move(done)}, +[](gpointer data) { delete static_cast<Ask*>(data); });
  g_signal_emit_by_name(webrtc_, "get-stats", nullptr, promise);
}

// Sets what webrtcbin itself made and then hands the same text to the other side. The type decides
// between two cases: "offer", and anything else as an answer.
void PeerLink::setLocal(const std::string& type, const std::string& sdp) {
  GstSDPMessage* message = nullptr;
  gst_sdp_message_new_from_text(sdp.c_str(), &message);
  // Takes over the message, so freeing the description frees both.
  GstWebRTCSessionDescription* description = gst_webrtc_session_description_new(
      type == "offer" ? GST_WEBRTC_SDP_TYPE_OFFER : GST_WEBRTC_SDP_TYPE_ANSWER, message);
  g_signal_emit_by_name(webrtc_, "set-local-description", description, nullptr);
  gst_webrtc_session_description_free(description);
  // Sent from within this call on the event loop. Candidates found after the local description was
  // set arrive as posted work, so the other side gets the description ahead of them.
  handlers_.description(type, sdp);
}

// True means that the text parsed and was handed to webrtcbin, not that it was accepted: a refusal
// comes later through c.failed. The false ways out leave the connection as it was.
bool PeerLink::takeDescription(const std::string& type, const std::string& sdp) {
  if (!webrtc_) return false;
  // The offerer takes only an answer, the other side only an offer.
  if (type != (offerer_ ? "answer" : "offer")) return false;
  GstSDPMessage* message = nullptr;
  if (gst_sdp_message_new_from_text(sdp.c_str(), &message) != GST_SDP_OK || !message) return false;
  // A text can parse and still name no media section; such a description has nothing to negotiate
  // and is turned away. Up to this point the message is still this method's to free.
  if (gst_sdp_message_medias_len(message) == 0) {
    gst_sdp_message_free(message);
    return false;
  }
  GstWebRTCSessionDescription* description = gst_webrtc_session_description_new(
      offerer_ ? GST_WEBRTC_SDP_TYPE_ANSWER : GST_WEBRTC_SDP_TYPE_OFFER, message);
  auto* keep = new std::shared_ptr<Context>(context_);
  GstPromise* promise = gst_promise_new_with_change_func(
      +[](GstPromise* promise, gpointer data) {
        Context* c = static_cast<std::shared_ptr<Context>*>(data)->get();
        const bool replied = gst_promise_wait(promise) == GST_PROMISE_RESULT_REPLIED;
        const GstStructure* reply = replied ? gst_promise_get_reply(promise) : nullptr;
        // webrtcbin reports a refusal as an "error" field in an otherwise normal reply. It has to
        // be read before the promise, which owns the reply, is released.
        const bool refused = reply && gst_structure_has_field(reply, "error");
        gst_promise_unref(promise);
        auto done = c->remoteSet;
        auto failed = c->failed;
        if (refused) {
          c->bridge->post([failed] { failed("the other side's description was refused"); });
        } else {
          c->bridge->post([done] { done(); });
        }
      },
      keep, +[](gpointer data) { delete static_cast<std::shared_ptr<Context>*>(data); });
  g_signal_emit_by_name(webrtc_, "set-remote-description", description, promise);
  gst_webrtc_session_description_free(description);
  // Set as soon as the description is handed over, without waiting for the reply.
  remoteSet_ = true;
  return true;
}

void PeerLink::takeCandidate(int mline, const std::string& candidate) {
  // -1 is what a PeerSignal has when no index was given; as an unsigned number it would become
  // 4294967295.
  if (!webrtc_ || mline < 0) return;
  g_signal_emit_by_name(webrtc_, "add-ice-candidate", static_cast<guint>(mline), candidate.c_str());
}

// Plugs a source into the waiting micvolume. A second call changes nothing and returns true; after
// a failure mic_ is still null, so it can be tried again.
bool PeerLink::addMic() {
  if (!pipeline_ || mic_) return mic_ != nullptr;
  std::string description;
  // A given source replaces the whole capture chain, so neither the echo canceller nor the chosen
  // microphone applies to it.
  if (!media_.audioSource.empty()) {
    description = media_.audioSource + " ! audioconvert ! audioresample";
  } else {
    // The desktop's microphone, processed and, where this link plays to the speaker, with
    // echo cancellation against everything the speaker plays.
    const bool speaker = context_->playoutIn != nullptr;
    description = "pulsesrc name=micsrc";
    description += std::string(" ! audioconvert ! audioresample ! ") + Playout::kCaps + " ! " +
                   micProcessing(speaker ? media_.playout->probe() : std::string());
  }
  GError* error = nullptr;
  GstElement* bin = gst_parse_bin_from_description(description.c_str(), TRUE, &error);
  if (error) {
    log(QStringLiteral("the microphone could not be set up (%1)")
            .arg(QString::fromUtf8(error->message)));
    g_error_free(error);
    if (bin) gst_object_unref(bin);
    return false;
  }
  // Done before the bin joins the pipeline, so the source opens the chosen device from the start.
  setDevice(bin, "micsrc", media_.microphoneDevice);
  GstElement* volume = byName(pipeline_, "micvolume");
  // Two elements can be linked only inside a common parent, so the bin is added first. The
  // pipeline then owns it, and mic_ is a borrowed pointer.
  gst_bin_add(GST_BIN(pipeline_), bin);
  const bool linked = gst_element_link(bin, volume);
  gst_object_unref(volume);
  // The timeout of 0 looks at the state without waiting for it, so a source that is still starting
  // passes.
  if (!linked || gst_element_sync_state_with_parent(bin) == FALSE ||
      gst_element_get_state(bin, nullptr, nullptr, 0) == GST_STATE_CHANGE_FAILURE) {
    // An element has to be in NULL before its last reference goes, and taking it out of the
    // pipeline drops that reference.
    gst_element_set_state(bin, GST_STATE_NULL);
    gst_bin_remove(GST_BIN(pipeline_), bin);
    log(QStringLiteral("the microphone could not be opened (StateChangeFailure)"));
    return false;
  }
  mic_ = bin;
  // Applies a choice that was made before there was a microphone.
  setMicOn(micOn_);
  return true;
}

// Mutes by volume rather than by stopping the source, so silence goes on being sent and the stream
// keeps its timing. The choice is also remembered for addMic.
void PeerLink::setMicOn(bool on) {
  micOn_ = on;
  if (!pipeline_) return;
  if (GstElement* volume = byName(pipeline_, "micvolume")) {
    g_object_set(volume, "mute", on ? FALSE : TRUE, nullptr);
    gst_object_unref(volume);
  }
}

// Makes the capture and links it to the waiting camvalve. With a camera already there it only
// changes size, rate and bitrate and leaves the valve as it is. A device that is not there gives
// false without a log entry.
bool PeerLink::addCamera(const VideoSending& sending) {
  if (!pipeline_) return false;
  if (camera_) {
    sendCamera(sending);
    return true;
  }
  std::string source = media_.videoSource;
  if (source.empty()) {
    // The default path serves only this test for existence. With no device chosen, setDevice below
    // does nothing and v4l2src opens its own default.
    const QString device = media_.cameraDevice.empty()
                               ? QStringLiteral("/dev/video0")
                               : QString::fromStdString(media_.cameraDevice);
    if (!QFile::exists(device)) return false;
    source = "v4l2src name=camsrc";
  }
  // With a self handler the picture is split after scaling, so both branches get the same size.
  // The queues give each branch its own thread, and the leaky one drops old frames, so a slow self
  // view does not hold back the encoder.
  const std::string description =
      source + " ! videoconvert ! videoscale ! videorate ! capsfilter name=camcaps caps=\"" +
      captureCaps(sending) + "\" ! " +
      (handlers_.self ? "tee name=selftee selftee. ! queue leaky=downstream max-size-buffers=2 ! "
                        "videoconvert ! video/x-raw,format=RGBx ! "
                        "appsink name=self sync=false async=false max-buffers=2 drop=true "
                        "selftee. ! queue"
                      : "queue");
  GError* error = nullptr;
  GstElement* bin = gst_parse_bin_from_description(description.c_str(), TRUE, &error);
  if (error) {
    log(QStringLiteral("the camera could not be set up (%1)")
            .arg(QString::fromUtf8(error->message)));
    g_error_free(error);
    if (bin) gst_object_unref(bin);
    return false;
  }
  setDevice(bin, "camsrc", media_.cameraDevice);
  // The camera's own picture for the call screen, before the valve: the self view stays while
  // the camera is only muted.
  if (GstElement* self = byName(bin, "self")) {
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = &takeVideoSample<true, Context>;
    gst_app_sink_set_callbacks(GST_APP_SINK(self), &callbacks, context_.get(), nullptr);
    gst_object_unref(self);
  }
  GstElement* valve = byName(pipeline_, "camvalve");
  gst_bin_add(GST_BIN(pipeline_), bin);
  const bool linked = gst_element_link(bin, valve);
  gst_object_unref(valve);
  if (!linked || gst_element_sync_state_with_parent(bin) == FALSE) {
    // The same way back as in addMic: stopped first, then taken out, which frees the bin. The
    // valve stays for the next try.
    gst_element_set_state(bin, GST_STATE_NULL);
    gst_bin_remove(GST_BIN(pipeline_), bin);
    log(QStringLiteral("the camera could not be opened (StateChangeFailure)"));
    return false;
  }
  camera_ = bin;
  // The caps are already right for a new bin; this call is needed for the encoder's bitrate and to
  // remember the figures.
  sendCamera(sending);
  setCameraOn(true);
  return true;
}

void PeerLink::sendCamera(const VideoSending& sending) {
  // Kept for setCameraDevice, which makes the camera anew with the same figures. camera_ must be
  // set when this is called, as its caps filter is looked up in it.
  sending_ = sending;
  // The capture's new caps renegotiate the scaler and the rate converter in front of them, and
  // the encoder starts again at the new size with a key frame; its bitrate applies at once.
  if (GstElement* filter = byName(camera_, "camcaps")) {
    GstCaps* caps = gst_caps_from_string(captureCaps(sending).c_str());
    g_object_set(filter, "caps", caps, nullptr);
    gst_caps_unref(caps);
    gst_object_unref(filter);
  }
  if (GstElement* encoder = byName(pipeline_, "vp8")) {
    // The figure given is a ceiling: 1,000,000 sets a target of 900,000.
    g_object_set(encoder, "target-bitrate", vp8TargetOf(sending.bitrate), nullptr);
    gst_object_unref(encoder);
  }
}

void PeerLink::setMicrophoneDevice(const std::string& device) {
  // Stored even without a pipeline, for addMic to use. An empty name leaves a running microphone
  // where it is.
  media_.microphoneDevice = device;
  // The sound server moves the running stream.
  if (pipeline_ && !device.empty()) setDevice(pipeline_, "micsrc", device);
}

void PeerLink::setCameraDevice(const std::string& device) {
  // Choosing the same device again must not interrupt the picture.
  if (media_.cameraDevice == device) return;
  media_.cameraDevice = device;
  // With no camera running the name is only stored. With a given video source it has no effect, as
  // that source is not a device.
  if (!pipeline_ || !camera_ || !media_.videoSource.empty()) return;
  // A camera does not move: its source is stopped, taken out and made again on the new one.
  // Stopping a source sends nothing downstream, so the encoder and the link go on.
  GstElement* valve = byName(pipeline_, "camvalve");
  // Stopped before it is unlinked, so that no frame is pushed into an open end. The removal then
  // drops the last reference.
  gst_element_set_state(camera_, GST_STATE_NULL);
  gst_element_unlink(camera_, valve);
  gst_bin_remove(GST_BIN(pipeline_), camera_);
  gst_object_unref(valve);
  // The pointer is dead after the removal. It must also be null for addCamera to build a new
  // source instead of taking its path for a running one.
  camera_ = nullptr;
  addCamera(sending_);
}

// Opens or closes the valve in front of the encoder; the capture goes on either way, so turning
// the camera on again does not reopen the device.
void PeerLink::setCameraOn(bool on) {
  if (!pipeline_) return;
  if (GstElement* valve = byName(pipeline_, "camvalve")) {
    g_object_set(valve, "drop", on ? FALSE : TRUE, nullptr);
    gst_object_unref(valve);
  }
}

// Returns a new reference that the caller has to release, or null when there is no pipeline or no
// element of that name.
GstElement* PeerLink::element(const char* name) const {
  return pipeline_ ? byName(pipeline_, name) : nullptr;
}

// A linear factor for the other person's sound, where 1.0 leaves it unchanged. The element is
// there only when receive is on, and the setting is not remembered for a later start.
void PeerLink::setVolume(double volume) {
  if (!pipeline_) return;
  if (GstElement* element = byName(pipeline_, "peervolume")) {
    g_object_set(element, "volume", volume, nullptr);
    gst_object_unref(element);
  }
}

}  // namespace mirelvoss
