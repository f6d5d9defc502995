/*
 * Room messages keep a local copy of the membership, and listeners hear of it through streams_.
 * connect and rejoin both go through join, which opens a socket and then waits on welcome_ until
 * onText reads "room.joined" or onDone fails it. What this side has on is kept in own_ and sent
 * again on each "room.joined", so a new socket needs no help from the caller. Coroutines that
 * outlive an await check the shared alive_ flag before they touch members, then closed_, which
 * disconnect sets for good.
 */
#include "app/core/call/socket_call_room.h"

#include <algorithm>

#include <QObject>

#include "app/core/log/log.h"
#include "app/gen/json_text.h"
#include "base/async.h"

namespace mirelvoss {

namespace {

constexpr int kNormalClosure = 1000;

// Fails welcome_ when the socket ends or disconnect is called first, so that a join waiting for
// the answer throws instead of hanging.
class RoomClosedEarly : public std::runtime_error {
 public:
  RoomClosedEarly() : std::runtime_error("the room socket ended before the room answered") {}
};

// One field of the wrong type rejects the whole track. A kind other than "video" is read as audio,
// and an unknown source as other.
std::optional<RoomTrack> trackFrom(const Json& json) {
  const Json& sid = json::field(json, "sid");
  const Json& name = json::field(json, "name");
  const Json& kind = json::field(json, "kind");
  const Json& source = json::field(json, "source");
  const Json& muted = json::field(json, "muted");
  if (!sid.is_string() || !name.is_string() || !kind.is_string() || !source.is_string() ||
      !muted.is_boolean())
    return std::nullopt;
  RoomTrack track;
  track.sid = sid.get<std::string>();
  track.name = name.get<std::string>();
  track.kind = kind == "video" ? RoomTrackKind::video : RoomTrackKind::audio;
  track.source = source == "camera"       ? RoomTrackSource::camera
                 : source == "microphone" ? RoomTrackSource::microphone
                                          : RoomTrackSource::other;
  track.muted = muted.get<bool>();
  track.subscribed = false;  // no media travels over this room
  return track;
}

std::optional<RoomPeer> peerFrom(const Json& json) {
  const Json& identity = json::field(json, "identity");
  const Json& sid = json::field(json, "sid");
  const Json& tracks = json::field(json, "tracks");
  if (!identity.is_string() || !sid.is_string() || !tracks.is_array()) return std::nullopt;
  RoomPeer peer;
  peer.identity = identity.get<std::string>();
  peer.sid = sid.get<std::string>();
  // Only a literal true makes a peer weak and only a literal false makes it not hear, so any other
  // value leaves weak false and hears true.
  peer.weak = json::field(json, "weak") == true;
  peer.hears = json::field(json, "hears") != false;
  // A track that can't be read is skipped without losing the member.
  for (const Json& track : tracks) {
    if (std::optional<RoomTrack> read = trackFrom(track)) peer.tracks.push_back(std::move(*read));
  }
  return peer;
}

void roomLog(const QString& text) {
  appLog(logarea::kCall, text);
}

void logRejoin(const QString& message) {
  roomLog(QStringLiteral("the room could not be joined again: %1").arg(message));
}

}  // namespace

SocketCallRoom::SocketCallRoom(Connector connector, Clock& clock)
    : connector_(std::move(connector)), clock_(clock), context_(std::make_unique<QObject>()) {}

// Suspended coroutines hold their own reference to the alive flag, so they can still read it after
// this object is gone and return without using it.
SocketCallRoom::~SocketCallRoom() {
  *alive_ = false;
  // Removing the context cuts the signal connections first, so closing the channel below can't
  // call back into a half-destroyed object.
  context_.reset();
  if (channel_) channel_->close(kNormalClosure);
}

Subscription SocketCallRoom::listenConnection(std::function<void(RoomLink)> listener) {
  return streams_.listenConnection(std::move(listener));
}

Subscription SocketCallRoom::listenParticipants(
    std::function<void(const std::vector<RoomPeer>&)> listener) {
  return streams_.listenParticipants(std::move(listener));
}

Subscription SocketCallRoom::listenData(std::function<void(const RoomData&)> listener) {
  return streams_.listenData(std::move(listener));
}

QCoro::Task<void> SocketCallRoom::join() {
  const Headers headers{{"authorization", "Bearer " + QByteArray::fromStdString(token_)}};
  QPointer<SocketConnection> channel = connector_(QUrl(QString::fromStdString(url_)), headers);
  // Copied before the first await, because alive_ itself is a member and may not exist afterwards.
  std::shared_ptr<bool> alive = alive_;
  SharedFuture<void> ready = channel->ready();
  co_await ready;  // a refusal or a failure reaches the caller
  // The order matters: closed_ is a member and may only be read once alive is known to be true. A
  // socket that opened too late is closed here, and join then returns normally, so its callers
  // have to check both flags again.
  if (!*alive || closed_ || !channel) {
    if (channel) channel->close(kNormalClosure);
    co_return;
  }
  channel_ = channel;
  // Until the room answers on this socket, an empty identity keeps joined() false, so nothing is
  // sent under the old one.
  identity_.clear();
  welcome_.emplace();
  SharedFuture<void> welcome = welcome_->future();
  SocketConnection* raw = channel.data();
  // Both handlers are attached before startReading, so the room's first message finds a listener.
  QObject::connect(raw, &SocketConnection::text, context_.get(),
                   [this](const QByteArray& utf8) { onText(utf8); });
  // The raw pointer travels with the signal so that onDone can tell this socket from a later one.
  QObject::connect(raw, &SocketConnection::done, context_.get(),
                   [this, raw](std::optional<int>) { onDone(raw); });
  raw->startReading();
  co_await welcome;
}

QCoro::Task<void> SocketCallRoom::connect(std::string url, std::string token) {
  url_ = std::move(url);
  token_ = std::move(token);
  streams_.link(RoomLink::connecting);
  std::shared_ptr<bool> alive = alive_;
  Completer<void> settled;
  // While pending_ is set, onDone leaves a drop to connect, and disconnect can wait for this
  // attempt to end.
  pending_ = settled.future();
  std::exception_ptr failure;
  try {
    co_await join();
  } catch (...) {
    failure = std::current_exception();
  }
  if (!*alive) co_return;
  // Completed on success and failure alike, and before the closed_ check, because a disconnect may
  // be waiting on it.
  settled.complete();
  pending_.reset();
  // A room closed while joining ends quietly: no link state is reported and nothing is thrown,
  // even if join failed.
  if (closed_) co_return;
  if (failure) {
    roomLog(QStringLiteral("the room could not be joined (%1)")
                .arg(QString::fromStdString(errorTypeName(failure))));
    streams_.link(RoomLink::disconnected);
    std::rethrow_exception(failure);
  }
  streams_.link(RoomLink::connected);
  // Members are published after the link state, so listeners hear "connected" before the first
  // list.
  publishPeers();
}

void SocketCallRoom::onText(const QByteArray& utf8) {
  if (closed_) return;
  Json message;
  try {
    message = decodeJson(std::string_view(utf8.constData(), utf8.size()));
  } catch (const json::FormatError&) {
    return;
  }
  const Json& type = json::field(message, "type");
  if (type == "room.joined") {
    const Json& identity = json::field(message, "identity");
    const Json& members = json::field(message, "members");
    if (!identity.is_string() || !members.is_array()) return;
    identity_ = identity.get<std::string>();
    // The list is replaced as a whole, so members who left while the socket was down disappear. It
    // is not published here; connect or rejoin does that once the link is reported.
    peers_.clear();
    for (const Json& member : members) {
      if (std::optional<RoomPeer> peer = peerFrom(member)) peers_.push_back(std::move(*peer));
    }
    // identity_ has to be set by now, since announce and tellMedia send nothing unless joined.
    // Both go out before welcome_ completes.
    announce();
    tellMedia();
    if (welcome_) welcome_->complete();
  } else if (type == "member.joined" || type == "member.tracks") {
    std::optional<RoomPeer> peer = peerFrom(json::field(message, "member"));
    // Before "room.joined" there is no list to update, and that message brings the full one.
    if (!peer || identity_.empty()) return;
    auto same = std::find_if(peers_.begin(), peers_.end(),
                             [&](const RoomPeer& p) { return p.identity == peer->identity; });
    // The message carries the whole member, so a known identity is overwritten in place and a
    // repeat adds no second entry.
    if (same != peers_.end()) {
      *same = std::move(*peer);
    } else {
      peers_.push_back(std::move(*peer));
    }
    publishPeers();
  } else if (type == "member.media") {
    const Json& identity = json::field(message, "identity");
    const Json& hears = json::field(message, "hears");
    auto peer = std::find_if(peers_.begin(), peers_.end(),
                             [&](const RoomPeer& p) { return identity == p.identity; });
    // An unknown member, a value that is not boolean or an unchanged one publishes nothing.
    if (peer == peers_.end() || !hears.is_boolean() || peer->hears == hears.get<bool>()) return;
    peer->hears = hears.get<bool>();
    publishPeers();
  } else if (type == "member.left") {
    const Json& identity = json::field(message, "identity");
    const std::size_t before = peers_.size();
    std::erase_if(peers_, [&](const RoomPeer& p) { return identity == p.identity; });
    if (peers_.size() != before) publishPeers();
  } else if (type == "signal") {
    const Json& from = json::field(message, "from");
    if (from.is_string() && signalHandler_)
      signalHandler_(from.get<std::string>(), json::field(message, "data"));
  } else if (type == "data") {
    // Only the room's word on who sent it counts, and only for a member it knows.
    const Json& from = json::field(message, "from");
    const Json& payload = json::field(message, "payload");
    if (json::field(message, "topic") != "captions" || !from.is_string() || !payload.is_string())
      return;
    const bool member = std::any_of(peers_.begin(), peers_.end(),
                                    [&](const RoomPeer& p) { return from == p.identity; });
    if (!member) return;
    const std::string& bytes = payload.get_ref<const std::string&>();
    // The length is passed along, so a payload containing zero bytes is not cut short.
    streams_.data(RoomData{from.get<std::string>(),
                           QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()))});
  }
}

