#pragma once
// The service's chat list over loopback HTTP: every request is answered with the body the
// benchmark set last, as JSON, on a connection kept alive.
//
//   bench::ListService service;
//   service.setBody(QByteArray::fromStdString(Json{{"chats", chats}}.dump()));
//   auto api = Api::create(service.base(), sessionStore, std::make_shared<QNetworkAccessManager>());

#include <map>
#include <utility>

#include <QByteArray>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

namespace mirelvoss::bench {

class ListService final : public QTcpServer {
 public:
  ListService() {
    listen(QHostAddress::LocalHost);
    connect(this, &QTcpServer::newConnection, this, [this] {
      while (QTcpSocket* socket = nextPendingConnection()) {
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { answer(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
          buffers_.erase(socket);
          socket->deleteLater();
        });
      }
    });
  }

  QUrl base() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(serverPort())); }
  void setBody(QByteArray body) { body_ = std::move(body); }
  // Requests answered so far.
  int answered() const { return answered_; }

 private:
  // Requests without a body: each ends at its empty line.
  void answer(QTcpSocket* socket) {
    QByteArray& pending = buffers_[socket];
    pending += socket->readAll();
    for (qsizetype end = pending.indexOf("\r\n\r\n"); end >= 0; end = pending.indexOf("\r\n\r\n")) {
      pending.remove(0, end + 4);
      socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                    QByteArray::number(body_.size()) + "\r\n\r\n" + body_);
      ++answered_;
    }
  }

  QByteArray body_ = "{\"chats\":[]}";
  std::map<QTcpSocket*, QByteArray> buffers_;
  int answered_ = 0;
};

}  // namespace mirelvoss::bench
