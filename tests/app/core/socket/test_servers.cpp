/*
 * Runs two local servers inside the test's own event loop and records what clients send them. A
 * client's arrival or data raises a Qt signal, whose slot fills a Connection record; the wait
 * methods spin that same loop until the records meet a condition or real time runs out. Records
 * stay in order of arrival after a link ends, so count() includes closed connections and last() is
 * the newest. The static RawServer helpers build handshake and frame bytes for tests to write.
 */
#include "tests/app/core/socket/test_servers.h"

#include <QCryptographicHash>
#include <QTest>

namespace mirelvoss::test {

// ---- WsServer ----

WsServer::WsServer(QWebSocketServer::SslMode mode) : server_(QStringLiteral("test"), mode) {
  // Port 0 lets the system pick a free one. The number is kept in port_ because serverPort() is 0
  // while the server isn't listening, and listen() and url() still need it after stop().
  server_.listen(QHostAddress::LocalHost, 0);
  port_ = server_.serverPort();
  connect(&server_, &QWebSocketServer::newConnection, this, [this] {
    // One signal can stand for several waiting clients, so the queue is drained.
    while (QWebSocket* socket = server_.nextPendingConnection()) {
      auto connection = std::make_unique<Connection>();
      connection->socket = socket;
      connection->url = socket->requestUrl();
      connection->cookie = socket->request().rawHeader("cookie");
      // The slots hold this raw pointer. It stays valid when the vector grows, since unique_ptr
      // keeps the record itself in place.
      Connection* c = connection.get();
      connections_.push_back(std::move(connection));
      connect(socket, &QWebSocket::textMessageReceived, this,
              [c](const QString& text) { c->texts.append(text); });
      // The code is copied before the socket is deleted; afterwards the QPointer is null but the
      // record can still be read.
      connect(socket, &QWebSocket::disconnected, this, [c, socket] {
        c->closed = true;
        c->closeCode = socket->closeCode();
        socket->deleteLater();
      });
      if (onOpen) onOpen(*socket);
    }
  });
}

WsServer::~WsServer() {
  for (auto& c : connections_) {
    if (c->socket) {
      // Cuts the slots first, so that abort() doesn't run the disconnected handler for a socket
      // that is deleted directly here.
      c->socket->disconnect(this);
      c->socket->abort();
      delete c->socket.data();
    }
  }
}

QUrl WsServer::url(const QString& pathAndQuery) const {
  const bool secure = server_.secureMode() == QWebSocketServer::SecureMode;
  return QUrl(QStringLiteral("%1://127.0.0.1:%2%3")
                  .arg(secure ? "wss" : "ws")
                  .arg(port_)
                  .arg(pathAndQuery));
}

bool WsServer::listen() {
  return server_.listen(QHostAddress::LocalHost, port_);
}

void WsServer::stop() {
  server_.close();
  for (auto& c : connections_) {
    if (c->socket) c->socket->abort();
  }
}

int WsServer::openCount() const {
  int n = 0;
  // A bool adds 0 or 1: three connections with one closed give 2.
  for (const auto& c : connections_) n += !c->closed;
  return n;
}

bool WsServer::waitForCount(int n, int timeoutMs) {
  return QTest::qWaitFor([&] { return count() >= n; }, timeoutMs);
}

bool WsServer::waitForTexts(int n, int timeoutMs) {
  // last() needs a connection, so count() is tested first. Texts on older connections don't count.
  return QTest::qWaitFor([&] { return count() > 0 && last().texts.size() >= n; }, timeoutMs);
}

bool WsServer::waitForClosed(int timeoutMs) {
  return QTest::qWaitFor([&] { return count() > 0 && last().closed; }, timeoutMs);
}

// ---- RawServer ----

RawServer::RawServer() : answer(&RawServer::upgrade) {
  server_.listen(QHostAddress::LocalHost, 0);
  connect(&server_, &QTcpServer::newConnection, this, [this] {
    while (QTcpSocket* socket = server_.nextPendingConnection()) {
      socket->setParent(this);
      auto connection = std::make_unique<Connection>();
      connection->socket = socket;
      Connection* c = connection.get();
      connections_.push_back(std::move(connection));
      connect(socket, &QTcpSocket::readyRead, this, [this, c] { onData(*c); });
    }
  });
}

QUrl RawServer::url(const QString& pathAndQuery) const {
  return QUrl(QStringLiteral("ws://127.0.0.1:%1%2").arg(port()).arg(pathAndQuery));
}

void RawServer::onData(Connection& c) {
  c.buffer += c.socket->readAll();
  if (!c.answered) {
    const qsizetype end = c.buffer.indexOf("\r\n\r\n");
    if (end < 0) return;
    c.request = c.buffer.left(end + 4);
    c.buffer.remove(0, end + 4);
    // Set even when the answer is empty, so a test can wait for the request without a reply.
    c.answered = true;
    if (answer) {
      const QByteArray reply = answer(c.request);
      if (!reply.isEmpty()) c.socket->write(reply);
    }
  }
  // The client's frames: always final here and always masked.
  for (;;) {
    if (c.buffer.size() < 2) return;
    const auto b1 = static_cast<quint8>(c.buffer[1]);
    qsizetype header = 2;
    // Seven bits hold a length up to 125; 126 and 127 announce 2 or 8 big-endian bytes instead.
    // Bytes 01 2C, for example, give 300.
    quint64 length = b1 & 0x7F;
    if (length == 126) {
      if (c.buffer.size() < 4) return;
      length = (quint64(quint8(c.buffer[2])) << 8) | quint8(c.buffer[3]);
      header = 4;
    } else if (length == 127) {
      if (c.buffer.size() < 10) return;
      length = 0;
      for (int i = 0; i < 8; ++i) length = (length << 8) | quint8(c.buffer[2 + i]);
      header = 10;
    }
    const bool masked = b1 & 0x80;
    const qsizetype maskAt = header;
    if (masked) header += 4;
    if (quint64(c.buffer.size() - header) < length) return;
    QByteArray payload = c.buffer.mid(header, qsizetype(length));
    if (masked) {
      // The four key bytes repeat: payload byte 5 uses key byte 1. The key is read from the
      // buffer, so the frame may be removed only afterwards.
      for (qsizetype i = 0; i < payload.size(); ++i)
        payload[i] = payload[i] ^ c.buffer[maskAt + (i & 3)];
    }
    c.frames.push_back({static_cast<ws::Opcode>(quint8(c.buffer[0]) & 0x0F), payload});
    c.buffer.remove(0, header + qsizetype(length));
  }
}

bool RawServer::waitForCount(int n, int timeoutMs) {
  return QTest::qWaitFor([&] { return count() >= n; }, timeoutMs);
}

bool RawServer::waitForFrames(int n, int timeoutMs) {
  return QTest::qWaitFor([&] { return count() > 0 && int(last().frames.size()) >= n; }, timeoutMs);
}

bool RawServer::waitForDisconnect(int timeoutMs) {
  return QTest::qWaitFor(
      [&] {
        return count() > 0 &&
               (!last().socket || last().socket->state() == QAbstractSocket::UnconnectedState);
      },
      timeoutMs);
}

QByteArray RawServer::accept(const QByteArray& request) {
  QByteArray key;
  // The name is matched in lower case, but the value comes from the original line because the
  // key's case matters to the hash. 18 is the length of the prefix; trimmed() drops the carriage
  // return.
  for (const QByteArray& line : request.split('\n')) {
    if (line.toLower().startsWith("sec-websocket-key:")) key = line.mid(18).trimmed();
  }
  return QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11",
                                  QCryptographicHash::Sha1)
      .toBase64();
}