void SocketCallRoom::onDone(SocketConnection* channel) {
  // The end of a socket that is no longer the current one must not disturb its successor.
  if (closed_ || channel_.data() != channel) return;
  channel_ = nullptr;
  // Wakes a join that still waits for the room's answer by making it throw.
  if (welcome_) welcome_->fail(std::make_exception_ptr(RoomClosedEarly()));
  welcome_.reset();
  if (pending_) return;  // still joining: connect reports it
  streams_.link(RoomLink::reconnecting);
  // The deadline and the first pause are set at the drop and not in rejoin, so the retries that
  // rejoin plans share one time limit.
  rejoinUntilMs_ = clock_.nowMs() + kRejoinMs;
  retryMs_ = kFirstRetryMs;
  detached(rejoin(), logRejoin);
}

QCoro::Task<void> SocketCallRoom::rejoin() {
  std::shared_ptr<bool> alive = alive_;
  bool back = true;
  bool refused = false;
  try {
    co_await join();
  } catch (const HandshakeException& e) {
    back = false;
    // The token no longer admits anyone: the call is over.
    refused = e.status() == 401 || e.status() == 403;
  } catch (...) {
    back = false;
  }
  // Checked after the catch blocks because join may have thrown after this object was destroyed or
  // closed.
  if (!*alive || closed_) co_return;
  if (back) {
    streams_.link(RoomLink::connected);
    publishPeers();
    co_return;
  }
  // A retry is planned only if it would start within the time limit. If attempts took no time,
  // they would run at 0, 250, 750, 1750 and 3750 ms and then every 2000 ms up to 13750; the next
  // at 15750 is past 15000, so the link becomes disconnected.
  if (refused || clock_.nowMs() + retryMs_ > rejoinUntilMs_) {
    streams_.link(RoomLink::disconnected);
    co_return;
  }
  // The handle is kept so that disconnect can cancel a planned attempt.
  retry_ = clock_.singleShot(retryMs_, [this] { detached(rejoin(), logRejoin); });
  retryMs_ = std::min(retryMs_ * 2, kLastRetryMs);
}

