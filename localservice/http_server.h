#pragma once
// A small HTTP/1.1 server for the service's one port: JSON requests and answers with
// keep-alive, and WebSocket upgrades that are checked before they are handed to a
// QWebSocketServer.
//
// Why not QHttpServer: in Qt 6.4 it accepts every WebSocket upgrade without a way to refuse
// one (the service must answer a missing or wrong cookie with 401), and it reads every
// request body whole, whatever its size. A front that peeks at the first request would see
// only that one: later requests on a kept-alive connection would pass it by. Here every
// request of every connection goes through the same checks:
//   - a head larger than maxHeadBytes is answered 431, a body larger than maxBodyBytes 413,
//     a chunked body 411, all before the body is read, and the connection is closed;
//   - requests are read by peeking, so an upgrade's head is still unread in the socket when
//     the socket is handed to QWebSocketServer::handleConnection, which reads it again;
//   - a request that the stream route takes (the parts of an upload) has its body handed to
//     a BodySink piece by piece as it arrives, never held whole, whatever maxBodyBytes says;
//   - an answer may take its body from a BodySource, read as the socket drains (media files),
//     and the next request of the connection waits until that body is out.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string_view>

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPair>
#include <QStringList>
#include <QUrlQuery>

#include "app/gen/wire.h"
#include "base/http/request_head.h"

class QSslConfiguration;
class QTcpServer;
class QWebSocketServer;

namespace mirelvoss::localservice {

// The request as read by the shared head reader (base/http/request_head.h).
using mirelvoss::HttpRequest;

// The body of an answer, read as the socket drains.
class BodySource {
 public:
  virtual ~BodySource() = default;
  // The next bytes, at most max; empty when they cannot be read (the connection is cut).
  virtual QByteArray read(qint64 max) = 0;
};

struct HttpResponse {
  int status = 200;
  QByteArray body;
  QByteArray contentType = "application/json";
  QList<QPair<QByteArray, QByteArray>> headers;  // further headers, e.g. Set-Cookie
  // The declared length when it is not the body's: the source's, or a HEAD answer's.
  std::optional<qint64> length;
  std::shared_ptr<BodySource> source;  // the body, `length` bytes of it, instead of `body`
  bool drop = false;  // answer nothing: the connection is cut instead (a fault for tests)
  // Faults for tests: answer nothing and keep the connection open; write the source's body
  // in small pieces this far apart; stop writing it for good after this many bytes.
  bool hold = false;
  int paceMs = 0;
  qint64 stallAfter = -1;
  int delayMs = 0;  // a fault for tests: the answer waits this long before it goes out

  static HttpResponse json(int status, const Json& body);
  // {"error": code}
  static HttpResponse error(int status, std::string_view code);
};

struct HttpLimits {
  qint64 maxHeadBytes = 16 * 1024;
  qint64 maxBodyBytes = 1024 * 1024;
  int idleMs = 60'000;  // a connection without a complete request for this long is closed
};

// The body of one streamed request, taken as it arrives. Destroyed without finish() when the
// body did not arrive whole (the client went away).
class BodySink {
 public:
  virtual ~BodySink() = default;
  // The next bytes of the body; false cuts the connection at once.
  virtual bool write(QByteArrayView bytes) = 0;
  // The whole body arrived: the answer.
  virtual HttpResponse finish() = 0;
};

class HttpServer : public QObject {
  Q_OBJECT

 public:
  using Handler = std::function<HttpResponse(const HttpRequest&)>;
  // Asked for every WebSocket upgrade: nothing accepts it (the socket goes to the
  // QWebSocketServer), a response refuses it and the connection is closed after it.
  using UpgradeCheck = std::function<std::optional<HttpResponse>(const HttpRequest&)>;
  // Asked for every request head that is not an upgrade, with the body's declared length: a
  // sink takes the body as it arrives; nothing leaves the request to the handler.
  using StreamRoute =
      std::function<std::unique_ptr<BodySink>(const HttpRequest& head, qint64 length)>;

  HttpServer(Handler handler, UpgradeCheck upgradeCheck, QWebSocketServer* webSockets,
             HttpLimits limits = {}, QObject* parent = nullptr);
  ~HttpServer() override;

  void setStreamRoute(StreamRoute route) { streamRoute_ = std::move(route); }
  // Speaks HTTPS (QSslServer) with that configuration from the next listen() on.
  void useTls(const QSslConfiguration& tls);
  // Upgrades whose path begins with that segment are checked here and go to that server
  // instead of the ones given at construction.
  void addUpgradeRoute(const QString& segment, UpgradeCheck check, QWebSocketServer* webSockets);
  bool listen(const QHostAddress& address, quint16 port);
  quint16 port() const;
  QString errorString() const;

 private:
  friend class HttpConnection;
  void accept();

  Handler handler_;
  UpgradeCheck upgradeCheck_;
  StreamRoute streamRoute_;
  struct UpgradeRoute {
    UpgradeCheck check;
    QWebSocketServer* webSockets;
  };
  std::map<QString, UpgradeRoute> upgradeRoutes_;
  QWebSocketServer* webSockets_;
  HttpLimits limits_;
  QTcpServer* tcp_;
};

}  // namespace mirelvoss::localservice
