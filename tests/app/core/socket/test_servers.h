#pragma once
// Servers on 127.0.0.1 for the socket's tests.
//
// WsServer: a real WebSocket server (QWebSocketServer) that records each connection's request
// and the texts and close code it got, and can send, close with any code, drop, stop and
// start again on the same port.
//
// RawServer: plain TCP for what a well-behaved server never does: it answers the upgrade
// with whatever the test says (a 401, a wrong accept key, nothing at all), writes raw frame
// bytes, and reads the client's frames, pings and close frames as they are on the wire.

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>
#include <QWebSocket>
#include <QWebSocketServer>

#include "app/core/socket/frames.h"

namespace mirelvoss::test {

class WsServer : public QObject {
 public:
  struct Connection {
    QPointer<QWebSocket> socket;
    QUrl url;
    QByteArray cookie;
    QStringList texts;
    bool closed = false;
    int closeCode = -1;
  };

  explicit WsServer(QWebSocketServer::SslMode mode = QWebSocketServer::NonSecureMode);
  ~WsServer() override;

  QWebSocketServer& server() { return server_; }
  quint16 port() const { return port_; }
  QUrl url(const QString& pathAndQuery = QStringLiteral("/ws")) const;

  // Listens again on the same port after stop().
  bool listen();
  // Stops listening and drops every connection without a close frame.
  void stop();

  int count() const { return static_cast<int>(connections_.size()); }
  Connection& at(int i) { return *connections_.at(i); }
  Connection& last() { return *connections_.back(); }
  int openCount() const;
  // Waits (real time) until there are n connections, or texts on the last, or the last closed.
  bool waitForCount(int n, int timeoutMs = 5000);
  bool waitForTexts(int n, int timeoutMs = 5000);
  bool waitForClosed(int timeoutMs = 5000);

  // Called with each new connection, right after it is accepted.
  std::function<void(QWebSocket&)> onOpen;

 private:
  QWebSocketServer server_;
  quint16 port_ = 0;
  std::vector<std::unique_ptr<Connection>> connections_;
};

class RawServer : public QObject {
 public:
  struct Connection {
    QPointer<QTcpSocket> socket;
    QByteArray request;             // the upgrade request's head
    QByteArray buffer;              // bytes after the head, not yet read as frames
    std::vector<ws::Frame> frames;  // the client's frames, unmasked
    bool answered = false;
  };

  RawServer();

  quint16 port() const { return server_.serverPort(); }
  QUrl url(const QString& pathAndQuery = QStringLiteral("/ws")) const;

  // The answer to an upgrade request; by default a valid 101 and nothing after it. Empty: no
  // answer at all.
  std::function<QByteArray(const QByteArray& request)> answer;

  int count() const { return static_cast<int>(connections_.size()); }
  Connection& at(int i) { return *connections_.at(i); }
  Connection& last() { return *connections_.back(); }
  bool waitForCount(int n, int timeoutMs = 5000);
  bool waitForFrames(int n, int timeoutMs = 5000);
  bool waitForDisconnect(int timeoutMs = 5000);

  static QByteArray accept(const QByteArray& request);
  // A valid 101 answer to the request.
  static QByteArray upgrade(const QByteArray& request);
  static QByteArray status(int code);
  // A frame as a server writes it; rsv and masked break the protocol on purpose.
  static QByteArray frame(ws::Opcode opcode, const QByteArray& payload, bool fin = true,
                          int rsv = 0, bool masked = false);

 private:
  void onData(Connection& connection);

  QTcpServer server_;
  std::vector<std::unique_ptr<Connection>> connections_;
};

}  // namespace mirelvoss::test
