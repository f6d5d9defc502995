/*
 * Keeps the state of each open call and moves JSON between its members over WebSockets. A call
 * must be opened before its tokens can admit a socket: checkUpgrade checks the token and parks the
 * result, and onNewConnection picks it up by peer address once the handshake is done and makes a
 * member of it. From then on onText acts on that member's messages and onClosed takes it out
 * again. sockets_ and inUse_ mirror each other, and count has to run after a change to who is in
 * or who hears. Timers and callbacks look calls up by id, because close may have erased them
 * meanwhile.
 */
#include "localservice/room.h"

#include <algorithm>
#include <array>
#include <string_view>

#include <QWebSocket>
#include <QWebSocketServer>

#include "app/gen/json_text.h"
#include "localservice/accounts.h"
#include "localservice/ids.h"
#include "localservice/room_media.h"
#include "localservice/service_log.h"
#include "localservice/translate.h"

namespace mirelvoss::localservice {

namespace {

void roomLog(const QString& text) {
  serviceLog(QStringLiteral("room"), text);
}

// Joins the two halves of a connection: checkUpgrade builds the key from the HTTP request and
// onNewConnection from the finished socket, so both must go through here to match.
std::string roomPeerKey(const QHostAddress& address, quint16 port) {
  return address.toString().toStdString() + ' ' + std::to_string(port);
}

// A colon-prefixed id that open gives the agent and onText compares signal targets with; it has to
// be built the same way in both places.
std::string agentOf(const std::string& callId) {
  return "agent:" + callId;
}

// What the agent hears the two people say, in turn.
constexpr std::array<std::string_view, 4> kSpoken = {"Hello, can you hear me?",
                                                     "Yes, I can hear you well.",
                                                     "How was your day?", "Quiet, and yours?"};
// Each sentence takes three steps, so four sentences make 12. At the default pace of 1500 ms the
// whole script lasts about 18 seconds.
constexpr int kScriptSteps = static_cast<int>(kSpoken.size()) * 3;

// The type check comes first because get_ref needs a value that holds a string; a missing or
// numeric field ends here as a plain no.
bool oneOf(const Json& value, std::initializer_list<std::string_view> allowed) {
  if (!value.is_string()) return false;
  for (std::string_view text : allowed) {
    if (value.get_ref<const std::string&>() == text) return true;
  }
  return false;
}

// Counts bytes of UTF-8, not characters, and the limit itself still passes. An empty string passes
// too.
bool shortText(const Json& value, std::size_t most) {
  return value.is_string() && value.get_ref<const std::string&>().size() <= most;
}

// The announced tracks, or none when any of them does not read.
std::optional<Json> readTracks(const Json& tracks) {
  // Eight tracks are read and nine refuse the whole list. An empty array is accepted, which is how
  // a member withdraws its tracks.
  if (!tracks.is_array() || tracks.size() > Room::kMaxTracks) return std::nullopt;
  Json out = Json::array();
  for (const Json& track : tracks) {
    if (!track.is_object() || !shortText(json::field(track, "sid"), 64) ||
        !shortText(json::field(track, "name"), 128) ||
        !oneOf(json::field(track, "kind"), {"audio", "video"}) ||
        !oneOf(json::field(track, "source"), {"camera", "microphone", "other"}) ||
        !json::field(track, "muted").is_boolean())
      return std::nullopt;
    // Only these five keys are copied, so whatever else a client puts into a track is not passed
    // on to the other members.
    out.push_back(Json{{"sid", track["sid"]},
                       {"name", track["name"]},
                       {"kind", track["kind"]},
                       {"source", track["source"]},
                       {"muted", track["muted"]}});
  }
  return out;
}

}  // namespace

Room::Room(Accounts& accounts, Clock& clock, AgentTiming timing, QObject* parent)
    : QObject(parent),
      accounts_(accounts),
      clock_(clock),
      timing_(timing),
      webSockets_(new QWebSocketServer(QStringLiteral("mirelvoss-room"),
                                       QWebSocketServer::NonSecureMode, this)),
      pings_(new QTimer(this)) {
  // At most 64 finished handshakes wait in Qt's queue until onNewConnection takes them out.
  webSockets_->setMaxPendingConnections(64);
  connect(webSockets_, &QWebSocketServer::newConnection, this, &Room::onNewConnection);
  // Started before the ping timer and before a socket can come in, since elapsed() has no meaning
  // on a timer that was not started.
  uptime_.start();
  connect(pings_, &QTimer::timeout, this, &Room::checkLiveness);
  pings_->start(liveness_.pingMs);
}

// Starting a running QTimer begins its interval anew, so the next round of pings comes a full new
// pingMs from now.
void Room::setLiveness(RoomLiveness liveness) {
  liveness_ = liveness;
  pings_->start(liveness_.pingMs);
}

// Silence is noticed only on a ping round. With the defaults, a socket last heard at 0 ms is
// pinged at 5000 and at 10000, where 10000 is not yet over the limit, and is closed at 15000.
void Room::checkLiveness() {
  const qint64 now = uptime_.elapsed();
  // The silent sockets are gathered first because abort can run onClosed at once, and that erases
  // from heard_, which the loop above is still walking.
  std::vector<QWebSocket*> silent;
  for (const auto& [socket, heard] : heard_) {
    if (now - heard > liveness_.silentMs) {
      silent.push_back(socket);
    } else {
      socket->ping();
    }
  }
  for (QWebSocket* socket : silent) {
    roomLog(QStringLiteral("closed a socket that went silent"));
    socket->abort();
  }
}

Room::~Room() {
  // The sockets are children of this object and are deleted only after its maps are gone; without
  // the disconnect their closing would call onClosed on a room that is half destroyed.
  for (auto& [socket, digest] : sockets_) socket->disconnect(this);
  // RoomMedia holds a callback into relay, which reads calls_, so it goes while the room is still
  // whole.
  media_.reset();
}

// A second call changes nothing. The callback keeps a bare pointer to this room, which holds
// because the room owns the RoomMedia.
void Room::enableMedia() {
  if (!media_)
    media_ = std::make_unique<RoomMedia>(
        [this](const std::string& callId, const std::string& from, const std::string& to,
               const Json& data) { relay(callId, from, to, data); });
}

void Room::relay(const std::string& callId, const std::string& from, const std::string& to,
                 const Json& data) {
  auto found = calls_.find(callId);
  // The call may have ended before the media's signal came; the signal is then dropped. Members
  // without a socket are passed over below.
  if (found == calls_.end()) return;
  for (const Member& member : found->second.members) {
    if (member.identity == to && member.socket)
      send(member.socket, Json{{"type", "signal"}, {"from", from}, {"data", data}});
  }
}

// Runs before the handshake, so refusals are still ordinary HTTP answers. On success it leaves a
// Pending entry for onNewConnection, and a later request from the same address and port overwrites
// it.
std::optional<HttpResponse> Room::checkUpgrade(const HttpRequest& request) {
  if (request.segments.size() != 2 || request.segments[0] != QLatin1String("room"))
    return HttpResponse::error(404, "not_found");
  if (request.method != "GET") return HttpResponse::error(405, "method_not_allowed");
  const std::string callId = request.segments[1].toStdString();
  const QByteArray authorization = request.header("authorization");
  // Only the exact prefix "Bearer " counts, seven characters long: "Bearer abc " gives "abc".
  // Another scheme leaves the token empty, which is refused below without a lookup.
  const QByteArray token =
      authorization.startsWith("Bearer ") ? authorization.mid(7).trimmed() : QByteArray();
  const std::string tokenDigest = digest(std::string_view(token.constData(), token.size()));
  auto ticket = token.isEmpty() ? tickets_.end() : tickets_.find(tokenDigest);
  if (ticket == tickets_.end()) {
    roomLog(QStringLiteral("join refused (401)"));
    return HttpResponse::error(401, "unauthorized");
  }
  if (ticket->second.callId != callId) {
    roomLog(QStringLiteral("join refused (403)"));
    return HttpResponse::error(403, "forbidden");
  }
  pending_[roomPeerKey(request.peerAddress, request.peerPort)] =
      Pending{callId, ticket->second.accountId, tokenDigest};
  return std::nullopt;
}

void Room::onNewConnection() {
  while (QWebSocket* socket = webSockets_->nextPendingConnection()) {
    socket->setParent(this);
    // Past this Qt ends the socket; between kMaxMessageBytes and this a message is dropped.
    socket->setMaxAllowedIncomingMessageSize(4 * kMaxMessageBytes);
    socket->setMaxAllowedIncomingFrameSize(4 * kMaxMessageBytes);
    // The call can end between checkUpgrade and this point, so both the call and the ticket are
    // looked up again. The second test may use found because call is set only when found is.
    auto found = pending_.find(roomPeerKey(socket->peerAddress(), socket->peerPort()));
    auto call = found == pending_.end() ? calls_.end() : calls_.find(found->second.callId);
    if (call == calls_.end() || !tickets_.contains(found->second.tokenDigest)) {
      if (found != pending_.end()) pending_.erase(found);
      socket->close(QWebSocketProtocol::CloseCode(4001), QStringLiteral("no ticket"));
      socket->deleteLater();
      continue;
    }
    // Copied out because the erase below ends the entry that found points to.
    const Pending pending = found->second;
    pending_.erase(found);
    // The same person again: the newer socket takes the place of the older one, whose end
    // this room may not have heard of yet.
    if (auto older = inUse_.find(pending.tokenDigest); older != inUse_.end()) retire(older->second);
    // Has to follow retire, which erases the inUse_ entry of the same digest; the other way round
    // the new socket would lose its entry.
    inUse_[pending.tokenDigest] = socket;
    sockets_[socket] = pending.tokenDigest;
    heard_[socket] = uptime_.elapsed();
    // The room is the context object of these connections, which is what lets
    // socket->disconnect(this) silence a socket in retire, cut and the destructor.
    connect(socket, &QWebSocket::pong, this,
            [this, socket] { heard_[socket] = uptime_.elapsed(); });
    connect(socket, &QWebSocket::textMessageReceived, this, [this, socket](const QString& text) {
      heard_[socket] = uptime_.elapsed();
      onText(socket, text);
    });
    connect(socket, &QWebSocket::disconnected, this, [this, socket] { onClosed(socket); });

    Call& room = call->second;
    // Taken after the older socket was retired and before the new member is added, so the list
    // does not show a returning person the member they just replaced, nor the one they are now.
    Json others = Json::array();
    for (const Member& member : room.members) others.push_back(memberJson(member));
    Member joined{socket, pending.accountId, "PA_" + newId().substr(0, 12), Json::array()};
    room.members.push_back(joined);
    // A new member starts with hears false, so joining cannot start the shared time. After a
    // replacement this call ends the stretch that the older socket had running.
    count(room);
    send(socket, Json{{"type", "room.joined"},
                      {"identity", joined.identity},
                      {"sid", joined.sid},
                      {"members", others}});
    toOthers(room, joined.identity,
             Json{{"type", "member.joined"}, {"member", memberJson(joined)}});
    if (media_) media_->joined(pending.callId, joined.identity);
    // agentStep stops without a new timer while someone is missing, so each socket that joins
    // starts it again. The first person's timer finds the room incomplete and ends; the second
    // person's goes on from the same step.
    if (!room.pace.isActive() && room.step < kScriptSteps) {
      const std::string callId = pending.callId;
      room.pace = clock_.singleShot(timing_.paceMs, [this, callId] { agentStep(callId); });
    }
    // Last on purpose: if the callback closes the call, room is gone, and nothing after this uses
    // it.
    if (presence_) presence_(pending.callId, joined.identity, true);
  }
}

// The entries and the signal connections go before abort, so onClosed does not run and no
// member.left or presence report goes out. The caller must see to count itself.
void Room::retire(QWebSocket* socket) {
  heard_.erase(socket);
  if (auto digest = sockets_.find(socket); digest != sockets_.end()) {
    inUse_.erase(digest->second);
    sockets_.erase(digest);
  }
  socket->disconnect(this);
  for (auto& [id, call] : calls_)
    std::erase_if(call.members, [socket](const Member& m) { return m.socket == socket; });
  socket->abort();
  socket->deleteLater();
}

// Adds up the stretches in which both people hear. If both hear from 10000 to 70000, togetherMs
// becomes 60000; when they hear each other again at 90000, bothSince is set and the sum stays.
void Room::count(Call& call) {
  auto in = [&](const std::string& identity) {
    return std::any_of(call.members.begin(), call.members.end(),
                       [&](const Member& m) { return m.identity == identity && m.hears; });
  };
  const bool both = in(call.callerId) && in(call.calleeId);
  const std::int64_t now = clock_.nowMs();
  if (both && !call.bothSince) {
    call.bothSince = now;
    // Zero here tells a call whose people have met from one whose people never did. It also means
    // togetherMs has a value whenever bothSince has one, which the addition below relies on.
    if (!call.togetherMs) call.togetherMs = 0;
  } else if (!both && call.bothSince) {
    *call.togetherMs += now - *call.bothSince;
    call.bothSince.reset();
  }
}

// With 60000 summed up and a stretch running since 90000, the answer at 95000 is 65000. It has to
// be read before close, which erases the sum with the call.
std::optional<std::int64_t> Room::togetherMs(const std::string& callId) const {
  auto found = calls_.find(callId);
  if (found == calls_.end() || !found->second.togetherMs) return std::nullopt;
  const Call& call = found->second;
  return *call.togetherMs + (call.bothSince ? clock_.nowMs() - *call.bothSince : 0);
}

// The pointers lead into calls_ and its members vector, so they hold only until a member is added
// or removed or the call is closed. Do not pass a null socket: it would match the agent.
Room::Call* Room::callOf(QWebSocket* socket, Member** member) {
  for (auto& [id, call] : calls_) {
    for (Member& m : call.members) {
      if (m.socket != socket) continue;
      if (member) *member = &m;
      return &call;
    }
  }
  return nullptr;
}

void Room::onText(QWebSocket* socket, const QString& text) {
  Member* member = nullptr;
  Call* call = callOf(socket, &member);
  // A socket whose call was closed can still deliver text before its own end; it belongs to no
  // call any more and is ignored.
  if (!call) return;
  const std::string utf8 = text.toStdString();
  // Measured on the UTF-8 bytes: 16384 pass and 16385 are dropped, while the socket stays open.
  if (static_cast<qint64>(utf8.size()) > kMaxMessageBytes)
    return roomLog(QStringLiteral("dropped a message that is too large"));
  Json message;
  try {
    message = decodeJson(utf8);
  } catch (const json::FormatError&) {
    return roomLog(QStringLiteral("dropped a message that is not JSON"));
  }
  const Json& type = json::field(message, "type");
  if (type == "tracks") {
    std::optional<Json> tracks = readTracks(json::field(message, "tracks"));
    if (!tracks) return roomLog(QStringLiteral("dropped tracks that do not read"));
    // The new list replaces the old one whole, and people who join later get it through
    // memberJson.
    member->tracks = std::move(*tracks);
    toOthers(*call, member->identity,
             Json{{"type", "member.tracks"}, {"member", memberJson(*member)}});
  } else if (type == "signal") {
    // Between the two people of this call, or to the agent for a person's own voice link.
    const Json& to = json::field(message, "to");
    // The only person a member may signal is the other party, worked out from the member's own
    // identity.
    const std::string& other = member->identity == call->callerId ? call->calleeId : call->callerId;
    if (media_ && to.is_string() && (to == other || to == agentOf(call->id)) &&
        media_->signal(call->id, member->identity, to.get<std::string>(),
                       json::field(message, "data")))
      return;
    // Without media the agent has no voice links: a person's signal to it has nothing to do.
    if (!media_ && to == agentOf(call->id)) return;
    // A target that is not a string differs from every id and ends here as well, as does a signal
    // to the agent that the media did not take.
    if (to != other) return roomLog(QStringLiteral("dropped a signal to someone outside the call"));
    for (const Member& m : call->members) {
      if (m.identity == other && m.socket)
        send(m.socket, Json{{"type", "signal"},
                            {"from", member->identity},
                            {"data", json::field(message, "data")}});
    }
  } else if (type == "media") {
    const Json& up = json::field(message, "up");
    if (!up.is_boolean()) return roomLog(QStringLiteral("dropped a media report that does not read"));
    // A repeated report stops here, so the others hear of changes only and count runs only when
    // its result may differ.
    if (member->hears == up.get<bool>()) return;
    member->hears = up.get<bool>();
    count(*call);
    // The other person counts the call's length on the same terms as this room.
    toOthers(*call, member->identity,
             Json{{"type", "member.media"}, {"identity", member->identity}, {"hears", member->hears}});
  } else if (type == "data") {
    // The topic is limited to 64 bytes and the payload only by the message size. The payload goes
    // on as text, unread.
    const Json& topic = json::field(message, "topic");
    const Json& payload = json::field(message, "payload");
    if (!shortText(topic, 64) || !payload.is_string())
      return roomLog(QStringLiteral("dropped data that does not read"));
    toOthers(
        *call, member->identity,
        Json{{"type", "data"}, {"from", member->identity}, {"topic", topic}, {"payload", payload}});
  } else {
    roomLog(QStringLiteral("dropped a message of an unknown type"));
  }
}

// Reached when the far end closes and also after the aborts in checkLiveness and drop. When close
// has already erased the call, only the bookkeeping above callOf is done.
void Room::onClosed(QWebSocket* socket) {
  heard_.erase(socket);
  if (auto digest = sockets_.find(socket); digest != sockets_.end()) {
    inUse_.erase(digest->second);
    sockets_.erase(digest);
  }
  // Deferred, because this runs inside a signal of the very socket that is to be deleted.
  socket->deleteLater();
  Member* member = nullptr;
  Call* call = callOf(socket, &member);
  if (!call) return;
  // A copy, since member points into the vector that the next line shrinks.
  const std::string identity = member->identity;
  std::erase_if(call->members, [socket](const Member& m) { return m.socket == socket; });
  // The person may have joined again on another socket before this one's close came in: they
  // have not left.
  const bool stillIn = std::any_of(call->members.begin(), call->members.end(),
                                   [&](const Member& m) { return m.identity == identity; });
  if (stillIn) return;
  toOthers(*call, identity, Json{{"type", "member.left"}, {"identity", identity}});
  count(*call);
  // The id is copied so that the callback may close the call without losing the text it was given.
  if (presence_) presence_(std::string(call->id), identity, false);
}

// Leaves out by identity rather than by socket, so a person's own events do not come back to them
// on a second socket either.
void Room::toOthers(Call& call, const std::string& except, const Json& event) {
  for (const Member& member : call.members) {
    if (member.socket && member.identity != except) send(member.socket, event);
  }
}

void Room::send(QWebSocket* socket, const Json& event) {
  socket->sendTextMessage(QString::fromStdString(event.dump()));
}

Json Room::memberJson(const Member& member) {
  return Json{{"identity", member.identity},
              {"sid", member.sid},
              {"weak", false},
              {"hears", member.hears},
              {"tracks", member.tracks}};
}

void Room::open(const std::string& callId, const std::string& callerId, const std::string& calleeId,
                bool video) {
  Call call;
  call.id = callId;
  call.callerId = callerId;
  call.calleeId = calleeId;
  call.video = video;
  // The agent has no socket and hears from the start. It must be the first member, as members()
  // promises its callers that order.
  Member agent{nullptr, agentOf(callId), "PA_agent_" + callId.substr(0, 8), Json::array(), true};
  // One voice track for each person, because each of them is spoken to in their own language.
  for (const std::string& listener : {callerId, calleeId}) {
    agent.tracks.push_back(Json{{"sid", "TR_voice_" + listener.substr(0, 8)},
                                {"name", "ai-voice:" + listener},
                                {"kind", "audio"},
                                {"source", "other"},
                                {"muted", false}});
  }
  call.members.push_back(std::move(agent));
  calls_[callId] = std::move(call);
  // The media's room has to exist before enterScripted below calls media_->enter for it.
  if (media_) media_->open(callId, agentOf(callId), video);
  // A scripted caller is in the room from the start.
  enterScripted(callId, callerId);
}

void Room::answered(const std::string& callId) {
  if (auto found = calls_.find(callId); found != calls_.end())
    enterScripted(callId, found->second.calleeId);
}

// Does nothing for an ordinary person, so open and answered may call it for whoever placed or took
// the call. It also does nothing when the person is already in.
void Room::enterScripted(const std::string& callId, const std::string& person) {
  auto found = calls_.find(callId);
  std::optional<Account> account = accounts_.byId(person);
  if (!media_ || found == calls_.end() || !account || !account->scripted) return;
  Call& call = found->second;
  for (const Member& member : call.members) {
    if (member.identity == person) return;
  }
  Json tracks = Json::array({Json{{"sid", "TR_mic_" + person.substr(0, 8)},
                                  {"name", "microphone"},
                                  {"kind", "audio"},
                                  {"source", "microphone"},
                                  {"muted", false}}});
  if (call.video)
    tracks.push_back(Json{{"sid", "TR_cam_" + person.substr(0, 8)},
                          {"name", "camera"},
                          {"kind", "video"},
                          {"source", "camera"},
                          {"muted", false}});
  // Hears from the start, so the shared time then depends only on the media report of the other
  // person.
  Member joined{nullptr, person, "PA_" + newId().substr(0, 12), tracks, true};
  call.members.push_back(joined);
  count(call);
  toOthers(call, person, Json{{"type", "member.joined"}, {"member", memberJson(joined)}});
  // Lists those with a socket, which leaves out the agent and the scripted person just added.
  std::vector<std::string> present;
  for (const Member& member : call.members) {
    if (member.socket) present.push_back(member.identity);
  }
  media_->enter(callId, person, present);
}

// Tickets go first, even when there is no room, so the call's tokens stop admitting anyone.
void Room::close(const std::string& callId) {
  std::erase_if(tickets_, [&](const auto& entry) { return entry.second.callId == callId; });
  auto found = calls_.find(callId);
  if (found == calls_.end()) return;
  std::vector<QWebSocket*> sockets;
  for (const Member& member : found->second.members) {
    if (member.socket) sockets.push_back(member.socket);
  }
  // Erased before the sockets are closed: onClosed then finds no call, and the end of a call sends
  // out neither member.left nor presence reports.
  calls_.erase(found);
  if (media_) media_->close(callId);
  for (QWebSocket* socket : sockets) socket->close(QWebSocketProtocol::CloseCodeNormal);
}

std::string Room::address(const std::string& callId) const {
  return base_.toStdString() + "/room/" + callId;
}

// Only the digest is kept, so the token cannot be read back later. Neither the call nor the
// account is checked here, and each token issued stays good until close.
std::string Room::issueToken(const std::string& callId, const std::string& accountId) {
  std::string token = newToken();
  tickets_[digest(token)] = Ticket{callId, accountId};
  return token;
}

bool Room::drop(const std::string& callId, const std::string& identity) {
  auto found = calls_.find(callId);
  if (found == calls_.end()) return false;
  for (const Member& member : found->second.members) {
    if (member.socket && member.identity == identity) {
      // Signals stay connected, so onClosed treats this as a real departure. It may remove the
      // member during abort, hence the return straight after, before the loop takes another step.
      member.socket->abort();
      return true;
    }
  }
  return false;
}

bool Room::cut(const std::string& callId, const std::string& identity) {
  auto found = calls_.find(callId);
  if (found == calls_.end()) return false;
  for (const Member& member : found->second.members) {
    if (member.socket && member.identity == identity) {
      // Without its heard_ entry checkLiveness passes the socket over, and without its connections
      // onClosed stays silent. The entries in sockets_ and inUse_ remain, so a newer socket with
      // the same token finds and retires it.
      heard_.erase(member.socket);
      member.socket->disconnect(this);
      member.socket->abort();
      return true;
    }
  }
  return false;
}

// An unknown call gives an empty list. A person who came in with two different tokens is listed
// twice.
std::vector<std::string> Room::members(const std::string& callId) const {
  std::vector<std::string> out;
  if (auto found = calls_.find(callId); found != calls_.end()) {
    for (const Member& member : found->second.members) out.push_back(member.identity);
  }
  return out;
}

// The packet is dumped to text inside the event, since a data payload is a string; the receiver
// decodes twice.
void Room::fromAgent(const std::string& callId, Call& call, const Json& liveData) {
  toOthers(call, agentOf(callId),
           Json{{"type", "data"},
                {"from", agentOf(callId)},
                {"topic", "captions"},
                {"payload", liveData.dump()}});
}

bool Room::agentSend(const std::string& callId, const Json& liveData) {
  auto found = calls_.find(callId);
  if (found == calls_.end()) return false;
  fromAgent(callId, found->second, liveData);
  return true;
}

// Sends the packet stored under that id. Only final lines are stored, so "L1" gives false until
// the second step of the script has run.
bool Room::retranslate(const std::string& callId, const std::string& lineId) {
  auto found = calls_.find(callId);
  if (found == calls_.end()) return false;
  auto line = found->second.lines.find(lineId);
  if (line == found->second.lines.end()) return false;
  fromAgent(callId, found->second, line->second);
  return true;
}

void Room::agentStep(const std::string& callId) {
  auto found = calls_.find(callId);
  if (found == calls_.end()) return;
  Call& call = found->second;
  // The agent is a member too: the script waits for both people, so neither misses a line.
  const bool bothIn = call.members.size() > 2;
  // The step is left as it is, so the script takes up at the same packet when a later join starts
  // the timer again.
  if (!bothIn || call.step >= kScriptSteps) return;
  // Each spoken sentence: a partial line, the final line with its stand-in translation, and
  // the note that the listener's translated voice carries it.
  const int index = call.step / 3;
  // Step 4 gives index 1 and phase 1: the final line of the second sentence. Its index is odd, so
  // the callee speaks and the caller listens.
  const int phase = call.step % 3;
  const std::string& speaker = index % 2 == 0 ? call.callerId : call.calleeId;
  const std::string& listener = index % 2 == 0 ? call.calleeId : call.callerId;
  std::optional<Account> from = accounts_.byId(speaker);
  std::optional<Account> to = accounts_.byId(listener);
  const std::string lang = from ? from->readLang() : "en";
  const std::string target = to ? to->readLang() : "en";
  const std::string spoken(kSpoken[static_cast<std::size_t>(index)]);
  // The partial and the final line share this id, so a client can put the second in place of the
  // first. The ids run from L1 to L4.
  const std::string lineId = "L" + std::to_string(index + 1);
  Json packet;
  // The partial line is the text up to the first space: "Hello, can you hear me?" begins as
  // "Hello,".
  if (phase == 0) {
    packet = Json{{"type", "line"},
                  {"v", 1},
                  {"line",
                   {{"id", lineId},
                    {"speakerId", speaker},
                    {"original", spoken.substr(0, spoken.find(' '))},
                    {"final", false},
                    {"lang", lang},
                    {"to", target}}}};
  } else if (phase == 1) {
    packet = Json{{"type", "line"},
                  {"v", 1},
                  {"line",
                   {{"id", lineId},
                    {"speakerId", speaker},
                    {"original", spoken},
                    {"final", true},
                    {"translation", translated(spoken, target)},
                    {"lang", lang},
                    {"to", target}}}};
    call.lines[lineId] = packet;
  } else {
    packet = Json{{"type", "voice"}, {"v", 1}, {"for", listener}};
    // The listener's translated voice says it.
    if (media_) media_->speak(callId, listener, translated(spoken, target), target);
  }
  ++call.step;
  fromAgent(callId, call, packet);
  // After the twelfth packet no timer is set, and the same test in onNewConnection keeps later
  // joins from starting the script over.
  if (call.step < kScriptSteps)
    call.pace = clock_.singleShot(timing_.paceMs, [this, callId] { agentStep(callId); });
}

}  // namespace mirelvoss::localservice

#include "moc_room.cpp"
