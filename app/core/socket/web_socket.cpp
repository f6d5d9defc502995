/*
 * Implements the client side of a WebSocket over a Qt TCP or TLS socket, from the HTTP upgrade to
 * the closing exchange. Socket signals and clock timers drive one connection through its stages:
 * the answer head is checked first, then arriving bytes go to a frame reader whose frames are
 * published as signals. Frames are held back until the owner calls startReading(), so nothing that
 * arrives early is lost. The result of opening is told through ready(), the end of an open
 * connection through done(). Every ending goes through finish(), after which the object deletes
 * itself.
 */
#include "app/core/socket/web_socket.h"

#include <exception>

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QSslSocket>
#include <QTcpSocket>

#include "app/core/socket/frames.h"

namespace mirelvoss {

namespace {

// The fixed value that RFC 6455 has the server append to the client's key before hashing; changing
// it makes every upgrade fail.
constexpr char kAcceptGuid[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
// An upgrade answer's head is a few hundred bytes; anything near this is not one.
constexpr qsizetype kMaxHeadBytes = 16 * 1024;

bool isSecure(const QUrl& url) {
  return url.scheme().compare(QLatin1String("wss"), Qt::CaseInsensitive) == 0;
}

// A header value or name that could end the line it is written on.
bool breaksLine(QByteArrayView bytes) {
  for (char c : bytes) {
    if (c == '\r' || c == '\n' || c == '\0') return true;
  }
  return false;
}

// The answer expected for our key: Base64 of the SHA-1 of the key text followed by the fixed
// value. The key goes in as its Base64 text, not as the 16 raw bytes.
QByteArray acceptFor(const QByteArray& key) {
  return QCryptographicHash::hash(key + kAcceptGuid, QCryptographicHash::Sha1).toBase64();
}

// Whether a comma-separated header value holds the token (compared without case).
bool hasToken(QByteArrayView value, QByteArrayView token) {
  // Connection may list several tokens: "keep-alive, Upgrade" splits into "keep-alive" and "
  // Upgrade", and the second matches "upgrade" once trimmed.
  for (QByteArrayView part : QByteArray(value.data(), value.size()).split(',')) {
    if (part.trimmed().compare(token, Qt::CaseInsensitive) == 0) return true;
  }
  return false;
}

// The protocol requires a client to mask each frame with an unpredictable key, so write() draws a
// new one per frame from the system generator.
ws::MaskKey randomMask() {
  const quint32 bits = QRandomGenerator::system()->generate();
  return {static_cast<char>(bits), static_cast<char>(bits >> 8), static_cast<char>(bits >> 16),
          static_cast<char>(bits >> 24)};
}

class WebSocketClient final : public SocketConnection {
 public:
  WebSocketClient(QUrl url, Headers headers, Clock& clock, WebSocketOptions options)
      : url_(std::move(url)),
        headers_(std::move(headers)),
        clock_(clock),
        options_(std::move(options)),
        reader_(options_.maxMessageBytes),
        readyFuture_(ready_.future()) {}

  void start();

  SharedFuture<void> ready() const override { return readyFuture_; }
  void startReading() override;
  bool sendText(QByteArrayView utf8) override;
  void close(int code) override;

 private:
  // Moves only forward. A failure may jump from any stage to ended, and a normal close passes
  // through closing, where frames are still read to find the server's close frame.
  enum class Stage { connecting, upgrading, open, closing, ended };

  void onConnected();
  void onReadable();
  void onDisconnected();
  void onSocketError();
  void lost();
  void readHead();
  void pump();
  void onClose(std::optional<int> code);
  void ping();

  void beginClose(int code);
  void write(ws::Opcode opcode, QByteArrayView payload);
  void fail(std::exception_ptr error);
  void failOpen(int code);
  void emitDone(std::optional<int> code);
  void finish();

  QUrl url_;
  Headers headers_;
  Clock& clock_;
  WebSocketOptions options_;
  ws::FrameReader reader_;
  Completer<void> ready_;
  SharedFuture<void> readyFuture_;

  QTcpSocket* socket_ = nullptr;
  Stage stage_ = Stage::connecting;
  QByteArray key_;
  // Collects the upgrade answer, which may arrive in several pieces; emptied once the upgrade is
  // accepted.
  QByteArray head_;
  TimerHandle connectTimer_;
  TimerHandle pingTimer_;
  TimerHandle closeTimer_;
  // Set when a ping goes out and cleared by any pong; still set at the next tick means no answer
  // came.
  bool awaitingPong_ = false;
  bool reading_ = false;
  // Set by close(): from then on neither messages nor done() are emitted, though the closing
  // exchange still runs.
  bool silenced_ = false;
  bool doneEmitted_ = false;
  // The TCP connection ended, perhaps before the owner began reading; startReading() then delivers
  // the held frames before ending.
  bool tcpGone_ = false;
  // The code given to close() before the upgrade was done. A close frame cannot be sent until
  // then, so readHead() sends it.
  std::optional<int> closeAfterUpgrade_;
};

void WebSocketClient::start() {
  const bool secure = isSecure(url_);
  const bool plain = url_.scheme().compare(QLatin1String("ws"), Qt::CaseInsensitive) == 0;
  if ((!secure && !plain) || url_.host().isEmpty()) {
    return fail(
        std::make_exception_ptr(HandshakeException(std::nullopt, "not a ws or wss address")));
  }
  // Headers are written into the request as they are, so a line break in one would start another
  // header or end the head early. Checked before any socket is made.
  for (const auto& [name, value] : headers_) {
    if (breaksLine(name) || breaksLine(value) || name.isEmpty()) {
      return fail(std::make_exception_ptr(
          HandshakeException(std::nullopt, "a header that cannot be sent")));
    }
  }

  if (secure) {
    auto* tls = new QSslSocket(this);
    if (options_.tls) tls->setSslConfiguration(*options_.tls);
    connect(tls, &QSslSocket::encrypted, this, &WebSocketClient::onConnected);
    socket_ = tls;
  } else {
    socket_ = new QTcpSocket(this);
    connect(socket_, &QTcpSocket::connected, this, &WebSocketClient::onConnected);
  }
  connect(socket_, &QTcpSocket::readyRead, this, &WebSocketClient::onReadable);
  connect(socket_, &QTcpSocket::disconnected, this, &WebSocketClient::onDisconnected);
  connect(socket_, &QTcpSocket::errorOccurred, this, &WebSocketClient::onSocketError);

  // One timer covers TCP, TLS and the upgrade together; it is cancelled only when the upgrade is
  // accepted or the connection ends.
  connectTimer_ = clock_.singleShot(options_.connectTimeoutMs,
                                    [this] { fail(std::make_exception_ptr(TimeoutException())); });
  const quint16 port = static_cast<quint16>(url_.port(secure ? 443 : 80));
  if (auto* tls = qobject_cast<QSslSocket*>(socket_)) {
    tls->connectToHostEncrypted(url_.host(), port);
  } else {
    socket_->connectToHost(url_.host(), port);
  }
}

void WebSocketClient::onConnected() {
  if (stage_ != Stage::connecting) return;
  QByteArray nonce(16, '\0');
  // Four 32-bit numbers fill the 16 bytes that the protocol asks for.
  QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(nonce.data()), 4);
  key_ = nonce.toBase64();

  QByteArray target = url_.path(QUrl::FullyEncoded).toLatin1();
  if (target.isEmpty()) target = "/";
  if (url_.hasQuery()) target += '?' + url_.query(QUrl::FullyEncoded).toLatin1();
  QByteArray host = url_.host(QUrl::FullyEncoded).toLatin1();
  // An IPv6 address needs brackets, or its colons could not be told from the one before the port.
  if (host.contains(':')) host = '[' + host + ']';
  if (url_.port() != -1) host += ':' + QByteArray::number(url_.port());

  QByteArray request =
      "GET " + target + " HTTP/1.1\r\nHost: " + host +
      "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + key_ +
      "\r\nSec-WebSocket-Version: 13\r\n";
  for (const auto& [name, value] : headers_) request += name + ": " + value + "\r\n";
  request += "\r\n";
  stage_ = Stage::upgrading;
  socket_->write(request);
}

void WebSocketClient::onReadable() {
  const QByteArray bytes = socket_->readAll();
  if (stage_ == Stage::upgrading) {
    head_ += bytes;
    readHead();
  } else if (stage_ == Stage::open || stage_ == Stage::closing) {
    reader_.feed(bytes);
    pump();
  }
}

void WebSocketClient::readHead() {
  const qsizetype end = head_.indexOf("\r\n\r\n");
  if (end < 0) {
    if (head_.size() > kMaxHeadBytes) {
      fail(std::make_exception_ptr(HandshakeException(std::nullopt, "an answer head too long")));
    }
    return;
  }
  // Splitting at the line feed leaves a carriage return on each line, which the trimming below
  // removes.
  const QList<QByteArray> lines = head_.left(end).split('\n');
  const QList<QByteArray> status = lines.first().trimmed().split(' ');
  bool numeric = false;
  const int code = status.size() >= 2 ? status[1].toInt(&numeric) : 0;
  if (!status.first().startsWith("HTTP/") || !numeric) {
    return fail(std::make_exception_ptr(HandshakeException(std::nullopt, "not an HTTP answer")));
  }
  // The status travels in the exception so that the owner can tell a refusal such as 401 from a
  // lost connection, which carries none.
  if (code != 101) {
    return fail(std::make_exception_ptr(
        HandshakeException(code, "the upgrade was answered " + std::to_string(code))));
  }
  QByteArray upgrade, connection, accept, extensions, protocol;
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const qsizetype colon = lines[i].indexOf(':');
    if (colon <= 0) continue;
    const QByteArray name = lines[i].left(colon).trimmed().toLower();
    const QByteArray value = lines[i].mid(colon + 1).trimmed();
    if (name == "upgrade") upgrade = value;
    if (name == "connection") connection = value;
    if (name == "sec-websocket-accept") accept = value;
    if (name == "sec-websocket-extensions") extensions = value;
    if (name == "sec-websocket-protocol") protocol = value;
  }
  // Nothing was offered beyond the plain protocol, so nothing more may be agreed.
  if (upgrade.compare("websocket", Qt::CaseInsensitive) != 0 || !hasToken(connection, "upgrade") ||
      accept != acceptFor(key_) || !extensions.isEmpty() || !protocol.isEmpty()) {
    return fail(std::make_exception_ptr(HandshakeException(std::nullopt, "not a valid upgrade")));
  }

