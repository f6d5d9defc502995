#include "localservice/http_server.h"

#include <algorithm>
#include <exception>
#include <map>

#include <QSslServer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QWebSocketServer>

#include "localservice/service_log.h"

namespace mirelvoss::localservice {

namespace {

QByteArray encode(const HttpResponse& response, bool close) {
  QByteArray out;
  out += "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonPhrase(response.status) +
         "\r\n";
  if (!response.contentType.isEmpty()) out += "Content-Type: " + response.contentType + "\r\n";
  out += "Content-Length: " + QByteArray::number(response.length.value_or(response.body.size())) +
         "\r\n";
  for (const auto& [name, value] : response.headers) out += name + ": " + value + "\r\n";
  if (close) out += "Connection: close\r\n";
  out += "\r\n";
  if (!response.source) out += response.body;
  return out;
}

}  // namespace

HttpResponse HttpResponse::json(int status, const Json& body) {
  HttpResponse response;
  response.status = status;
  response.body = QByteArray::fromStdString(body.dump());
  return response;
}

HttpResponse HttpResponse::error(int status, std::string_view code) {
  return json(status, Json{{"error", std::string(code)}});
}

// One TCP connection: reads requests one after the other and answers each before it reads
// the next, until the client or a refusal closes it, or it is handed over as a WebSocket.
class HttpConnection : public QObject {
 public:
  HttpConnection(HttpServer& server, QTcpSocket* socket)
      : QObject(&server), server_(server), socket_(socket) {
    socket_->setParent(this);
    // Bounds what a client can make the service hold: one head and one body at the most.
    socket_->setReadBufferSize(server_.limits_.maxHeadBytes + server_.limits_.maxBodyBytes);
    idle_.setSingleShot(true);
    idle_.setInterval(server_.limits_.idleMs);
    connect(&idle_, &QTimer::timeout, this, [this] { socket_->abort(); });
    connect(socket_, &QTcpSocket::readyRead, this, &HttpConnection::serve);
    connect(socket_, &QTcpSocket::bytesWritten, this, &HttpConnection::pumpOut);
    pace_.setSingleShot(true);
    connect(&pace_, &QTimer::timeout, this, &HttpConnection::pumpOut);
    connect(socket_, &QTcpSocket::disconnected, this, &QObject::deleteLater);
    idle_.start();
    serve();
  }

 private:
  void serve() {
    while (socket_ && socket_->state() == QAbstractSocket::ConnectedState && !closing_ &&
           !holding_ && !out_.source) {
      if (!(sink_ ? pumpBody() : serveOne())) return;
    }
  }

  // Hands what has arrived of a streamed body to its sink, and answers once it is whole;
  // false while more is to come or when the connection ended.
  bool pumpBody() {
    constexpr qint64 kChunk = 256 * 1024;
    while (remaining_ > 0 && socket_->bytesAvailable() > 0) {
      const QByteArray chunk =
          socket_->read(std::min({remaining_, socket_->bytesAvailable(), kChunk}));
      remaining_ -= chunk.size();
      idle_.start();
      if (!sink_->write(chunk)) {
        sink_.reset();
        drop();
        return false;
      }
    }
    if (remaining_ > 0) return false;
    std::unique_ptr<BodySink> sink = std::move(sink_);
    answer(respond([&sink] { return sink->finish(); }), streamKeepAlive_);
    return !closing_ && socket_->state() == QAbstractSocket::ConnectedState;
  }

  template <class Handle>
  HttpResponse respond(Handle&& handle) {
    try {
      return handle();
    } catch (const std::exception& e) {
      serviceLog(QStringLiteral("http"),
                 QStringLiteral("a request failed (%1)").arg(logSafe(QString::fromUtf8(e.what()))));
      return HttpResponse::error(500, "internal");
    }
  }