QByteArray RawServer::upgrade(const QByteArray& request) {
  return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
         "Sec-WebSocket-Accept: " +
         accept(request) + "\r\n\r\n";
}

QByteArray RawServer::status(int code) {
  return "HTTP/1.1 " + QByteArray::number(code) +
         " No\r\nContent-Type: application/json\r\nContent-Length: 2\r\nConnection: "
         "close\r\n\r\n{}";
}

QByteArray RawServer::frame(ws::Opcode opcode, const QByteArray& payload, bool fin, int rsv,
                            bool masked) {
  QByteArray out;
  // A final text frame starts with 0x81; rsv 4 makes it 0xC1. rsv must stay within 0 to 7, as 8
  // would set the fin bit.
  out.append(char((fin ? 0x80 : 0) | (rsv << 4) | static_cast<quint8>(opcode)));
  const quint8 maskBit = masked ? 0x80 : 0;
  const qsizetype n = payload.size();
  // 125 bytes fit the short form; 126 takes two more length bytes, 00 7E, and 65,536 takes eight.
  if (n < 126) {
    out.append(char(maskBit | n));
  } else if (n <= 0xFFFF) {
    out.append(char(maskBit | 126));
    out.append(char(n >> 8));
    out.append(char(n & 0xFF));
  } else {
    out.append(char(maskBit | 127));
    for (int shift = 56; shift >= 0; shift -= 8) out.append(char((quint64(n) >> shift) & 0xFF));
  }
  if (masked) out.append(QByteArray(4, '\0'));  // a zero mask leaves the payload as it is
  out.append(payload);
  return out;
}

}  // namespace mirelvoss::test