  // The server may send frames directly behind its answer, in the same read. What follows the
  // blank line (4 bytes) belongs to the frame reader.
  const QByteArray rest = head_.mid(end + 4);
  head_.clear();
  stage_ = Stage::open;
  connectTimer_.cancel();
  pingTimer_ = clock_.periodic(options_.pingIntervalMs, [this] { ping(); });
  ready_.complete();
  reader_.feed(rest);
  // Comes before pump(), so the stage is already closing when those first frames are handled.
  if (closeAfterUpgrade_) beginClose(*closeAfterUpgrade_);
  pump();
}

void WebSocketClient::startReading() {
  if (reading_) return;
  reading_ = true;
  pump();
  if (tcpGone_) lost();
}

void WebSocketClient::pump() {
  // Held until the owner listens; once it closed, only the close exchange matters.
  if (!reading_ && !silenced_) return;
  try {
    // The stage is tested again for each frame, because a listener may call close() from within a
    // signal.
    while (stage_ == Stage::open || stage_ == Stage::closing) {
      std::optional<ws::Frame> frame = reader_.next();
      if (!frame) return;
      switch (frame->opcode) {
        case ws::Opcode::text:
          if (!silenced_) emit text(frame->payload);
          break;
        case ws::Opcode::binary:
          if (!silenced_) emit binary(frame->payload);
          break;
        case ws::Opcode::ping:
          if (stage_ == Stage::open) write(ws::Opcode::pong, frame->payload);
          break;
        case ws::Opcode::pong:
          awaitingPong_ = false;
          break;
        case ws::Opcode::close:
          onClose(ws::closeCodeOf(frame->payload));
          return;
        case ws::Opcode::continuation:
          break;
      }
    }
  } catch (const ws::ProtocolError& error) {
    failOpen(error.closeCode());
  }
}

void WebSocketClient::onClose(std::optional<int> code) {
  if (stage_ == Stage::open) {
    // Answer with the same code (or none, as it came; the reader refused any code that may
    // not be sent), then wait for the server to end the TCP connection.
    write(ws::Opcode::close, code ? ws::closePayload(*code) : QByteArray());
    // Set before done() is emitted, so a listener that calls close() in reply does not send a
    // second close frame.
    stage_ = Stage::closing;
    pingTimer_.cancel();
    closeTimer_ = clock_.singleShot(options_.closeGraceMs, [this] { finish(); });
    emitDone(code);
  } else if (stage_ == Stage::closing) {
    // The answer to our own close frame: the exchange is over.
    socket_->disconnectFromHost();
  }
}

void WebSocketClient::ping() {
  if (stage_ != Stage::open) return;
  // With an interval of 30 s, a ping sent at 30 s and still unanswered ends the connection at 60
  // s.
  if (awaitingPong_) {
    // The last ping went unanswered for a whole interval: the link is gone.
    emitDone(std::nullopt);
    return finish();
  }
  awaitingPong_ = true;
  write(ws::Opcode::ping, {});
}

void WebSocketClient::onDisconnected() {
  if (stage_ == Stage::connecting || stage_ == Stage::upgrading) {
    return fail(std::make_exception_ptr(
        SocketException("the connection closed before the upgrade was answered")));
  }
  // A close frame may still be in what arrived last.
  if (socket_->bytesAvailable() > 0) reader_.feed(socket_->readAll());
  tcpGone_ = true;
  if (reading_ || silenced_) {
    // Frames already received are published first; if a close frame is among them, its code is
    // reported and lost() adds no second done().
    pump();
    lost();
  }
}

void WebSocketClient::onSocketError() {
  if (stage_ == Stage::connecting || stage_ == Stage::upgrading) {
    return fail(std::make_exception_ptr(SocketException(socket_->errorString().toStdString())));
  }
  // The remote end closing is followed by disconnected(), which reads what is left.
  if (socket_->error() == QAbstractSocket::RemoteHostClosedError) return;
  onDisconnected();
}

// The TCP connection is gone (its last bytes read): what was open ends without a close code.
void WebSocketClient::lost() {
  if (stage_ == Stage::open) emitDone(std::nullopt);
  finish();
}

bool WebSocketClient::sendText(QByteArrayView utf8) {
  if (stage_ != Stage::open) return false;
  write(ws::Opcode::text, utf8);
  return true;
}

void WebSocketClient::close(int code) {
  if (silenced_ || stage_ == Stage::ended) return;
  silenced_ = true;
  if (stage_ == Stage::connecting || stage_ == Stage::upgrading) {
    closeAfterUpgrade_ = code;
    return;
  }
  if (stage_ == Stage::open) beginClose(code);
}

void WebSocketClient::beginClose(int code) {
  write(ws::Opcode::close, ws::closePayload(code));
  stage_ = Stage::closing;
  pingTimer_.cancel();
  // A server that never answers the close frame cannot hold the connection longer than the grace
  // period.
  closeTimer_ = clock_.singleShot(options_.closeGraceMs, [this] { finish(); });
}

void WebSocketClient::write(ws::Opcode opcode, QByteArrayView payload) {
  socket_->write(ws::clientFrame(opcode, payload, randomMask()));
}

void WebSocketClient::fail(std::exception_ptr error) {
  // Only the first failure counts; late timers or socket signals find the stage ended.
  if (stage_ == Stage::ended) return;
  ready_.fail(std::move(error));
  finish();
}

void WebSocketClient::failOpen(int code) {
  if (stage_ == Stage::open) write(ws::Opcode::close, ws::closePayload(code));
  emitDone(std::nullopt);
  finish();
}

// done() is emitted at most once, and not at all after the owner called close().
void WebSocketClient::emitDone(std::optional<int> code) {
  if (doneEmitted_ || silenced_) return;
  doneEmitted_ = true;
  emit done(code);
}

void WebSocketClient::finish() {
  if (stage_ == Stage::ended) return;
  stage_ = Stage::ended;
  connectTimer_.cancel();
  pingTimer_.cancel();
  closeTimer_.cancel();
  // Null when start() refused the address or a header.
  if (socket_) {
    // Dropped before abort(), whose disconnected() would otherwise come back into this object.
    socket_->disconnect(this);
    // What was written last (a close frame) goes out before the connection is dropped.
    socket_->flush();
    socket_->abort();
  }
  // Deferred because finish() may run inside a signal of this object or its socket, with callers
  // still on the stack.
  deleteLater();
}

}  // namespace

// Returns an object even when the address is refused; the error is then in ready(). The connection
// deletes itself after it ends, so a holder needs a guarded pointer such as QPointer.
SocketConnection* openWebSocket(const QUrl& url, const Headers& headers, Clock& clock,
                                WebSocketOptions options) {
  auto* client = new WebSocketClient(url, headers, clock, std::move(options));
  client->start();
  return client;
}

Connector webSocketConnector(Clock& clock, WebSocketOptions options) {
  // The clock is held by reference and must outlive the connector and its connections; the options
  // are copied for each connection.
  return [&clock, options](const QUrl& url, const Headers& headers) {
    return openWebSocket(url, headers, clock, options);
  };
}

}  // namespace mirelvoss

#include "moc_web_socket.cpp"
