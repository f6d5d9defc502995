/*
 * Runs a loopback HTTP server that swaps random local tokens for signed upstream addresses and
 * relays the answers with the session cookie added. Registering an address starts the server if
 * needed and stores the token with its end time; each accepted socket gets a connection object
 * that parses one request at a time, looks the token up, and pumps the reply into the socket. The
 * connections share the proxy's token table, clock, limits and closed flag. They remove themselves
 * from its set on destruction, so the proxy must outlive them. Closing sets the flag first, so
 * that requests still waiting see it when they resume.
 */
#include "app/core/media/media_proxy.h"

#include <stdexcept>

#include <QHostAddress>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrlQuery>

#include "app/core/config/config.h"
#include "app/core/log/log.h"
#include "app/core/media/media_fetch.h"
#include "app/core/media/media_reply.h"
#include "app/core/net/api.h"
#include "app/core/session/session.h"
#include "app/core/session/store/session_store.h"
#include "base/async.h"
#include "base/http/request_head.h"
#include "base/shared_future.h"

namespace mirelvoss {

namespace {

// Bytes waiting in the player's socket before the proxy stops reading from the service; with
// the reply's own buffer this bounds what one request holds, whatever the size of the video.
constexpr qint64 kProxyHighWater = 4 * 1024 * 1024;
constexpr qint64 kProxyPiece = 256 * 1024;

// Only these headers reach the player, besides the length and connection lines written by the
// proxy; anything else, such as a set-cookie, stays behind.
constexpr const char* kProxyCopied[] = {"content-type",  "content-range", "accept-ranges",
                                        "cache-control", "etag",          "last-modified"};

// Matches exactly what newToken produces, 32 lowercase hex digits; uppercase is refused.
bool isProxyToken(QByteArrayView text) {
  if (text.size() != 32) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

QByteArray statusLine(int status) {
  return "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
}

}  // namespace

// One connection of the player: its requests one after the other, each forwarded to the
// service and its answer streamed back as the player reads it.
class ProxyConnection : public QObject {
 public:
  ProxyConnection(MediaProxy& proxy, QTcpSocket* socket) : proxy_(proxy), socket_(socket) {
    socket->setParent(this);
    connect(socket, &QTcpSocket::readyRead, this, &ProxyConnection::next);
    // Bytes leaving the socket make room for more, so this signal restarts a pump that stopped at
    // the high-water mark. It counts as progress too.
    connect(socket, &QTcpSocket::bytesWritten, this, [this] {
      if (reply_) armBodyIdle();
      pump();
    });
    connect(socket, &QTcpSocket::disconnected, this, [this] {
      endRelay(false);
      deleteLater();
    });
    armConnectionIdle();
    // Data may have arrived before readyRead was connected, so the first look is made by hand.
    next();
  }
  ~ProxyConnection() override {
    proxy_.connections_.erase(this);
    reply_.reset();
  }

  // Cut at once: the proxy is closing.
  void drop() {
    endRelay(false);
    reply_.reset();
    if (socket_) socket_->abort();
    deleteLater();
  }

 private:
  // Partial heads do not restart this timer: a request head has to be complete within the wait, or
  // the connection is dropped.
  void armConnectionIdle() {
    idle_ = proxy_.clock_.singleShot(proxy_.limits_.connectionIdleMs, [this] {
      if (!busy_) drop();
    });
  }
  // Marks progress of the body; one timer checks it, so a busy stream does not make a timer
  // for every piece.
  void armBodyIdle() {
    lastProgressMs_ = proxy_.clock_.nowMs();
    if (!bodyIdle_.isActive()) watchBodyIdle(proxy_.limits_.bodyIdleMs);
  }
  void watchBodyIdle(std::int64_t waitMs) {
    bodyIdle_ = proxy_.clock_.singleShot(waitMs, [this] {
      // With a 30 s limit and the last progress at 20 s, the timer firing at 30 s finds 10 s of
      // quiet and waits 20 s more, ending the relay at 50 s if nothing moves.
      const std::int64_t quiet = proxy_.clock_.nowMs() - lastProgressMs_;
      if (quiet >= proxy_.limits_.bodyIdleMs) {
        endRelay(false);
      } else {
        watchBodyIdle(proxy_.limits_.bodyIdleMs - quiet);
      }
    });
  }

  // Reads the next request once the one before is answered.
  void next() {
    if (busy_ || !socket_ || socket_->state() != QAbstractSocket::ConnectedState) return;
    const qint64 maxHead = proxy_.limits_.maxHeadBytes;
    // Peeking leaves an incomplete head in the socket, to be read again with more bytes on the
    // next readyRead. Only a complete, accepted head is skipped.
    const QByteArray peeked = socket_->peek(maxHead);
    std::optional<RequestHead> head = readRequestHead(peeked, maxHead);
    if (!head) return;
    if (head->refusal != 0) {
      refuse(head->refusal, false);
      return;
    }
    socket_->skip(head->headBytes);
    busy_ = true;
    idle_.cancel();
    detached(handle(std::move(*head)), [](const QString&) {});
  }

