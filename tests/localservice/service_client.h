#pragma once
// Plain clients of the local service for its tests: HTTP through QNetworkAccessManager (its
// cookie jar left out, so a cookie goes only where a test gives one), raw bytes over TCP for
// what a well-behaved client never sends, and a WebSocket that queues the events it gets.

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QByteArray>
#include <QUrl>

#include "app/gen/wire.h"

class QTcpSocket;
class QWebSocket;

namespace mirelvoss::test {

class LocalService;

struct HttpReply {
  int status = 0;
  Json body;  // null when empty or not JSON
  QByteArray raw;
  QList<QPair<QByteArray, QByteArray>> headers;

  QByteArray header(QByteArrayView name) const;  // compared without case
  std::string error() const;                     // the body's "error", or empty
};

HttpReply httpCall(const QUrl& base, const QByteArray& method, const QString& path,
                   const std::optional<Json>& body = std::nullopt, const std::string& cookie = {});
// The same with a raw body ("application/octet-stream").
HttpReply httpSend(const QUrl& base, const QByteArray& method, const QString& path,
                   const QByteArray& body, const std::string& cookie = {});

// GET or HEAD of an address (with its query) with the session cookie, when given, and further
// request headers, e.g. a Range.
HttpReply httpFetch(const QUrl& base, const QByteArray& method, const QString& address,
                    const std::string& cookie,
                    const QList<QPair<QByteArray, QByteArray>>& headers = {});

// Sends the bytes and returns everything the server writes until it closes the connection
// or timeoutMs passes.
QByteArray rawExchange(quint16 port, const QByteArray& request, int timeoutMs = 3000);

// Signs in with the code the service "mailed"; the session cookie's value.
std::string signInWithCode(LocalService& service, const std::string& email);

// A WebSocket opened by hand, for what QWebSocket 6.4 hides: it reports a close code it
// does not know, 1012 among them, as 1002.
class RawSocket {
 public:
  RawSocket(quint16 port, const std::string& cookie);
  // At that path with that extra header line ("Authorization: Bearer ..."). It never answers
  // a ping.
  RawSocket(quint16 port, const QByteArray& path, const QByteArray& header);
  ~RawSocket();
  bool upgraded() const { return upgraded_; }
  // The code of the service's close frame, skipping the frames before it; -1 when none
  // came within timeoutMs.
  int waitCloseCode(int timeoutMs = 10000);

 private:
  std::unique_ptr<QTcpSocket> socket_;
  QByteArray buffer_;
  bool upgraded_ = false;
};

class SocketClient {
 public:
  // Connects (with the cookie, when given) and waits until the socket is open or has failed.
  SocketClient(const QUrl& url, const std::string& cookie);
  // With an Authorization header ("Bearer <token>") instead of a cookie.
  SocketClient(const QUrl& url, const std::string& cookie, const QByteArray& authorization);
  ~SocketClient();

  bool isOpen() const;
  void send(const Json& event);
  void sendText(const QString& text);
  // The first queued or arriving event of that type; fails the test after timeoutMs.
  Json waitFor(std::string_view type, int timeoutMs = 10000);
  // The first event of that type for which match holds; the ones of that type before it are
  // dropped.
  Json waitFor(std::string_view type, const std::function<bool(const Json&)>& match,
               int timeoutMs = 10'000);
  // Whether an event of that type arrives (or is queued) within ms; it is taken from the queue.
  bool receives(std::string_view type, int ms = 200);
  // Everything queued after letting the loop run for ms.
  std::vector<Json> drain(int ms = 100);
  // Waits for the service to close the socket; its close code, or -1.
  int waitClosed(int timeoutMs = 10000);

 private:
  std::unique_ptr<QWebSocket> socket_;
  std::deque<Json> received_;
  bool failed_ = false;
};

}  // namespace mirelvoss::test
