#include "app/core/call/webrtc/webrtc_call_room.h"

#include <QFile>

#define GST_USE_UNSTABLE_API
#include <gst/gst.h>

#include "app/core/call/call_room_video.h"
#include "app/core/log/log.h"
#include "base/clock.h"
#include "base/webrtc/loop_bridge.h"
#include "base/webrtc/peer_signal.h"
#include "base/webrtc/playout.h"

namespace mirelvoss {

namespace {

void webrtcLog(const QString& text) {
  appLog(logarea::kCall, text);
}

std::string newSession() {
  return newPeerSession();
}

bool isAgent(const std::string& identity) {
  return identity.starts_with("agent:");
}

VideoSending sendingOf(CallVideoProfile profile) {
  const VideoProfileSettings& settings = videoSettingsOf(profile);
  return VideoSending{.width = settings.captureWidth,
                      .height = settings.captureHeight,
                      .fps = settings.top.fps,
                      .bitrate = settings.top.maxBitrate};
}

// Whether a source opens: made and started as far as a live source goes before it plays, so
// that a missing device or sound server shows here.
bool sourceOpens(GstElement* source) {
  if (!source) return false;
  const bool opens = gst_element_set_state(source, GST_STATE_PAUSED) != GST_STATE_CHANGE_FAILURE &&
                     gst_element_get_state(source, nullptr, nullptr, 0) != GST_STATE_CHANGE_FAILURE;
  gst_element_set_state(source, GST_STATE_NULL);
  gst_object_unref(source);
  return opens;
}

GstElement* sourceFrom(const std::string& description) {
  GError* error = nullptr;
  GstElement* source = gst_parse_bin_from_description(description.c_str(), TRUE, &error);
  if (error) {
    g_error_free(error);
    if (source) gst_object_unref(source);
    return nullptr;
  }
  return source;
}

// Whether the desktop's microphone opens: the sound server answers and has the device.
bool microphoneOpens(const WebRtcMedia& media) {
  ensureGstreamer();
  if (!media.audioSource.empty()) return sourceOpens(sourceFrom(media.audioSource));
  GstElement* source = gst_element_factory_make("pulsesrc", nullptr);
  if (source && !media.microphoneDevice.empty())
    g_object_set(source, "device", media.microphoneDevice.c_str(), nullptr);
  return sourceOpens(source);
}

// Whether the camera opens.
bool cameraOpens(const WebRtcMedia& media) {
  ensureGstreamer();
  if (!media.videoSource.empty()) return sourceOpens(sourceFrom(media.videoSource));
  GstElement* source = gst_element_factory_make("v4l2src", nullptr);
  if (source && !media.cameraDevice.empty())
    g_object_set(source, "device", media.cameraDevice.c_str(), nullptr);
  return sourceOpens(source);
}

}  // namespace

WebRtcCallRoom::WebRtcCallRoom(Connector connector, WebRtcMedia media,
                               std::shared_ptr<CallDeviceChoice> devices)
    : media_(std::move(media)), socket_(std::make_shared<SocketCallRoom>(std::move(connector))) {
  // The other person and the agent play through one mix, which the echo canceller hears.
  if (media_.receive && !media_.audioTap && !media_.playout)
    media_.playout = std::make_shared<Playout>(media_.speakerDevice, &webrtcLog);
  if (devices) {
    useDevices(devices->value());
    devicesWatch_ = devices->listen([this](const CallDeviceIds& ids) { useDevices(ids); });
  }
  answerWait_.setSingleShot(true);
  answerWait_.setInterval(media_.answerWaitMs);
  QObject::connect(&answerWait_, &QTimer::timeout, [this] { onAnswerWait(); });
  statsTimer_.setInterval(kFlowSampleMs);
  QObject::connect(&statsTimer_, &QTimer::timeout, [this] { sampleStats(); });
  socketLink_ = socket_->listenConnection([this](RoomLink link) { onSocketLink(link); });
  socketPeers_ =
      socket_->listenParticipants([this](const std::vector<RoomPeer>& p) { onPeers(p); });
  socketData_ = socket_->listenData([this](const RoomData& data) {
    if (!closed_) streams_.data(data);
  });
  socket_->onSignal([this](const std::string& from, const Json& data) { onSignal(from, data); });
}

WebRtcCallRoom::~WebRtcCallRoom() {
  *alive_ = false;
  answerWait_.stop();
  statsTimer_.stop();
  socket_->onSignal({});
  link_.reset();
  agent_.reset();
}

Subscription WebRtcCallRoom::listenConnection(std::function<void(RoomLink)> listener) {
  return streams_.listenConnection(std::move(listener));
}

Subscription WebRtcCallRoom::listenParticipants(
    std::function<void(const std::vector<RoomPeer>&)> listener) {
  return streams_.listenParticipants(std::move(listener));
}

Subscription WebRtcCallRoom::listenData(std::function<void(const RoomData&)> listener) {
  return streams_.listenData(std::move(listener));
}

std::vector<RoomPeer> WebRtcCallRoom::peers() const {
  std::vector<RoomPeer> peers = socket_->peers();
  // The other person is there when their media is, not when their room socket is.
  if (!mediaUp()) std::erase_if(peers, [](const RoomPeer& p) { return !isAgent(p.identity); });
  const std::string myVoice = "ai-voice:" + socket_->identity();
  for (RoomPeer& peer : peers) {
    if (isAgent(peer.identity)) {
      // Only this user's translated voice travels to this device.
      const bool here = agent_ && peer.identity == agentId_ && agentAudio_;
      for (RoomTrack& track : peer.tracks)
        track.subscribed = here && track.kind == RoomTrackKind::audio && track.name == myVoice &&
                           !unsubscribed_.contains(track.sid);
      continue;
    }
    const bool other = !other_.empty() && peer.identity == other_ && link_ != nullptr;
    if (other) peer.weak = peer.weak || weak_;
    for (RoomTrack& track : peer.tracks) {
      const bool arrived = track.kind == RoomTrackKind::audio
                               ? remoteAudio_
                               : remoteVideo_ && remoteVideo_->frames() > 0;
      track.subscribed = other && arrived && !unsubscribed_.contains(track.sid);
    }
  }
  return peers;
}

std::shared_ptr<RoomVideoTrack> WebRtcCallRoom::remoteVideo() const {
  if (!link_) return nullptr;
  return remoteVideo_;
}

void WebRtcCallRoom::show(RoomLink link) {
  if (closed_ || shown_ == link) return;
  shown_ = link;
  streams_.link(link);
}

// The devices of the calls made from now on, and of the running call's links.
void WebRtcCallRoom::useDevices(const CallDeviceIds& ids) {
  media_.microphoneDevice = ids.microphone;
  media_.speakerDevice = ids.speaker;
  media_.cameraDevice = ids.camera;
  if (media_.playout) media_.playout->setDevice(ids.speaker);
  for (PeerLink* link : {link_.get(), agent_ ? agent_->link() : nullptr}) {
    if (!link) continue;
    link->setMicrophoneDevice(ids.microphone);
    link->setCameraDevice(ids.camera);
  }
}

void WebRtcCallRoom::publishPeers() {
  if (closed_) return;
  reportMedia();
  streams_.participants(peers());
}

void WebRtcCallRoom::reportMedia() {
  if (closed_ || mediaUp() == reportedUp_) return;
  reportedUp_ = mediaUp();
  heardOnce_ = heardOnce_ || reportedUp_;
  socket_->reportMedia(reportedUp_);
}

void WebRtcCallRoom::onSocketLink(RoomLink link) {
  if (closed_) return;
  socketState_ = link;
  if (link == RoomLink::connected && iceTrouble_) {
    show(RoomLink::reconnecting);
  } else {
    show(link);
  }
}

std::optional<std::string> WebRtcCallRoom::otherIn(const std::vector<RoomPeer>& peers) const {
  for (const RoomPeer& peer : peers) {
    if (!isAgent(peer.identity)) return peer.identity;
  }
  return std::nullopt;
}

void WebRtcCallRoom::onPeers(const std::vector<RoomPeer>& peers) {
  if (closed_) return;
  std::erase_if(volumes_, [&](const auto& entry) {
    return std::none_of(peers.begin(), peers.end(),
                        [&](const RoomPeer& p) { return p.identity == entry.first; });
  });
  // An agent that this room has no voice link with may hold one answered by this user's
  // earlier room: it is asked to offer afresh.
  for (const RoomPeer& peer : peers) {
    if (!isAgent(peer.identity) || agent_ || askedAgent_ == peer.identity) continue;
    askedAgent_ = peer.identity;
    socket_->signal(peer.identity, readySignal());
  }
  std::optional<std::string> other = otherIn(peers);
  if (other) {
    const bool came = !otherHere_;
    otherHere_ = true;
    other_ = *other;
    if (!link_) {
      // The lower identity offers; the other side waits for its offer.
      const bool offerer = socket_->identity() < other_;
      startLink(offerer ? newSession() : std::string());
    }
    // The wait starts when the person comes, whether or not the pipeline started.
    if (came && !mediaUp()) answerWait_.start();
  } else {
    otherHere_ = false;
    // Gone from the room: the link is kept for the answer wait, in case the person's room
    // socket only broke.
    if (link_ && !answerWait_.isActive()) answerWait_.start();
  }
  publishPeers();
}

void WebRtcCallRoom::startLink(const std::string& session) {
  link_.reset();
  remoteAudio_ = false;
  remoteVideo_ = std::make_shared<WebRtcVideoTrack>();
  iceUp_ = false;
  session_ = session;
  const bool offerer = socket_->identity() < other_;
  std::shared_ptr<WebRtcVideoTrack> frames = remoteVideo_;
  PeerLink::Handlers handlers{
      .description =
          [this](const std::string& type, const std::string& sdp) {
            send(Json{{"kind", type}, {"sdp", sdp}});
          },
      .candidate =
          [this](int mline, const std::string& candidate) {
            send(Json{{"kind", "candidate"}, {"mline", mline}, {"candidate", candidate}});
          },
      .ice = [this](IceState state) { onIce(state); },
      .track =
          [this](MediaKind kind) {
            if (kind == MediaKind::audio) remoteAudio_ = true;
            arrived_ = true;
            flowing_ = true;
            if (mediaUp()) answerWait_.stop();
            publishPeers();
          },
      .frame =
          [this, frames](QImage frame, qint64 time) {
            const bool first = frames->frames() == 0;
            frames->take(std::move(frame), time);
            if (first && frames == remoteVideo_) publishPeers();
          },
      .self = [self = localVideo_](QImage frame,
                                   qint64 time) { self->take(std::move(frame), time); },
      .audio =
          [this](std::vector<float> samples) {
            if (media_.audioTap) media_.audioTap(other_, std::move(samples));
          },
      .failed =
          [](const std::string& text) {
            webrtcLog(
                QStringLiteral("the call media stopped: %1").arg(QString::fromStdString(text)));
          },
      .log = &webrtcLog,
  };
  arrived_ = false;
  flowing_ = false;
  restartSamples();
  statsTimer_.start();
  auto link = std::make_unique<PeerLink>(media_, offerer, std::move(handlers));
  if (!link->start()) return;
  link_ = std::move(link);
  // A fresh peer connection that waits for an offer: the offerer may hold one that answered
  // this side's earlier room, which is gone.
  if (!offerer && session.empty() && !other_.empty()) socket_->signal(other_, readySignal());
  if (micWanted_ && !link_->addMic()) webrtcLog(QStringLiteral("the microphone did not open"));
  link_->setMicOn(micOn_);
  if (cameraProfile_ && link_->addCamera(sendingOf(*cameraProfile_))) link_->setCameraOn(cameraOn_);
  if (auto volume = volumes_.find(other_); volume != volumes_.end())
    link_->setVolume(volume->second);
}

void WebRtcCallRoom::dropLink() {
  link_.reset();
  remoteAudio_ = false;
  iceUp_ = false;
  arrived_ = false;
  flowing_ = false;
  iceTrouble_ = false;
  statsTimer_.stop();
  restartSamples();
  session_.clear();
  reportMedia();
}

void WebRtcCallRoom::send(const Json& data) {
  if (closed_ || other_.empty() || session_.empty()) return;
  Json message = data;
  message["session"] = session_;
  socket_->signal(other_, message);
}

void WebRtcCallRoom::onAgentSignal(const std::string& from, const Json& data) {
  if (!agent_ || from != agentId_) {
    if (json::field(data, "kind") != "offer")
      return webrtcLog(QStringLiteral("dropped an agent's signal without an offer"));
    agentId_ = from;
    agentAudio_ = false;
    PeerSession::Handlers handlers;
    handlers.send = [this](const Json& message) { socket_->signal(agentId_, message); };
    handlers.prepared = [this](PeerLink& link) {
      agentAudio_ = false;
      if (auto volume = volumes_.find(agentId_); volume != volumes_.end())
        link.setVolume(volume->second);
    };
    handlers.media.track = [this](MediaKind kind) {
      if (kind != MediaKind::audio) return;
      agentAudio_ = true;
      publishPeers();
    };
    handlers.media.audio = [this](std::vector<float> samples) {
      if (media_.audioTap) media_.audioTap(agentId_, std::move(samples));
    };
    handlers.media.failed = [](const std::string& text) {
      webrtcLog(QStringLiteral("the agent's voice stopped: %1").arg(QString::fromStdString(text)));
    };
    handlers.media.log = &webrtcLog;
    // On the other person's speaker mix, so that its voice is taken out of the microphone too.
    agent_ = std::make_unique<PeerSession>(media_, /*offerer=*/false, std::move(handlers));
  }
  agent_->take(data);
}

void WebRtcCallRoom::onSignal(const std::string& from, const Json& data) {
  if (closed_) return;
  // The agent of this call, as the room names its members; never a person.
  if (isAgent(from) && !socket_->identity().empty()) {
    const std::vector<RoomPeer> now = socket_->peers();
    if (std::any_of(now.begin(), now.end(), [&](const RoomPeer& p) { return p.identity == from; }))
      return onAgentSignal(from, data);
  }
  if (from != other_) return webrtcLog(QStringLiteral("dropped a signal that does not read"));
  QString why;
  std::optional<PeerSignal> signal = readPeerSignal(data, &why);
  if (!signal) return webrtcLog(why);
  const std::string& id = signal->session;
  if (signal->kind == "ready") {
    // The other person came back with a fresh peer connection (their program or room started
    // again): the link this side negotiated with the old one hears nothing any more.
    if (link_ && link_->offerer() && link_->hasRemoteDescription()) {
      webrtcLog(QStringLiteral("the other person is back with a fresh link"));
      startLink(newSession());
    }
    return;
  }
  if (signal->kind == "offer") {
    if (!link_ || link_->offerer())
      return webrtcLog(QStringLiteral("dropped an offer this side does not take"));
    // A new session from the offerer: it started afresh, so this side does too.
    if (!session_.empty() && id != session_) startLink(id);
    if (!link_) return;
    session_ = id;
    if (!link_->takeDescription("offer", signal->sdp))
      webrtcLog(QStringLiteral("dropped an offer that does not parse"));
    return;
  }
  if (id != session_) return webrtcLog(QStringLiteral("dropped a signal of another session"));
  if (!link_) return;
  if (signal->kind == "answer") {
    if (!link_->offerer() || link_->hasRemoteDescription() ||
        !link_->takeDescription("answer", signal->sdp))
      webrtcLog(QStringLiteral("dropped an answer that does not parse or fit"));
    return;
  }
  // With the gathering kept to chosen addresses, nothing outside them is ever contacted.
  if (!media_.iceAddresses.empty() && !candidateOnLoopback(signal->candidate))
    return webrtcLog(QStringLiteral("dropped a candidate off this machine"));
  link_->takeCandidate(signal->mline, signal->candidate);
}

void WebRtcCallRoom::onIce(IceState state) {
  if (closed_ || !link_) return;
  if (state == IceState::connected || state == IceState::completed) {
    if (iceTrouble_) webrtcLog(QStringLiteral("the link to the other person is joined again"));
    iceUp_ = true;
    iceTrouble_ = false;
    if (mediaUp()) answerWait_.stop();
    if (socketState_ == RoomLink::connected) show(RoomLink::connected);
    publishPeers();
  } else if (state == IceState::disconnected || state == IceState::failed) {
    const bool wasUp = mediaUp();
    webrtcLog(state == IceState::failed ? QStringLiteral("the link to the other person failed")
                                        : QStringLiteral("the link to the other person broke"));
    iceUp_ = false;
    iceTrouble_ = true;
    if (shown_ == RoomLink::connected) show(RoomLink::reconnecting);
    if (!answerWait_.isActive()) answerWait_.start();
    if (wasUp) publishPeers();
    // webrtcbin of this GStreamer has no ICE restart: the offerer negotiates afresh, within
    // the wait that is running.
    if (state == IceState::failed && link_->offerer()) startLink(newSession());
  }
}

void WebRtcCallRoom::onAnswerWait() {
  if (closed_ || mediaUp()) return;
  const bool present = otherIn(socket_->peers()).has_value();
  webrtcLog(QStringLiteral("the other person's media did not connect in time (Timeout)"));
  dropLink();
  // Media that came and went is lost after the wait on each side alike, whatever this side
  // knows of the room: a side whose network went may still see the other person there, and
  // the other side may no longer see it.
  if (present || heardOnce_) {
    show(RoomLink::disconnected);
  } else {
    // Gone from the room: the service ends the call when they do not come back.
    publishPeers();
  }
}

void WebRtcCallRoom::restartSamples() {
  samples_.clear();
  sampled_.invalidate();
  roundTrip_.reset();
  freshReports_ = kSettledReports;
  weak_ = false;
}

void WebRtcCallRoom::sampleStats() {
  if (closed_ || !link_ || !iceUp_ || !arrived_) return;
  // A late answer of a link that went is dropped with that link's bridge.
  link_->stats([this](PeerStats now) {
    // A sample long after the one before: this program was stopped (the computer slept).
    const bool stalled = sampled_.isValid() && sampled_.elapsed() > kStallMs;
    sampled_.start();
    // Media stops after a second with nothing new passed on to be played (a gap of one sample
    // may be a busy machine) and comes back with the first new packets (what waited while this
    // program was stopped is not counted). The first sample after a stop may still hold some of
    // it: media comes back with the next one.
    const std::size_t back = flowing_ ? 2 : 1;
    const bool flowing = !stalled && (samples_.size() < back ||
                                      now.delivered > samples_[samples_.size() - back].delivered);
    // After a gap, what the statistics say covers the gap (the loss of what never came, round
    // trips of reports that waited): the window starts afresh, and round trips count again
    // from the second report after it.
    if (stalled || (flowing && !flowing_)) {
      samples_.clear();
      roundTrip_ = now.roundTripS;
      freshReports_ = 0;
    }
    if (now.roundTripS != roundTrip_) {
      roundTrip_ = now.roundTripS;
      ++freshReports_;
    }
    if (freshReports_ < kSettledReports) now.roundTripS.reset();
    samples_.push_back(now);
    constexpr std::size_t kWindow = kSampleMs / kFlowSampleMs;
    if (samples_.size() > kWindow + 1) samples_.pop_front();
    const bool weak = samples_.size() > kWindow && weakLink(samples_.front(), now);
    if (weak == weak_ && flowing == flowing_) return;
    if (flowing != flowing_)
      webrtcLog(flowing ? QStringLiteral("the other person's media reaches this device again")
                        : QStringLiteral("the other person's media stopped reaching this device"));
    if (weak != weak_)
      webrtcLog(weak ? QStringLiteral("the link to the other person is weak")
                     : QStringLiteral("the link to the other person is fair again"));
    weak_ = weak;
    flowing_ = flowing;
    // The wait for media that stopped counts from when it stopped, whether or not the link or
    // the room noticed anything.
    if (mediaUp()) {
      answerWait_.stop();
    } else if (!answerWait_.isActive()) {
      answerWait_.start();
    }
    publishPeers();
  });
}

bool WebRtcCallRoom::cameraPossible() const {
  if (!media_.videoSource.empty()) return true;
  return QFile::exists(media_.cameraDevice.empty() ? QStringLiteral("/dev/video0")
                                                   : QString::fromStdString(media_.cameraDevice));
}

QCoro::Task<void> WebRtcCallRoom::connect(std::string url, std::string token) {
  co_await socket_->connect(std::move(url), std::move(token));
}

QCoro::Task<void> WebRtcCallRoom::openMic() {
  if (closed_) co_return;
  // Nothing on the desktop asks the user's leave: a microphone that does not open failed.
  if (!microphoneOpens(media_)) {
    webrtcLog(QStringLiteral("the microphone could not be opened (CallMediaUnavailable)"));
    throw CallMediaUnavailable();
  }
  preopened_ = true;
  co_await socket_->openMic();
}

QCoro::Task<void> WebRtcCallRoom::publishMic(bool on) {
  if (closed_ || socket_->identity().empty()) co_return;
  if (!preopened_ && !on) co_return;
  preopened_ = false;
  micWanted_ = true;
  micOn_ = on;
  if (link_) {
    link_->addMic();
    link_->setMicOn(on);
  }
  co_await socket_->publishMic(on);
}

QCoro::Task<void> WebRtcCallRoom::setMicEnabled(bool on) {
  if (closed_ || socket_->identity().empty()) co_return;
  if (on && !micWanted_ && !microphoneOpens(media_)) throw CallMediaUnavailable();
  micWanted_ = true;
  micOn_ = on;
  if (link_) {
    if (!link_->addMic()) throw CallMediaUnavailable();
    link_->setMicOn(on);
  }
  co_await socket_->setMicEnabled(on);
}

QCoro::Task<bool> WebRtcCallRoom::publishCamera(CallFacing facing, CallVideoProfile profile) {
  if (closed_ || socket_->identity().empty() || !cameraPossible()) co_return false;
  if (link_) {
    if (!link_->addCamera(sendingOf(profile))) co_return false;
    link_->setCameraOn(true);
  } else if (!cameraOpens(media_)) {
    // Until the other person's link exists the camera is only wanted: it must open now, or
    // it would be reported on and never send.
    webrtcLog(QStringLiteral("the camera could not be opened (CallMediaUnavailable)"));
    co_return false;
  }
  cameraProfile_ = profile;
  cameraOn_ = true;
  co_return co_await socket_->publishCamera(facing, profile);
}

QCoro::Task<void> WebRtcCallRoom::stopCamera() {
  cameraOn_ = false;
  if (link_) link_->setCameraOn(false);
  co_await socket_->stopCamera();
}

QCoro::Task<bool> WebRtcCallRoom::setFacing(CallFacing facing) {
  co_return co_await socket_->setFacing(facing);
}

QCoro::Task<void> WebRtcCallRoom::setVideoReceive(CallVideoProfile) {
  // One layer is sent (no simulcast here), so there is nothing to choose between.
  co_return;
}

QCoro::Task<void> WebRtcCallRoom::unsubscribe(std::string sid) {
  if (closed_) co_return;
  for (const RoomPeer& peer : socket_->peers()) {
    for (const RoomTrack& track : peer.tracks) {
      if (track.sid != sid) continue;
      unsubscribed_.insert(sid);
      if (peer.identity == other_ && track.kind == RoomTrackKind::audio && link_)
        link_->setVolume(0.0);
      if (peer.identity == agentId_ && agent_ && agent_->link()) agent_->link()->setVolume(0.0);
      publishPeers();
      co_return;
    }
  }
}

QCoro::Task<void> WebRtcCallRoom::setVolume(std::string identity, double volume) {
  if (closed_) co_return;
  volumes_[identity] = volume;
  if (identity == other_ && link_) link_->setVolume(volume);
  if (identity == agentId_ && agent_ && agent_->link()) agent_->link()->setVolume(volume);
}

QCoro::Task<void> WebRtcCallRoom::disconnect() {
  preopened_ = false;
  if (closed_) co_return;
  closed_ = true;
  std::shared_ptr<bool> alive = alive_;
  answerWait_.stop();
  statsTimer_.stop();
  co_await socket_->disconnect();
  if (!*alive) co_return;
  link_.reset();
  agent_.reset();
  media_.playout.reset();
  remoteVideo_.reset();
  streams_.close();
}

CallRoomFactory webRtcCallRoomFactory(WebRtcMedia media,
                                      std::shared_ptr<CallDeviceChoice> devices) {
  return [media, devices]() -> std::shared_ptr<CallRoom> {
    return std::make_shared<WebRtcCallRoom>(webSocketConnector(SystemClock::instance()), media,
                                            devices);
  };
}

void useWebRtcRooms(ProviderContainer& container, WebRtcMedia media) {
  container.overrideWith(callRoomFactoryProvider, [media](Ref ref) {
    return webRtcCallRoomFactory(media, ref.watch(callDeviceChoiceProvider));
  });
}

}  // namespace mirelvoss