  void refuse(int status, bool keepAlive, const QByteArray& extra = {}) {
    if (!socket_) return;
    QByteArray out = statusLine(status) + extra + "content-length: 0\r\n";
    if (!keepAlive) out += "connection: close\r\n";
    socket_->write(out + "\r\n");
    finish(keepAlive);
  }

  // Ends one request, whatever its outcome, and frees the connection for the next. The reply goes
  // here, so nothing may use it afterwards.
  void finish(bool keepAlive) {
    busy_ = false;
    reply_.reset();
    bodyIdle_.cancel();
    if (!socket_) return;
    if (!keepAlive) {
      socket_->disconnectFromHost();
      return;
    }
    armConnectionIdle();
    // The next request may already sit in the socket, in which case no further readyRead would
    // announce it. Queuing the call lets the current handler return first.
    QMetaObject::invokeMethod(this, &ProxyConnection::next, Qt::QueuedConnection);
  }

  QCoro::Task<void> handle(RequestHead head) {
    // The connection can be deleted during any wait below, so this pointer is checked after each
    // co_await before a member is touched.
    QPointer<ProxyConnection> self(this);
    const HttpRequest& request = head.request;
    // A request whose body was not read cannot be followed by another on this connection.
    const bool keepAlive = head.keepAlive && head.bodyBytes == 0;

    // Sweeping before the lookup makes an address that has ended look the same as an unknown one.
    proxy_.sweep();
    const QByteArray host = "127.0.0.1:" + QByteArray::number(proxy_.port());
    const QByteArray target = request.target;
    const QByteArray token = target.startsWith("/v/") ? target.mid(3) : QByteArray();
    auto entry = proxy_.served_.find(QString::fromLatin1(token));
    if (request.header("host") != host || !isProxyToken(token) || entry == proxy_.served_.end()) {
      refuse(404, keepAlive);
      co_return;
    }
    if (request.method != "GET" && request.method != "HEAD") {
      refuse(405, keepAlive, "allow: GET, HEAD\r\n");
      co_return;
    }
    // Copied because the entry can be erased by forget, a sweep or close while the cookie is being
    // read.
    const QString tokenText = entry->first;
    const QUrl upstream = entry->second.upstream;

    std::optional<QString> cookie;
    try {
      cookie = co_await proxy_.cookie_();
    } catch (...) {
      cookie.reset();
    }
    if (!self) co_return;
    if (!cookie || proxy_.closed_) {
      refuse(404, keepAlive);
      co_return;
    }

    QNetworkRequest forward(upstream);
    // Manual cookie handling keeps the client's cookie jar out of this exchange, and manual
    // redirects keep the cookie from being carried on to another address.
    forward.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    forward.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    forward.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    forward.setRawHeader("cookie", "pc_session=" + cookie->toUtf8());
    // Without this Qt asks for compression and unpacks the body itself, and the forwarded length
    // and ranges would no longer fit the bytes.
    forward.setRawHeader("accept-encoding", "identity");
    const QByteArray range = request.header("range");
    if (!range.isEmpty()) forward.setRawHeader("range", range);
    reply_.reset(proxy_.client_->sendCustomRequest(forward, request.method));
    reply_->setReadBufferSize(kProxyHighWater);

    QNetworkReply* reply = reply_.get();
    const bool arrived = co_await replyHead(reply, proxy_.clock_, proxy_.limits_.headTimeoutMs);
    if (!self) co_return;
    if (!arrived || replyUnanswered(*reply)) {
      appLog(logarea::kMedia,
             QStringLiteral("proxy: no answer (") +
                 (arrived ? replyErrorName(reply->error()) : QStringLiteral("TimeoutError")) + ')');
      refuse(502, keepAlive);
      co_return;
    }
    if (proxy_.closed_) {
      refuse(404, false);
      co_return;
    }

    const int status = replyStatus(*reply);
    const bool ok = status >= 200 && status <= 299;
    // Only a 2xx answer starts the idle clock that servedAndIdle reads; an error leaves it as it
    // was.
    if (ok) proxy_.served(tokenText);
    const qint64 length = replyLength(*reply);
    const bool head_only = request.method == "HEAD";
    // Without a declared length the end of the body is the end of the connection.
    const bool stays = keepAlive && (length >= 0 || head_only);
    QByteArray out = statusLine(status);
    for (const char* name : kProxyCopied) {
      if (reply->hasRawHeader(name))
        out += QByteArray(name) + ": " + reply->rawHeader(name) + "\r\n";
    }
    if (length >= 0) out += "content-length: " + QByteArray::number(length) + "\r\n";
    if (!stays) out += "connection: close\r\n";
    socket_->write(out + "\r\n");

    if (head_only) {
      finish(stays);
      co_return;
    }
    token_ = ok ? tokenText : QString();
    // The completer of an earlier request is already completed and would make pump return at once,
    // so a new one must be in place before the signals are connected.
    relayed_ = Completer<bool>();
    SharedFuture<bool> relayed = relayed_.future();
    connect(reply, &QNetworkReply::readyRead, this, &ProxyConnection::pump);
    connect(reply, &QNetworkReply::finished, this, &ProxyConnection::pump);
    armBodyIdle();
    // Part or all of the body may have come in before the connects above, and its signals would
    // not be repeated.
    pump();
    const bool whole = co_await relayed;
    if (!self) co_return;
    if (!whole) {
      // The answer's head is out: the player sees the connection end short of the length.
      finish(false);
      co_return;
    }
    finish(stays);
  }