void SocketCallRoom::publishPeers() {
  if (!closed_) streams_.participants(peers_);
}

// Sends the complete track list each time, not a difference. A track never turned on is left out,
// while a muted one stays listed with its flag.
void SocketCallRoom::announce() {
  if (!joined()) return;
  Json tracks = Json::array();
  if (own_.mic) {
    tracks.push_back(Json{{"sid", "TR_mic"},
                          {"name", "microphone"},
                          {"kind", "audio"},
                          {"source", "microphone"},
                          {"muted", !own_.micOn}});
  }
  if (own_.camera) {
    tracks.push_back(Json{{"sid", "TR_camera"},
                          {"name", "camera"},
                          {"kind", "video"},
                          {"source", "camera"},
                          {"muted", own_.cameraMuted}});
  }
  const std::string text = Json{{"type", "tracks"}, {"tracks", tracks}}.dump();
  channel_->sendText(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())));
}

// The value is stored even when not joined; tellMedia then sends nothing, and the next
// "room.joined" delivers it.
void SocketCallRoom::reportMedia(bool up) {
  own_.hears = up;
  tellMedia();
}

void SocketCallRoom::tellMedia() {
  if (!joined() || closed_) return;
  const std::string text = Json{{"type", "media"}, {"up", own_.hears}}.dump();
  channel_->sendText(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())));
}

