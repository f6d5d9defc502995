#pragma once
// One WebSocket client connection (ws:// or wss://), written over QTcpSocket / QSslSocket
// because the socket needs two things that QWebSocket of Qt 6.4 does not give: the close code
// the service sent (it turns every code between 1012 and 2999 into 1002, and 1012 asks the
// client to reconnect at once) and the HTTP status of a refused upgrade as a number.
//
//   SocketConnection* c = openWebSocket(url, {{"cookie", "pc_session=..."}}, clock);
//   co_await c->ready();                  // throws SocketException, HandshakeException, ...
//   connect(c, &SocketConnection::text, ...); c->startReading();
//   c->sendText(bytes);
//   c->close(1000);
//
// A connection owns itself: it deletes itself (later, on the event loop) once it has ended,
// whether it failed, the server ended it, or close() finished. Hold it in a QPointer.

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include <QByteArray>
#include <QByteArrayView>
#include <QObject>
#include <QSslConfiguration>
#include <QUrl>

#include "base/clock.h"
#include "base/shared_future.h"

namespace mirelvoss {

using Headers = std::vector<std::pair<QByteArray, QByteArray>>;

// No connection to the server could be made, or it broke before the upgrade was answered.
class SocketException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The server answered, but not with a valid upgrade. status: the HTTP status of the answer
// when it was one other than 101.
class HandshakeException : public std::runtime_error {
 public:
  HandshakeException(std::optional<int> status, const std::string& what)
      : std::runtime_error(what), status_(status) {}
  std::optional<int> status() const { return status_; }

 private:
  std::optional<int> status_;
};

// The upgrade was not complete within the connect time-out.
class TimeoutException : public std::runtime_error {
 public:
  TimeoutException() : std::runtime_error("the connection was not ready in time") {}
};

class SocketConnection : public QObject {
  Q_OBJECT

 public:
  // Completes when the upgrade is accepted; fails with one of the exceptions above.
  virtual SharedFuture<void> ready() const = 0;
  // Frames are held until this is called, so that none is lost between ready() and the
  // caller's connecting to text() and done().
  virtual void startReading() = 0;
  // Writes one text frame; false (nothing written) unless the connection is open.
  virtual bool sendText(QByteArrayView utf8) = 0;
  // Ends the connection with a close frame carrying code; while the upgrade is under way,
  // right after it completes. Nothing is emitted after this. Never fails.
  virtual void close(int code) = 0;

 signals:
  void text(const QByteArray& utf8);
  void binary(const QByteArray& data);
  // The open connection ended: the code of the server's close frame, or none when there was
  // none (the link broke, the server broke the protocol, pings went unanswered).
  void done(std::optional<int> code);
};

// Opens a connection to the address with the extra request headers.
using Connector = std::function<SocketConnection*(const QUrl& url, const Headers& headers)>;

struct WebSocketOptions {
  // The TCP connection, the TLS handshake and the upgrade together.
  std::int64_t connectTimeoutMs = 15'000;
  // A protocol ping this often; a ping still unanswered when the next is due ends the
  // connection.
  std::int64_t pingIntervalMs = 30'000;
  // How long a closing connection waits for the server to end it.
  std::int64_t closeGraceMs = 3'000;
  // A longer message from the server fails the connection (1009).
  qint64 maxMessageBytes = 16 * 1024 * 1024;
  // For wss://; the default configuration when none.
  std::optional<QSslConfiguration> tls;
};

// The timers run on clock.
SocketConnection* openWebSocket(const QUrl& url, const Headers& headers, Clock& clock,
                                WebSocketOptions options = {});
Connector webSocketConnector(Clock& clock, WebSocketOptions options = {});

}  // namespace mirelvoss
