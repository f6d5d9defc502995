/*
 * Runs the WebSocket side of the service: it vets an upgrade request, matches the finished
 * handshake to that check, and turns each text frame into a ClientEvent for Messages, Calls or
 * MediaEvents. What goes out passes through send, which toConnection and toAccount use to pick
 * their sockets. checkUpgrade has to run before onNewConnection, as pending_ is what carries the
 * account from one to the other. Presence and "self.active" are derived from connections_ and so
 * are worked out again whenever a socket opens, closes or changes its state. Nothing here takes a
 * lock, so all calls belong on one thread.
 */
#include "localservice/realtime.h"

#include <exception>
#include <vector>

#include <QDateTime>
#include <QWebSocket>
#include <QWebSocketServer>

#include "app/gen/json_text.h"
#include "localservice/accounts.h"
#include "localservice/api_routes.h"
#include "localservice/calls.h"
#include "localservice/chats.h"
#include "localservice/media_events.h"
#include "localservice/service_log.h"

namespace mirelvoss::localservice {

namespace {

constexpr qint64 kPendingMs = 60'000;  // an upgrade whose handshake never came is forgotten

std::string peerKey(const QHostAddress& address, quint16 port) {
  return address.toString().toStdString() + ' ' + std::to_string(port);
}

void log(const QString& text) {
  serviceLog(QStringLiteral("socket"), text);
}

// Joins the lambdas given to it into one callable with an overload for each, so that std::visit
// picks the handler by event type at compile time.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

// messages_ receives *this as its Outlet before connections_ and the members after it are
// constructed, so the Messages constructor must not send anything.
Realtime::Realtime(Db& db, Accounts& accounts, Chats& chats, Clock& clock, const ApiRoutes& routes,
                   QObject* parent)
    : QObject(parent),
      accounts_(accounts),
      chats_(chats),
      routes_(routes),
      messages_(db, accounts, chats, clock, *this),
      webSockets_(new QWebSocketServer(QStringLiteral("mirelvoss-localservice"),
                                       QWebSocketServer::NonSecureMode, this)) {
  // Limits how many finished handshakes may wait for onNewConnection to take them.
  webSockets_->setMaxPendingConnections(64);
  connect(webSockets_, &QWebSocketServer::newConnection, this, &Realtime::onNewConnection);
  chats_.onOpened([this](const std::string& a, const std::string& b) { chatOpened(a, b); });
}

Realtime::~Realtime() {
  // The handler set in the constructor captures this, so it has to be removed before the object
  // goes, as chats_ may live on.
  chats_.onOpened({});
  // Sockets go with the server; no presence is announced for a service that stops.
  for (auto& [socket, connection] : connections_) socket->disconnect(this);
}

// The checks run in the order path, method, session, consent, and the first to fail decides the
// status. Success leaves an entry in pending_ for onNewConnection to claim.
std::optional<HttpResponse> Realtime::checkUpgrade(const HttpRequest& request) {
  if (request.segments != QStringList{QStringLiteral("ws")})
    return HttpResponse::error(404, "not_found");
  if (request.method != "GET") return HttpResponse::error(405, "method_not_allowed");
  std::optional<Session> session = routes_.sessionOf(request);
  // A session whose account cannot be found is treated as no session and gets 401.
  std::optional<Account> account = session ? accounts_.byId(session->accountId) : std::nullopt;
  if (!account) {
    log(QStringLiteral("upgrade refused (401)"));
    return HttpResponse::error(401, "unauthorized");
  }
  if (!account->mayUseApp()) {
    log(QStringLiteral("upgrade refused (403)"));
    return HttpResponse::error(403, "consent_required");
  }
  const qint64 now = QDateTime::currentMSecsSinceEpoch();
  // Old entries are swept out at each accepted upgrade, with no timer. One that is 60,000 ms old
  // still stays; at 60,001 it goes.
  std::erase_if(pending_,
                [now](const auto& entry) { return now - entry.second.atMs > kPendingMs; });
  // Plain assignment replaces an unclaimed entry when an address and port come round again, so the
  // socket gets the account of the latest check. A client starts inactive only with active=0; a
  // missing or different value means active.
  pending_[peerKey(request.peerAddress, request.peerPort)] =
      Pending{account->id, session->tokenDigest,
              request.query.queryItemValue(QStringLiteral("active")) != QLatin1String("0"), now};
  return std::nullopt;
}

void Realtime::onNewConnection() {
  // One pass takes every handshake that is ready, until the server returns null.
  while (QWebSocket* socket = webSockets_->nextPendingConnection()) {
    socket->setParent(this);
    // Both limits are needed: a message may be split over several frames, each of them under the
    // frame limit. The cap is 65,536 bytes for either.
    socket->setMaxAllowedIncomingMessageSize(kMaxFrameBytes);
    socket->setMaxAllowedIncomingFrameSize(kMaxFrameBytes);
    auto found = pending_.find(peerKey(socket->peerAddress(), socket->peerPort()));
    if (found == pending_.end()) {
      // Every upgrade passes checkUpgrade first; one that did not is not let in.
      socket->close(QWebSocketProtocol::CloseCode(4001), QStringLiteral("no session"));
      socket->deleteLater();
      continue;
    }
    // Copied before the erase destroys it. Erasing makes one check good for one socket.
    Pending pending = found->second;
    pending_.erase(found);

    // Must be asked before the insertion below. Afterwards this very socket would make the account
    // online, and its arrival would not be announced.
    const bool first = !isOnline(pending.accountId);
    connections_[socket] =
        Connection{socket, pending.accountId, pending.tokenDigest, pending.active};
    connect(socket, &QWebSocket::textMessageReceived, this,
            [this, socket](const QString& text) { onText(socket, text); });
    connect(socket, &QWebSocket::binaryMessageReceived, this,
            [] { log(QStringLiteral("skipped a binary frame")); });
    connect(socket, &QWebSocket::disconnected, this, [this, socket] { onClosed(socket); });

    // The new connection learns who of its partners is online; they learn of it.
    for (const std::string& partner : chats_.partners(pending.accountId)) {
      if (shownOnline(partner)) send(socket, presenceEvent(partner, true));
    }
    if (first) {
      announcePresence(pending.accountId, true);
      // Calls hear of it even when the account hides its presence, which announcePresence
      // respects.
      if (calls_) calls_->accountOnline(pending.accountId, true);
    }
    // Older connections of the account may now have an active one beside them. The new one starts
    // with elsewhere false, so it hears something only if the answer is true.
    updateElsewhere(pending.accountId);
    log(QStringLiteral("open (%1 connections)").arg(connections_.size()));
  }
}

// Takes a frame through the session check, JSON parsing, event decoding and dispatch. Of these
// only an ended session closes the socket.
void Realtime::onText(QWebSocket* socket, const QString& text) {
  auto found = connections_.find(socket);
  if (found == connections_.end()) return;
  Connection& connection = found->second;
  // A session that expired since the upgrade ends here.
  if (!accounts_.sessionAlive(connection.tokenDigest)) {
    // The check is made when a frame arrives, so a silent socket is not closed here until it next
    // sends something. That frame is not handled.
    log(QStringLiteral("session ended (4001)"));
    socket->close(QWebSocketProtocol::CloseCode(4001), QStringLiteral("session ended"));
    return;
  }
  Json value;
  try {
    value = decodeJson(text.toStdString());
  } catch (const json::FormatError&) {
    log(QStringLiteral("skipped a frame that is not JSON"));
    return;
  }
  std::optional<ClientEvent> event;
  try {
    event = ClientEvent::fromJson(std::move(value));
  } catch (const json::FormatError& error) {
    log(QStringLiteral("skipped a malformed event (%1)")
            .arg(logSafe(QString::fromUtf8(error.what()))));
    return;
  }
  // Handlers run inside a Qt signal, which exceptions must not leave, so whatever derives from
  // std::exception stops here and the connection lives on.
  try {
    dispatch(connection, *event);
  } catch (const std::exception& error) {
    log(QStringLiteral("an event failed (%1: %2)")
            .arg(logSafe(QString::fromUtf8(std::string(event->type()).c_str())),
                 logSafe(QString::fromUtf8(error.what()))));
  }
}

void Realtime::dispatch(Connection& connection, const ClientEvent& event) {
  // The socket pointer goes along as the connection's identity; toConnection and the except
  // argument of toAccount compare against the same pointers.
  const Actor actor{connection.accountId, connection.socket};
  Messages& m = messages_;
  // Takes a pointer to a Calls member function, so each call event below only has to name its
  // method. The null check is made once, here.
  auto ifCalls = [&](auto method, const auto& e) {
    if (calls_) (calls_->*method)(actor, e);
  };
  // An exact type wins over the generic lambda at the end, which takes the events without a
  // handler of their own. A new event type therefore compiles without one and is only logged as
  // not served.
  std::visit(Overloaded{
                 [&](const ClientMessageSend& e) { m.send(actor, e); },
                 [&](const ClientMessageEdit& e) { m.edit(actor, e); },
                 [&](const ClientMessageReact& e) { m.react(actor, e); },
                 [&](const ClientMessageDelete& e) { m.remove(actor, e); },
                 [&](const ClientMessageDelivered& e) { m.delivered(actor, e); },
                 [&](const ClientChatRead& e) { m.read(actor, e); },
                 [&](const ClientTyping& e) { m.typing(actor, e); },
                 [&](const ClientSync& e) { m.sync(actor, e); },
                 [&](const ClientHistory& e) { m.history(actor, e); },
                 [&](const ClientMessageFetch& e) { m.fetch(actor, e); },
                 [&](const ClientMessageBack& e) { m.back(actor, e); },
                 [&](const ClientGlossaryList& e) { m.glossaryList(actor, e); },
                 [&](const ClientGlossaryAdd& e) { m.glossaryAdd(actor, e); },
                 [&](const ClientMessageUnclear& e) { m.retranslate(actor, e.id, true); },
                 [&](const ClientMessageRetranslate& e) { m.retranslate(actor, e.id, false); },
                 [&](const ClientMessageRetry& e) { m.retranslate(actor, e.id, false); },
                 [&](const ClientMediaSign& e) {
                   if (mediaEvents_) mediaEvents_->sign(actor, e);
                 },
                 [&](const ClientMediaOpen& e) {
                   if (mediaEvents_) mediaEvents_->open(actor, e);
                 },
                 [&](const ClientMediaClose& e) {
                   if (mediaEvents_) mediaEvents_->close(actor, e);
                 },
                 [&](const ClientCallStart& e) { ifCalls(&Calls::start, e); },
                 [&](const ClientCallAccept& e) { ifCalls(&Calls::accept, e); },
                 [&](const ClientCallDecline& e) { ifCalls(&Calls::decline, e); },
                 [&](const ClientCallEnd& e) { ifCalls(&Calls::end, e); },
                 [&](const ClientCallCamera& e) { ifCalls(&Calls::camera, e); },
                 [&](const ClientCallTranslate& e) { ifCalls(&Calls::translate, e); },
                 [&](const ClientCallRetranslate& e) { ifCalls(&Calls::retranslate, e); },
                 [&](const ClientCallNotice& e) { ifCalls(&Calls::notice, e); },
                 [&](const ClientClientState& e) {
                   // connection refers to the entry in connections_, so the new state is already
                   // visible to updateElsewhere.
                   connection.active = e.active;
                   updateElsewhere(connection.accountId);
                 },
                 [&](const ClientUnknown&) {
                   // The type of an unknown event is text from the client, so it goes through
                   // logSafe.
                   log(QStringLiteral("skipped an unknown event (%1)")
                           .arg(logSafe(QString::fromStdString(std::string(event.type())))));
                 },
                 [&](const auto&) {
                   log(QStringLiteral("skipped %1 (not served here)")
                           .arg(QString::fromStdString(std::string(event.type()))));
                 },
             },
             event.value);
}

void Realtime::onClosed(QWebSocket* socket) {
  auto found = connections_.find(socket);
  if (found == connections_.end()) return;
  // Copied because the erase below destroys the entry, which must be gone before isOnline is asked
  // or this socket would still count.
  const std::string accountId = found->second.accountId;
  connections_.erase(found);
  // Deletion is deferred because this runs inside the socket's own disconnected signal.
  socket->deleteLater();
  if (!isOnline(accountId)) {
    announcePresence(accountId, false);
    if (calls_) calls_->accountOnline(accountId, false);
  }
  // If the closed socket was the active one, those that remain may have to be told that nothing is
  // active elsewhere.
  updateElsewhere(accountId);
}

// A scripted account counts as online without a socket, so its real connections are never the
// first or the last and cause no announcement.
bool Realtime::isOnline(const std::string& accountId) const {
  if (scripted_.contains(accountId)) return true;
  for (const auto& [socket, connection] : connections_) {
    if (connection.accountId == accountId) return true;
  }
  return false;
}

// The account is read at each call, so a changed setting counts from the next check on.
bool Realtime::shownOnline(const std::string& accountId) const {
  std::optional<Account> account = accounts_.byId(accountId);
  return account && account->showOnline() && isOnline(accountId);
}

Json Realtime::presenceEvent(const std::string& accountId, bool online) {
  return Json{{"type", "presence"}, {"userId", accountId}, {"online", online}};
}

// Does not test the state itself: callers use it only when the first connection came or the last
// one went. An account that hides its presence announces neither.
void Realtime::announcePresence(const std::string& accountId, bool online) {
  std::optional<Account> account = accounts_.byId(accountId);
  if (!account || !account->showOnline()) return;
  const Json event = presenceEvent(accountId, online);
  for (const std::string& partner : chats_.partners(accountId)) toAccount(partner, event);
}

// Each direction is judged alone: if A shows its presence and B hides it, only B gets an event.
void Realtime::chatOpened(const std::string& accountA, const std::string& accountB) {
  // People who meet in a new chat while online (one signed up through the other's invite,
  // say) are told of each other as partners are when they connect.
  if (shownOnline(accountA)) toAccount(accountB, presenceEvent(accountA, true));
  if (shownOnline(accountB)) toAccount(accountA, presenceEvent(accountB, true));
}

// Tells each connection whether another one of the same account is active; its own state does not
// count. With A and B both active, both hold true. When B turns inactive, A is sent false, while B
// still holds true and is sent nothing.
void Realtime::updateElsewhere(const std::string& accountId) {
  for (auto& [socket, connection] : connections_) {
    if (connection.accountId != accountId) continue;
    bool elsewhere = false;
    for (const auto& [other, otherConnection] : connections_) {
      if (other != socket && otherConnection.accountId == accountId && otherConnection.active)
        elsewhere = true;
    }
    // The stored value is the last one sent, so the two must change together or a later change
    // would be missed.
    if (elsewhere == connection.elsewhere) continue;
    connection.elsewhere = elsewhere;
    send(socket, Json{{"type", "self.active"}, {"elsewhere", elsewhere}});
  }
}

void Realtime::send(QWebSocket* socket, const Json& event) {
  socket->sendTextMessage(QString::fromStdString(event.dump()));
}

// Reaches every connection of the account except the one given. Nothing is queued: an account
// without connections misses the event.
void Realtime::toAccount(const std::string& accountId, const Json& event, const void* except) {
  // Events for a scripted account stop here even if it has sockets, and are dropped when no sink
  // is set.
  if (scripted_.contains(accountId)) {
    if (scriptedSink_) scriptedSink_(accountId, event);
    return;
  }
  for (const auto& [socket, connection] : connections_) {
    if (connection.accountId == accountId && socket != except) send(socket, event);
  }
}

// The pointer is compared with the keys and not dereferenced; when none matches, the event is
// dropped.
void Realtime::toConnection(const void* connection, const Json& event) {
  for (const auto& [socket, known] : connections_) {
    if (socket == connection) return send(socket, event);
  }
}

// Nothing takes an account out of the set again, and partners already connected are not told that
// it is now online.
void Realtime::setScripted(const std::string& accountId) {
  scripted_.insert(accountId);
}

void Realtime::setScriptedSink(std::function<void(const std::string&, const Json&)> sink) {
  scriptedSink_ = std::move(sink);
}

int Realtime::closeAccount(const std::string& accountId, int code) {
  return closeWhere([&](const Connection& c) { return c.accountId == accountId; }, code);
}

// Expects the digest, which is what a connection keeps, and not the token. Other sessions of the
// account stay open.
int Realtime::closeSession(const std::string& tokenDigest, int code) {
  return closeWhere([&](const Connection& c) { return c.tokenDigest == tokenDigest; }, code);
}

int Realtime::closeWhere(const std::function<bool(const Connection&)>& which, int code) {
  // Closing can run the disconnect handler, which changes the map: collect first.
  std::vector<QWebSocket*> sockets;
  for (const auto& [socket, connection] : connections_) {
    if (which(connection)) sockets.push_back(socket);
  }
  for (QWebSocket* socket : sockets) socket->close(QWebSocketProtocol::CloseCode(code));
  // Counts the sockets asked to close; their entries leave the map in onClosed, which may run
  // later.
  return static_cast<int>(sockets.size());
}

// Sends only the id and no new data. Unlike presence, it goes out whatever the account's
// showOnline setting.
void Realtime::personChanged(const std::string& accountId) {
  const Json event{{"type", "person.changed"}, {"userId", accountId}};
  for (const std::string& partner : chats_.partners(accountId)) toAccount(partner, event);
}

// Counts real sockets only, so a scripted account can be online with a count of 0.
int Realtime::connectionCount(const std::string& accountId) const {
  int count = 0;
  for (const auto& [socket, connection] : connections_) count += connection.accountId == accountId;
  return count;
}

}  // namespace mirelvoss::localservice

#include "moc_realtime.cpp"