// Nothing is queued: a message offered while the socket is down returns false, and sending it
// again is up to the caller.
bool SocketCallRoom::signal(const std::string& to, const Json& data) {
  if (!joined() || closed_) return false;
  const std::string text = Json{{"type", "signal"}, {"to", to}, {"data", data}}.dump();
  return channel_->sendText(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())));
}

QCoro::Task<void> SocketCallRoom::openMic() {
  // Nothing to open on this room: the microphone is only announced.
  if (!closed_) preopened_ = true;
  co_return;
}

QCoro::Task<void> SocketCallRoom::publishMic(bool on) {
  if (!joined()) co_return;
  // After openMic, publishMic(false) announces a muted microphone; without openMic the same call
  // announces nothing. The flag is used up here, but survives a call made before joining.
  if (preopened_ || on) {
    preopened_ = false;
    own_.mic = true;
    own_.micOn = on;
    announce();
  }
}

QCoro::Task<bool> SocketCallRoom::publishCamera(CallFacing, CallVideoProfile) {
  if (!joined()) co_return false;
  own_.camera = true;
  own_.cameraMuted = false;
  announce();
  co_return true;
}

QCoro::Task<void> SocketCallRoom::stopCamera() {
  // Stopping mutes the camera track and keeps it announced. If the room is not joined at that
  // moment, the muted state goes out with the next "room.joined".
  if (!own_.camera) co_return;
  own_.cameraMuted = true;
  announce();
}

// Unlike publishMic, this announces the microphone even when it is off and was never opened.
QCoro::Task<void> SocketCallRoom::setMicEnabled(bool on) {
  if (!joined()) co_return;
  own_.mic = true;
  own_.micOn = on;
  announce();
}

QCoro::Task<bool> SocketCallRoom::setFacing(CallFacing) {
  co_return true;
}

QCoro::Task<void> SocketCallRoom::setVideoReceive(CallVideoProfile) {
  co_return;
}

QCoro::Task<void> SocketCallRoom::unsubscribe(std::string) {
  co_return;
}

QCoro::Task<void> SocketCallRoom::setVolume(std::string, double) {
  co_return;
}

QCoro::Task<void> SocketCallRoom::disconnect() {
  preopened_ = false;
  if (closed_) co_return;
  // Set before any await, so a join that resumes later closes its own socket and a running rejoin
  // stops. It is never set back, and a second disconnect returns at once.
  closed_ = true;
  retry_.cancel();
  std::shared_ptr<bool> alive = alive_;
  // A join waiting for the room's answer gives up.
  if (welcome_) welcome_->fail(std::make_exception_ptr(RoomClosedEarly()));
  welcome_.reset();
  if (pending_) {
    // A copy is awaited because connect resets pending_ when it settles.
    SharedFuture<void> attempt = *pending_;
    try {
      co_await attempt;
    } catch (...) {
    }
  }
  if (!*alive) co_return;
  // The socket is closed only after the pending attempt has ended, and the streams last. onDone
  // ignores the resulting signal because closed_ is set, so no rejoin begins.
  if (channel_) channel_->close(kNormalClosure);
  channel_ = nullptr;
  streams_.close();
}

}  // namespace mirelvoss