  void pump() {
    QNetworkReply* reply = reply_.get();
    if (!reply || !socket_ || relayed_.isCompleted()) return;
    // The mark is tested before each piece, so the socket can hold up to one piece more than 4
    // MiB; the reply's read buffer holds back the rest at the service.
    while (socket_->bytesToWrite() < kProxyHighWater && reply->bytesAvailable() > 0) {
      socket_->write(reply->read(kProxyPiece));
      if (!token_.isEmpty()) proxy_.served(token_);
      armBodyIdle();
    }
    // A finished reply may still hold bytes the socket had no room for, so the end waits until
    // they are drained. Qt also sets an error for statuses such as 404; their body is relayed, but
    // the connection then closes.
    if (reply->isFinished() && reply->bytesAvailable() == 0) {
      endRelay(reply->error() == QNetworkReply::NoError);
    }
  }

  // The first caller decides the result; later calls from the timer, a disconnect or the pump
  // change nothing.
  void endRelay(bool whole) {
    bodyIdle_.cancel();
    if (!relayed_.isCompleted()) relayed_.complete(whole);
  }

  MediaProxy& proxy_;
  QPointer<QTcpSocket> socket_;
  bool busy_ = false;
  TimerHandle idle_;
  TimerHandle bodyIdle_;
  std::int64_t lastProgressMs_ = 0;
  ReplyHandle reply_;
  QString token_;
  Completer<bool> relayed_;
};

std::shared_ptr<MediaProxy> MediaProxy::create(QUrl base,
                                               std::shared_ptr<QNetworkAccessManager> client,
                                               CookieReader cookie, Clock& clock,
                                               MediaProxyLimits limits) {
  return std::shared_ptr<MediaProxy>(
      new MediaProxy(std::move(base), std::move(client), std::move(cookie), clock, limits));
}

MediaProxy::MediaProxy(QUrl base, std::shared_ptr<QNetworkAccessManager> client,
                       CookieReader cookie, Clock& clock, MediaProxyLimits limits)
    : base_(std::move(base)),
      client_(std::move(client)),
      cookie_(std::move(cookie)),
      clock_(clock),
      limits_(limits) {}

MediaProxy::~MediaProxy() {
  // Closing only schedules the connections for deletion, so they are deleted directly here while
  // the set they erase themselves from still exists.
  close();
  // Children go with the proxy; their destructors must not reach back into a half-gone set.
  for (ProxyConnection* connection : std::set<ProxyConnection*>(connections_)) delete connection;
}

QString MediaProxy::toString() const {
  return QStringLiteral("MediaProxy(%1 addresses%2)")
      .arg(served_.size())
      .arg(closed_ ? QStringLiteral(", closed") : QString());
}

quint16 MediaProxy::port() const {
  return server_ && server_->isListening() ? server_->serverPort() : 0;
}

// Checks the address and its end before starting anything, so a refused one leaves no server or
// entry behind. Each call makes a new token, even for a signed address seen before.
QCoro::Task<QUrl> MediaProxy::address(QString signedAddress, std::optional<QDateTime> until) {
  auto self = shared_from_this();
  if (closed_) throw std::logic_error("the media proxy is closed");
  const QUrl upstream = ownMediaUri(base_, signedAddress);
  bool whole = false;
  const qint64 signatureEnd =
      QUrlQuery(upstream).queryItemValue(QStringLiteral("e")).toLongLong(&whole);
  if (!whole) throw std::invalid_argument("a signed address without its end");
  // Both ends are in milliseconds since the epoch. With "e" at 5000 and until at 3000 the entry
  // ends at 3000, and at exactly 3000 it already counts as ended.
  std::int64_t end = signatureEnd;
  if (until && until->toMSecsSinceEpoch() < end) end = until->toMSecsSinceEpoch();
  if (end <= clock_.nowMs()) throw std::invalid_argument("an address that has already ended");

  startServer();
  sweep();
  QString token = newToken();
  while (served_.contains(token)) token = newToken();
  served_[token] = Entry{upstream, end, std::nullopt};
  QUrl local;
  local.setScheme(QStringLiteral("http"));
  local.setHost(QStringLiteral("127.0.0.1"));
  local.setPort(server_->serverPort());
  local.setPath(QStringLiteral("/v/") + token);
  co_return local;
}

// Does nothing while the server listens. Port 0 lets the system pick a free one, so a local
// address holds only for this server's run.
void MediaProxy::startServer() {
  if (server_ && server_->isListening()) return;
  delete server_;
  server_ = new QTcpServer(this);
  // The loopback interface only: nothing else on the network can reach a token.
  if (!server_->listen(QHostAddress(QHostAddress::LocalHost), 0)) {
    const QString why = server_->errorString();
    delete server_;
    server_ = nullptr;
    throw std::runtime_error("the media proxy could not start: " + why.toStdString());
  }
  connect(server_, &QTcpServer::newConnection, this, &MediaProxy::accept);
}

void MediaProxy::accept() {
  while (QTcpSocket* socket = server_->nextPendingConnection()) {
    // With the default limit a 33rd connection is aborted. One that is closing still counts until
    // its object is destroyed.
    if (closed_ || static_cast<int>(connections_.size()) >= limits_.maxConnections) {
      socket->abort();
      socket->deleteLater();
      continue;
    }
    connections_.insert(new ProxyConnection(*this, socket));
  }
}

// No timer runs this; ended entries go when an address is added or a request arrives. A relay
// already running keeps its own copy of the address and is not cut.
void MediaProxy::sweep() {
  const std::int64_t now = clock_.nowMs();
  std::erase_if(served_, [now](const auto& item) { return item.second.end <= now; });
}

QString MediaProxy::newToken() const {
  // 16 bytes are four 32-bit values, and hex doubles them to the 32 characters isProxyToken
  // expects.
  QByteArray bytes(16, Qt::Uninitialized);
  QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(bytes.data()), 4);
  return QString::fromLatin1(bytes.toHex());
}

QString MediaProxy::tokenOf(const QUrl& local) {
  const QString path = local.path(QUrl::FullyEncoded);
  if (!path.startsWith(QLatin1String("/v/"))) return {};
  const QString token = path.mid(3);
  // A further slash, as in "/v/ab/cd", gives no token rather than a part of one.
  return token.isEmpty() || token.contains(u'/') ? QString() : token;
}

// Later requests for the address get 404; an answer already streaming goes on, and its progress
// marks then find no entry and do nothing.
void MediaProxy::forget(const QUrl& local) {
  const QString token = tokenOf(local);
  if (!token.isEmpty()) served_.erase(token);
}

bool MediaProxy::servedAndIdle(const QUrl& local) const {
  auto found = served_.find(tokenOf(local));
  // An address that has not been served yet is not idle, however long ago it was made. With the
  // default 3 s and the last piece at 10000 ms, the answer turns true at 13000.
  if (found == served_.end() || !found->second.lastServed) return false;
  return clock_.nowMs() - *found->second.lastServed >= limits_.idleAfterMs;
}

void MediaProxy::served(const QString& token) {
  auto found = served_.find(token);
  if (found != served_.end()) found->second.lastServed = clock_.nowMs();
}

void MediaProxy::close() {
  if (closed_) return;
  closed_ = true;
  served_.clear();
  if (server_) server_->close();
  // Walks a copy, because a connection's destructor erases it from the set.
  for (ProxyConnection* connection : std::set<ProxyConnection*>(connections_)) connection->drop();
}

const Provider<MediaProxyLimits> mediaProxyLimitsProvider("mediaProxyLimits",
                                                          [](Ref) { return MediaProxyLimits{}; });

const Provider<std::shared_ptr<MediaProxy>> mediaProxyProvider(
    "mediaProxy", [](Ref ref) -> std::shared_ptr<MediaProxy> {
      const bool ready =
          ref.watch(sessionProvider.select([](const std::shared_ptr<SessionController>& session) {
            return session && isReady(session->value());
          }));
      if (!ready) return nullptr;
      std::shared_ptr<SessionStore> store = ref.watch(sessionStoreProvider);
      auto proxy = MediaProxy::create(
          ref.watch(appConfigProvider).api, ref.watch(httpClientProvider),
          [store] { return store->cookie(); }, *ref.watch(mediaClockProvider),
          ref.watch(mediaProxyLimitsProvider));
      // Others may still hold the pointer after disposal, so the proxy is closed outright; from
      // then on address throws std::logic_error.
      ref.onDispose([proxy] { proxy->close(); });
      return proxy;
    });

}  // namespace mirelvoss

#include "moc_media_proxy.cpp"