  void answer(const HttpResponse& response, bool keepAlive) {
    if (response.drop) {
      drop();
      return;
    }
    if (response.hold) {
      holding_ = true;
      return;
    }
    if (response.delayMs > 0) {
      holding_ = true;
      HttpResponse later = response;
      later.delayMs = 0;
      QTimer::singleShot(response.delayMs, this, [this, later, keepAlive] {
        holding_ = false;
        answer(later, keepAlive);
        serve();
      });
      return;
    }
    socket_->write(encode(response, !keepAlive));
    if (response.source && response.length.value_or(0) > 0) {
      out_ = Outgoing{response.source, *response.length, keepAlive, response.paceMs,
                      response.stallAfter};
      pumpOut();
      return;
    }
    if (!keepAlive) close();
  }

  // Writes the next pieces of the answer's body while little is waiting in the socket; once
  // it is out, the connection goes on with the next request (or closes).
  void pumpOut() {
    constexpr qint64 kPiece = 256 * 1024;
    constexpr qint64 kSlowPiece = 16 * 1024;
    constexpr qint64 kWaiting = 1024 * 1024;
    if (!out_.source || !socket_ || closing_ || pace_.isActive()) return;
    while (out_.remaining > 0 && socket_->bytesToWrite() < kWaiting) {
      if (out_.stallAfter >= 0 && out_.sent >= out_.stallAfter) return;
      qint64 want = std::min(out_.remaining, out_.paceMs > 0 ? kSlowPiece : kPiece);
      if (out_.stallAfter >= 0) want = std::min(want, out_.stallAfter - out_.sent);
      const QByteArray piece = out_.source->read(want);
      if (piece.isEmpty()) {
        out_ = {};
        drop();
        return;
      }
      socket_->write(piece);
      out_.remaining -= piece.size();
      out_.sent += piece.size();
      idle_.start();
      if (out_.paceMs > 0 && out_.remaining > 0) {
        pace_.start(out_.paceMs);
        return;
      }
    }
    if (out_.remaining > 0) return;
    const bool keepAlive = out_.keepAlive;
    out_ = {};
    if (!keepAlive) {
      close();
      return;
    }
    // Requests that came in meanwhile waited in the socket.
    QTimer::singleShot(0, this, &HttpConnection::serve);
  }

  void drop() {
    closing_ = true;
    idle_.stop();
    pace_.stop();
    socket_->abort();
  }

  // Answers one complete request waiting in the socket; false when none is complete yet.
  bool serveOne() {
    const HttpLimits& limits = server_.limits_;
    const QByteArray peeked = socket_->peek(limits.maxHeadBytes);
    std::optional<RequestHead> read = readRequestHead(peeked, limits.maxHeadBytes);
    if (!read) return false;
    RequestHead& head = *read;
    if (head.refusal != 0) {
      refuse(head.refusal, head.refusalCode);
      return false;
    }
    head.request.peerAddress = socket_->peerAddress();
    head.request.peerPort = socket_->peerPort();

    if (head.request.isWebSocketUpgrade()) {
      upgrade(head.request);
      return false;
    }
    if (server_.streamRoute_) {
      if (std::unique_ptr<BodySink> sink = server_.streamRoute_(head.request, head.bodyBytes)) {
        socket_->skip(head.headBytes);
        sink_ = std::move(sink);
        remaining_ = head.bodyBytes;
        streamKeepAlive_ = head.keepAlive;
        if (head.request.header("expect").toLower() == "100-continue")
          socket_->write("HTTP/1.1 100 Continue\r\n\r\n");
        return pumpBody();
      }
    }
    if (head.bodyBytes > limits.maxBodyBytes) {
      refuse(413, "too_large");
      return false;
    }
    if (socket_->bytesAvailable() < head.headBytes + head.bodyBytes) {
      if (head.request.header("expect").toLower() == "100-continue" && !continued_) {
        continued_ = true;
        socket_->write("HTTP/1.1 100 Continue\r\n\r\n");
      }
      return false;
    }
    continued_ = false;
    socket_->skip(head.headBytes);
    head.request.body = socket_->read(head.bodyBytes);
    idle_.start();

    HttpResponse response = respond([&] { return server_.handler_(head.request); });
    // A HEAD answer announces its body and sends none, refusals included.
    if (head.request.method == "HEAD" && !response.body.isEmpty()) {
      response.length = response.length.value_or(response.body.size());
      response.body.clear();
    }
    answer(response, head.keepAlive);
    return !closing_;
  }

