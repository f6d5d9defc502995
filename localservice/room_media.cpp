/*
 * Keeps, for each open call, the WebRTC sessions of the service's own two members: one voice
 * session for each listener, offered by the agent, and at most one session for the scripted peer.
 * Sessions start when a person joins or the scripted peer enters; their outgoing signals leave
 * through the relay, and signal() hands incoming ones to the session they belong to. Samples from
 * speak() or say() gather in the listener's Voice and reach the GStreamer pipeline through push(),
 * which runs again when ICE connects, so early words wait instead of being lost. A call must be
 * opened first, as the other methods ignore unknown ids.
 */
#include "localservice/room_media.h"

#include <algorithm>

#define GST_USE_UNSTABLE_API
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include "base/webrtc/peer_session.h"
#include "localservice/service_log.h"
#include "localservice/speech.h"

namespace mirelvoss::localservice {

namespace {

void mediaLog(const QString& text) {
  serviceLog(QStringLiteral("room"), text);
}

// The scripted peer's picture: the saver profile's size and rate.
constexpr VideoSending kPatternSending{.width = 640, .height = 360, .fps = 20, .bitrate = 450'000};
// Words are sent in pieces of this many samples (20 ms), each at its time.
constexpr int kSpeechPiece = kSpeechRate / 50;
// How far ahead of the pipeline's clock new words begin.
constexpr GstClockTime kSpeechLead = 60 * GST_MSECOND;

// The common base of both kinds of session; each caller adds its own sources before it builds the
// PeerSession.
WebRtcMedia serviceMedia() {
  WebRtcMedia media;
  media.iceAddresses = {"127.0.0.1"};
  media.receive = false;
  return media;
}

// The scripted peer's link passes no ice handler, since nothing waits for it to come up; a voice
// passes one to send its pending words.
PeerLink::Handlers serviceHandlers(std::function<void(IceState)> ice = {}) {
  PeerLink::Handlers handlers;
  handlers.ice = std::move(ice);
  handlers.failed = [](const std::string& text) {
    mediaLog(
        QStringLiteral("a member's media stopped (%1)").arg(logSafe(QString::fromStdString(text))));
  };
  handlers.log = [](const QString& text) { mediaLog(text); };
  return handlers;
}

}  // namespace

// Held by unique_ptr in Call::voices, so its address stays the same while the map changes; the
// handlers made in joined() keep a raw pointer to it.
struct RoomMedia::Voice {
  std::unique_ptr<PeerSession> session;
  std::vector<std::int16_t> pending;  // words that wait for the link to come up
  GstClockTime next = 0;              // running time where the next words may begin
};

// scriptedId stays empty until enter() sets it, which is how joined() knows whether there is a
// scripted peer to link.
struct RoomMedia::Call {
  std::string agentId;
  std::string scriptedId;
  bool video = false;
  std::string peerWith;  // the person the scripted peer's link goes to
  std::unique_ptr<PeerSession> peer;
  std::map<std::string, std::unique_ptr<Voice>> voices;  // by listener
};

RoomMedia::RoomMedia(Relay relay) : relay_(std::move(relay)) {}

// Defined here, where Call is complete, because the map's unique_ptr cannot destroy a type that
// the header only declares.
RoomMedia::~RoomMedia() = default;

// Opening an id that is already open replaces that call and destroys its sessions.
void RoomMedia::open(const std::string& callId, const std::string& agentId, bool video) {
  auto call = std::make_unique<Call>();
  call->agentId = agentId;
  call->video = video;
  calls_[callId] = std::move(call);
}

// Takes effect once per call: a second enter() finds scriptedId set and returns. People in
// `present` are linked here and later ones in joined(), so a person may come before or after the
// scripted peer.
void RoomMedia::enter(const std::string& callId, const std::string& scriptedId,
                      const std::vector<std::string>& present) {
  auto found = calls_.find(callId);
  if (found == calls_.end() || !found->second->scriptedId.empty()) return;
  found->second->scriptedId = scriptedId;
  for (const std::string& identity : present) {
    if (identity != scriptedId && identity != found->second->agentId)
      linkScripted(callId, *found->second, identity);
  }
}

void RoomMedia::close(const std::string& callId) {
  calls_.erase(callId);
}

void RoomMedia::joined(const std::string& callId, const std::string& identity) {
  auto found = calls_.find(callId);
  if (found == calls_.end() || identity == found->second->scriptedId ||
      identity == found->second->agentId)
    return;
  Call& call = *found->second;
  if (!call.scriptedId.empty()) linkScripted(callId, call, identity);

  // The agent offers each person the translated voice meant for them.
  if (call.voices.contains(identity)) return;
  // A repeated join returns above, which keeps the running session and any words still pending in
  // it.
  auto voice = std::make_unique<Voice>();
  Voice* raw = voice.get();
  WebRtcMedia media = serviceMedia();
  // push() finds the source by the name "voice", and the caps must match the samples given to
  // say(). With format=time the buffers carry timestamps, and identity sync=true holds each one
  // until the clock reaches its time.
  media.audioSource =
      "appsrc name=voice is-live=true format=time "
      "caps=\"audio/x-raw,format=S16LE,layout=interleaved,channels=1,rate=" +
      std::to_string(kSpeechRate) + "\" ! identity sync=true";
  const std::string from = call.agentId;
  voice->session = std::make_unique<PeerSession>(
      media, /*offerer=*/true,
      PeerSession::Handlers{
          .send = [this, callId, from,
                   identity](const Json& data) { relay_(callId, from, identity, data); },
          .prepared =
              [raw](PeerLink& link) {
                // next is a running time of one pipeline and means nothing in another, so each
                // prepared link starts from zero.
                raw->next = 0;
                link.addMic();
              },
          .media = serviceHandlers([this, raw](IceState state) {
            // Both states may be reported for one link; the second push finds pending empty and
            // does nothing.
            if (state == IceState::connected || state == IceState::completed) push(*raw);
          }),
      });
  // Stored before start(), so that signal() can find the voice as soon as the offer is out.
  call.voices[identity] = std::move(voice);
  raw->session->start();
}

void RoomMedia::linkScripted(const std::string& callId, Call& call, const std::string& identity) {
  // The lower identity offers, as between any two people.
  if (call.peer && call.peerWith == identity) return;
  // A call has one scripted link, so linking a different person replaces the session made for the
  // previous one.
  call.peerWith = identity;
  WebRtcMedia media = serviceMedia();
  media.audioSource = "audiotestsrc is-live=true wave=sine freq=440 volume=0.2";
  media.videoSource = "videotestsrc is-live=true pattern=ball";
  // Copied out of the call, like the ids, because the handlers run after this function has
  // returned.
  const bool video = call.video;
  const std::string from = call.scriptedId;
  call.peer = std::make_unique<PeerSession>(
      media, call.scriptedId < identity,
      PeerSession::Handlers{
          .send = [this, callId, from,
                   identity](const Json& data) { relay_(callId, from, identity, data); },
          .prepared =
              [video](PeerLink& link) {
                link.addMic();
                if (video) link.addCamera(kPatternSending);
              },
          .media = serviceHandlers(),
      });
  call.peer->start();
}

bool RoomMedia::signal(const std::string& callId, const std::string& from, const std::string& to,
                       const Json& data) {
  auto found = calls_.find(callId);
  if (found == calls_.end()) return false;
  Call& call = *found->second;
  // The agent has a session for each listener, so the sender picks the one that takes the signal;
  // the scripted peer has one session and accepts signals only from the person it is linked to.
  if (to == call.agentId) {
    auto voice = call.voices.find(from);
    if (voice == call.voices.end()) return false;
    voice->second->session->take(data);
    return true;
  }
  if (to == call.scriptedId && call.peer && from == call.peerWith) {
    call.peer->take(data);
    return true;
  }
  return false;
}

void RoomMedia::speak(const std::string& callId, const std::string& listener,
                      const std::string& text, const std::string& lang) {
  say(callId, listener, synthesize(text, lang));
}

void RoomMedia::say(const std::string& callId, const std::string& listener,
                    const std::vector<std::int16_t>& samples) {
  auto found = calls_.find(callId);
  if (found == calls_.end()) return;
  auto voice = found->second->voices.find(listener);
  // Words for someone without a voice session are dropped, while words for a session that is not
  // up yet are kept by push().
  if (voice == found->second->voices.end() || samples.empty()) return;
  Voice& v = *voice->second;
  v.pending.insert(v.pending.end(), samples.begin(), samples.end());
  push(v);
}

void RoomMedia::push(Voice& voice) {
  PeerLink* link = voice.session->link();
  // Every early return here leaves pending untouched, so a later push() can still send the words.
  if (voice.pending.empty() || !link || !voice.session->up()) return;
  GstElement* source = link->element("voice");
  if (!source) return;
  // An element may have no clock yet, for instance before its pipeline plays, and without one no
  // timestamp can be worked out.
  GstClock* clock = gst_element_get_clock(source);
  if (!clock) {
    gst_object_unref(source);
    return;
  }
  // Clock time less base time is the running time that timestamps are given in. With now at 4.50 s
  // and next at 5.00 s, new words begin at 5.00 s, after the earlier ones; with now at 6.00 s they
  // begin at 6.06 s, the lead giving them time to arrive.
  const GstClockTime now = gst_clock_get_time(clock) - gst_element_get_base_time(source);
  gst_object_unref(clock);
  // Each piece at its own time, right after what was said before, so the words go out at the
  // pace they are spoken.
  GstClockTime at = std::max(voice.next, now + kSpeechLead);
  for (std::size_t offset = 0; offset < voice.pending.size(); offset += kSpeechPiece) {
    // The last piece may be shorter: two and a half pieces of samples give buffers of 20, 20 and
    // 10 ms.
    const std::size_t count = std::min<std::size_t>(kSpeechPiece, voice.pending.size() - offset);
    GstBuffer* buffer =
        gst_buffer_new_memdup(voice.pending.data() + offset, count * sizeof(std::int16_t));
    const GstClockTime duration = gst_util_uint64_scale(count, GST_SECOND, kSpeechRate);
    GST_BUFFER_PTS(buffer) = at;
    GST_BUFFER_DURATION(buffer) = duration;
    at += duration;
    gst_app_src_push_buffer(GST_APP_SRC(source), buffer);  // takes the buffer
  }
  // The end of the last piece, so that the next words follow without overlap even if they are
  // pushed while these still play.
  voice.next = at;
  voice.pending.clear();
  gst_object_unref(source);
}

int RoomMedia::linksUp(const std::string& callId) const {
  auto found = calls_.find(callId);
  if (found == calls_.end()) return 0;
  int up = found->second->peer && found->second->peer->up() ? 1 : 0;
  for (const auto& [listener, voice] : found->second->voices) up += voice->session->up() ? 1 : 0;
  return up;
}

}  // namespace mirelvoss::localservice
