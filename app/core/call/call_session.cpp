/*
 * Takes one call's media from joining a room to leaving it. The join coroutine subscribes to the
 * room's events, opens the microphone, connects, then publishes the microphone and the camera;
 * events and commands may arrive between its waits and share its state flags. Participant lists go
 * first to the voice mixer, then to the step that derives the link and the remote media and
 * reports differences. Camera requests from the user and from network changes queue on one chain
 * of futures. Leaving raises the released flag before it disconnects.
 */
#include "app/core/call/call_session.h"

#include "app/core/log/log.h"
#include "app/core/socket/frames.h"
#include "app/gen/json_text.h"
#include "base/async.h"

namespace mirelvoss {

namespace {

void logSessionError(const QString& message) {
  appLog(logarea::kCall, QStringLiteral("a media step failed: %1").arg(message));
}

// Rethrows the exception being handled to sort it by type, so it may be called only inside a catch
// block.
bool deniedNow() {
  try {
    throw;
  } catch (const CallMediaDenied&) {
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

// Members are initialised in the order the class declares them, room_ first and voice_ later, so
// room_ has its copy before the parameter is moved into voice_. chain_ starts settled, so the
// first camera step waits for nothing.
CallSession::CallSession(std::string callId, SessionHandlers handlers, SessionLive live,
                         std::string me, std::shared_ptr<CallConnectivity> connectivity,
                         std::shared_ptr<CallRoom> room)
    : room_(room),
      callId_(callId),
      agent_(agentIdentity(callId)),
      connectivity_(std::move(connectivity)),
      handlers_(std::move(handlers)),
      voice_(callId, std::move(live), std::move(me), std::move(room)),
      chain_(SharedFuture<void>::ready()) {}

CallSession::~CallSession() {
  cancelSubscriptions();
}

void CallSession::cancelSubscriptions() {
  for (Subscription& subscription : subscriptions_) subscription.cancel();
  subscriptions_.clear();
}

QCoro::Task<void> CallSession::connect(std::string url, std::string token, bool camera,
                                       CallFacing facing, bool mic) {
  facing_ = facing;
  // This shared pointer lives in the coroutine's frame, so the session outlasts the join even if
  // its owner lets go.
  return run(shared_from_this(), std::move(url), std::move(token), camera, mic);
}

QCoro::Task<void> CallSession::run(std::shared_ptr<CallSession> keep, std::string url,
                                   std::string token, bool camera, bool mic) {
  subscriptions_.push_back(room_->listenConnection([this](RoomLink link) { onLink(link); }));
  subscriptions_.push_back(
      room_->listenParticipants([this](const std::vector<RoomPeer>& peers) { onPeers(peers); }));
  subscriptions_.push_back(room_->listenData([this](const RoomData& data) { onData(data); }));
  if (connectivity_) {
    subscriptions_.push_back(connectivity_->listenChanges([this] { onConnectivity(); }));
  }

  // The microphone is made before joining, so that a refusal comes before anyone sees us.
  if (mic) {
    // A coroutine may not wait inside a catch block, so the outcome is noted in flags and acted on
    // after it.
    bool denied = false;
    bool failed = false;
    try {
      co_await room_->openMic();
    } catch (...) {
      failed = true;
      denied = deniedNow();
    }
    if (released_) {
      // leave() has already asked to disconnect, perhaps before this microphone was open, so a
      // successful opening is followed by a second disconnect.
      if (!failed) co_await release(keep);
      co_return;
    }
    if (failed) {
      co_await release(keep);
      if (handlers_.failed) handlers_.failed(denied);
      co_return;
    }
  }

  bool joinFailed = false;
  try {
    co_await room_->connect(url, token);
  } catch (...) {
    joinFailed = true;
  }
  if (released_) {
    if (!joinFailed) co_await release(keep);
    co_return;
  }
  if (joinFailed) {
    co_await release(keep);
    if (handlers_.lost) handlers_.lost();
    co_return;
  }

  connected_ = true;
  std::vector<RoomPeer> peers = room_->peers();
  for (const RoomPeer& peer : peers) {
    if (peer.identity != agent_) continue;
    // An agent found already in the room has its sid stored here, so the next list with the same
    // sid does not count as a reset.
    agentSid_ = peer.sid;
    if (handlers_.agentSeen) handlers_.agentSeen();
    if (released_) co_return;
  }
  co_await room_->setVideoReceive(chooseProfile());
  if (released_) co_return;
  peers = room_->peers();
  voice_.onPeers(peers);
  tell(peers);

  if (mic) {
    bool denied = false;
    bool failed = false;
    try {
      // A hold taken before the join only set held_; it takes effect here, where held_ true passes
      // false.
      co_await room_->publishMic(!held_);
    } catch (...) {
      failed = true;
      denied = deniedNow();
    }
    if (released_) co_return;
    if (failed) {
      if (handlers_.failed) handlers_.failed(denied);
      co_return;
    }
  }

  bool opened = false;
  if (camera) opened = co_await chained(keep, CameraWork::open);
  if (released_) {
    co_await release(keep);
    co_return;
  }
  reportLocal(opened, mic);
  tell(room_->peers());
}

void CallSession::leave() {
  if (released_) return;
  // QCoro tasks start at once, so released_ is already true when this returns and a second call
  // does nothing.
  detached(release(shared_from_this()), logSessionError);
}

QCoro::Task<void> CallSession::release([[maybe_unused]] std::shared_ptr<CallSession> keep) {
  // The flag and the cancelled listeners come before the disconnect, so that the room's own
  // disconnected event is not taken for a lost call.
  released_ = true;
  cancelSubscriptions();
  co_await room_->disconnect();
}

QCoro::Task<void> CallSession::releaseThenLost(std::shared_ptr<CallSession> keep) {
  co_await release(keep);
  if (handlers_.lost) handlers_.lost();
}

// The room's events

void CallSession::onLink(RoomLink link) {
  if (released_) return;
  switch (link) {
    case RoomLink::connecting:
      return;
    case RoomLink::connected:
      reconnecting_ = false;
      tell(room_->peers());
      return;
    case RoomLink::reconnecting:
      reconnecting_ = true;
      tell(room_->peers());
      return;
    case RoomLink::disconnected:
      detached(releaseThenLost(shared_from_this()), logSessionError);
      return;
  }
}

void CallSession::onPeers(const std::vector<RoomPeer>& peers) {
  if (released_) return;
  if (connected_) {
    for (const RoomPeer& peer : peers) {
      if (peer.identity != agent_) continue;
      // A sid "A" followed by "B" means a new agent: agentReset is called, then agentSeen. An
      // empty agentSid_ differs from every sid, so an agent arriving after the join is reported
      // the same way.
      if (agentSid_ != peer.sid) {
        agentSid_ = peer.sid;
        if (handlers_.agentReset) handlers_.agentReset();
      }
      if (handlers_.agentSeen) handlers_.agentSeen();
      if (released_) return;
    }
  }
  voice_.onPeers(peers);
  tell(peers);
}

void CallSession::onData(const RoomData& data) {
  if (released_ || data.identity != agent_) return;
  // Malformed text, JSON or fields are dropped without a word.
  if (!ws::isUtf8(data.bytes)) return;
  std::optional<LiveData> live;
  try {
    live =
        LiveData::fromJson(decodeJson(std::string_view(data.bytes.constData(), data.bytes.size())));
  } catch (const json::FormatError&) {
    return;
  }
  if (live->is<LiveDataUnknown>()) return;
  if (handlers_.data) handlers_.data(*live);
}

void CallSession::tell(const std::vector<RoomPeer>& peers) {
  if (released_) return;
  // The first participant that is no agent stands for the other side, while weakness is gathered
  // from all such participants.
  const RoomPeer* other = nullptr;
  bool weak = false;
  for (const RoomPeer& peer : peers) {
    if (isAgentIdentity(peer.identity)) continue;
    if (!other) other = &peer;
    weak = weak || peer.weak;
  }
  const bool seenBefore = seenPeer_;
  if (other) seenPeer_ = true;

  SessionLink link;
  // The first match wins: not yet joined, then reconnecting, then weak. Someone present with a
  // weak link while the room reconnects is reported as lost; a joined room that nobody else has
  // entered yet is connecting.
  if (!connected_) {
    link = SessionLink::connecting;
  } else if (reconnecting_) {
    link = SessionLink::lost;
  } else if (weak || (seenBefore && !other)) {
    // Gone after having been here is weak, not connecting.
    link = SessionLink::weak;
  } else {
    link = other ? SessionLink::connected : SessionLink::connecting;
  }
  if (link_ != link) {
    link_ = link;
    if (handlers_.link) handlers_.link(link);
    if (released_) return;
  }

  RemoteMedia remote;
  if (other) {
    remote.present = true;
    remote.hears = other->hears;
    if (std::optional<RoomTrack> mic = other->trackOf(RoomTrackSource::microphone)) {
      // Sound counts as on only for a track that is both unmuted and subscribed. Unmuted but
      // unsubscribed gives mic false and micMuted false, so the two fields are not opposites.
      remote.mic = !mic->muted && mic->subscribed;
      remote.micMuted = mic->muted;
    }
    if (std::optional<RoomTrack> camera = other->trackOf(RoomTrackSource::camera)) {
      remote.camera = !camera->muted && camera->subscribed;
    }
  }
  if (remote != remote_) {
    remote_ = remote;
    if (handlers_.remote) handlers_.remote(remote);
  }
}

void CallSession::reportLocal(bool camera, bool mic) {
  if (released_ || (camera == localCamera_ && mic == localMic_)) return;
  localCamera_ = camera;
  localMic_ = mic;
  if (handlers_.local) handlers_.local(camera, mic);
}

// The network

CallVideoProfile CallSession::chooseProfile() {
  // Without a network the last choice stands.
  if (profile_ && (!connectivity_ || !connectivity_->known())) return *profile_;
  profile_ = connectivity_ ? videoProfileFor(*connectivity_) : CallVideoProfile::high;
  return *profile_;
}

void CallSession::onConnectivity() {
  if (released_ || !connectivity_->known()) return;
  // The order matters: chooseProfile() updates profile_ here, and the republish step queued next
  // compares it with publishedProfile_.
  detached(room_->setVideoReceive(chooseProfile()), logSessionError);
  detached(chained(shared_from_this(), CameraWork::republish), logSessionError);
}

// Camera work, one step at a time

QCoro::Task<bool> CallSession::chained([[maybe_unused]] std::shared_ptr<CallSession> keep,
                                       CameraWork work) {
  // The tail is taken and replaced before the first wait, so requests queue in the order made:
  // after off then on, on starts only once off has settled.
  SharedFuture<void> previous = chain_;
  Completer<void> settled;
  chain_ = settled.future();
  try {
    co_await previous;
  } catch (...) {
    // A failed step does not stop the chain.
  }
  try {
    const bool result = co_await cameraWork(work);
    settled.complete();
    co_return result;
  } catch (...) {
    // Settled on failure too; otherwise every later camera step would wait for ever.
    settled.complete();
    throw;
  }
}

QCoro::Task<bool> CallSession::cameraWork(CameraWork work) {
  switch (work) {
    case CameraWork::open:
      co_return co_await openCamera();
    case CameraWork::on: {
      if (released_) co_return false;
      const bool opened = co_await openCamera();
      if (released_) co_return false;
      reportLocal(opened, localMic_);
      co_return opened;
    }
    case CameraWork::off:
      if (released_) co_return false;
      co_await room_->stopCamera();
      reportLocal(false, localMic_);
      co_return true;
    case CameraWork::facing:
      if (released_ || !localCamera_) co_return true;
      if (!co_await room_->setFacing(facing_)) reportLocal(false, localMic_);
      co_return true;
    case CameraWork::republish: {
      // Compared when the step's turn comes, not when it was queued: if the profile changed and
      // changed back meanwhile, nothing is published again.
      if (released_ || !localCamera_ || publishedProfile_ == profile_) co_return true;
      const bool opened = co_await openCamera();
      reportLocal(opened, localMic_);
      co_return opened;
    }
  }
  co_return false;
}

QCoro::Task<bool> CallSession::openCamera() {
  // Kept in a local because profile_ can change during the wait; publishedProfile_ must name the
  // profile passed to the room.
  const CallVideoProfile profile = chooseProfile();
  bool opened = false;
  try {
    opened = co_await room_->publishCamera(facing_, profile);
  } catch (const CallMediaDenied&) {
    if (!released_ && handlers_.cameraDenied) handlers_.cameraDenied();
    co_return false;
  }
  if (opened) publishedProfile_ = profile;
  co_return opened;
}

// Commands

void CallSession::setMic(bool on) {
  if (released_) return;
  if (held_) {
    // On hold the room's microphone stays off; the choice is kept for the end of the hold.
    reportLocal(localCamera_, on);
    return;
  }
  detached(micTo(shared_from_this(), on, /*report=*/true), logSessionError);
}

QCoro::Task<void> CallSession::micTo([[maybe_unused]] std::shared_ptr<CallSession> keep, bool on,
                                     bool report) {
  bool failed = false;
  bool denied = false;
  try {
    co_await room_->setMicEnabled(on);
  } catch (...) {
    failed = true;
    denied = deniedNow();
  }
  if (released_) co_return;
  if (failed) {
    if (handlers_.failed) handlers_.failed(denied);
    co_return;
  }
  // Told only once the room has accepted the change. The end of a hold passes report as false
  // because the choice was reported when it was made.
  if (report) reportLocal(localCamera_, on);
}

QCoro::Task<bool> CallSession::setCamera(bool on) {
  return chained(shared_from_this(), on ? CameraWork::on : CameraWork::off);
}

void CallSession::setFacing(CallFacing facing) {
  facing_ = facing;
  if (released_) return;
  detached(chained(shared_from_this(), CameraWork::facing), logSessionError);
}

void CallSession::setHeld(bool held) {
  if (released_ || held == held_) return;
  held_ = held;
  if (!connected_) return;
  if (held) {
    detached(room_->setMicEnabled(false), logSessionError);
  } else {
    // localMic_ holds the latest choice, including one made during the hold: on, held, switched
    // off, then hold ended gives setMicEnabled(false).
    detached(micTo(shared_from_this(), localMic_, /*report=*/false), logSessionError);
  }
}

void CallSession::setLive(SessionLive live) {
  if (released_) return;
  voice_.setLive(std::move(live), room_->peers());
}

}  // namespace mirelvoss