  void upgrade(const HttpRequest& request) {
    auto route = server_.upgradeRoutes_.find(request.segments.value(0));
    const bool routed = route != server_.upgradeRoutes_.end();
    std::optional<HttpResponse> refusal =
        routed ? route->second.check(request) : server_.upgradeCheck_(request);
    if (refusal) {
      socket_->write(encode(*refusal, true));
      close();
      return;
    }
    // The head stays unread: the WebSocket server reads the handshake from the socket.
    QTcpSocket* socket = socket_;
    socket_ = nullptr;
    idle_.stop();
    socket->disconnect(this);
    socket->setReadBufferSize(0);
    // The WebSocket server that takes the socket over does not delete it: it goes with that
    // server at the latest.
    QWebSocketServer* webSockets = routed ? route->second.webSockets : server_.webSockets_;
    socket->setParent(webSockets);
    deleteLater();
    webSockets->handleConnection(socket);
  }

  void refuse(int status, std::string_view code) {
    socket_->write(encode(HttpResponse::error(status, code), true));
    close();
  }

  void close() {
    closing_ = true;
    idle_.stop();
    socket_->disconnectFromHost();
  }

  HttpServer& server_;
  QTcpSocket* socket_;
  QTimer idle_;
  bool closing_ = false;
  bool continued_ = false;
  // The streamed body being read: its sink and how much of it is still to come.
  std::unique_ptr<BodySink> sink_;
  qint64 remaining_ = 0;
  bool streamKeepAlive_ = true;
  // The body of an answer on its way out.
  struct Outgoing {
    std::shared_ptr<BodySource> source;
    qint64 remaining = 0;
    bool keepAlive = true;
    int paceMs = 0;
    qint64 stallAfter = -1;
    qint64 sent = 0;
  };
  Outgoing out_;
  QTimer pace_;
  bool holding_ = false;  // an answer that never comes
};

HttpServer::HttpServer(Handler handler, UpgradeCheck upgradeCheck, QWebSocketServer* webSockets,
                       HttpLimits limits, QObject* parent)
    : QObject(parent),
      handler_(std::move(handler)),
      upgradeCheck_(std::move(upgradeCheck)),
      webSockets_(webSockets),
      limits_(limits),
      tcp_(new QTcpServer(this)) {
  connect(tcp_, &QTcpServer::newConnection, this, &HttpServer::accept);
}

void HttpServer::useTls(const QSslConfiguration& tls) {
  // A connection is pending only once its handshake is done.
  auto* server = new QSslServer(this);
  server->setSslConfiguration(tls);
  connect(server, &QTcpServer::pendingConnectionAvailable, this, &HttpServer::accept);
  delete tcp_;
  tcp_ = server;
}

HttpServer::~HttpServer() = default;

void HttpServer::addUpgradeRoute(const QString& segment, UpgradeCheck check,
                                 QWebSocketServer* webSockets) {
  upgradeRoutes_[segment] = UpgradeRoute{std::move(check), webSockets};
}

bool HttpServer::listen(const QHostAddress& address, quint16 port) {
  return tcp_->listen(address, port);
}

quint16 HttpServer::port() const {
  return tcp_->serverPort();
}

QString HttpServer::errorString() const {
  return tcp_->errorString();
}

void HttpServer::accept() {
  while (QTcpSocket* socket = tcp_->nextPendingConnection()) new HttpConnection(*this, socket);
}

}  // namespace mirelvoss::localservice

#include "moc_http_server.cpp"
