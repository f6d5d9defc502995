#pragma once
// A scripted HTTP server on 127.0.0.1 for tests of the HTTPS client and its callers: each path
// answers what the test set (a fixed reply or a function of the request), every request is
// recorded, and a held path keeps its requests waiting until the test writes the answer,
// byte by byte if it likes.
//
//   test::HttpTestServer server;
//   server.on("/api/me", {200, {{"set-cookie", "pc_session=abc"}}, R"({"ok":true})"});
//   server.hold("/slow");  ...  server.write(0, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n");

#include <functional>
#include <map>

#include <QAbstractHttpServer>
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QTcpSocket>
#include <QUrl>

namespace mirelvoss::test {

struct TestRequest {
  QByteArray method;
  QString path;  // with the query, as sent (escapes kept)
  QList<QPair<QByteArray, QByteArray>> headers;
  QByteArray body;

  // The header's value (name compared without case), or empty.
  QByteArray header(const QByteArray& name) const;
  bool hasHeader(const QByteArray& name) const;
};

struct HttpReply {
  int status = 200;
  QList<QPair<QByteArray, QByteArray>> headers;
  QByteArray body;

  // The whole answer as it goes on the wire (with a Content-Length unless one is given).
  QByteArray bytes() const;
};

class HttpTestServer final : public QAbstractHttpServer {
 public:
  HttpTestServer();

  QUrl base() const { return base_; }
  quint16 port() const { return port_; }

  void on(const QString& path, HttpReply reply);
  void on(const QString& path, std::function<HttpReply(const TestRequest&)> answer);
  // Requests of path wait until write() answers them (in arrival order, by index).
  void hold(const QString& path) { held_[path] = true; }
  // Writes raw bytes to the connection of the index-th held request.
  void write(int index, const QByteArray& bytes);
  int heldCount() const { return static_cast<int>(waiting_.size()); }

  // Every request so far. Paths without an answer get 404 with an empty body.
  QList<TestRequest> requests;

 protected:
  bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
  void missingHandler(const QHttpServerRequest&, QTcpSocket*) override {}

 private:
  std::map<QString, std::function<HttpReply(const TestRequest&)>> answers_;
  std::map<QString, bool> held_;
  QList<QPointer<QTcpSocket>> waiting_;
  QUrl base_;
  quint16 port_ = 0;
};

}  // namespace mirelvoss::test
