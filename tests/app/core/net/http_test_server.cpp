/*
 * Answers HTTP requests on a loopback port from what a test has scripted. A request is recorded
 * first; then a held path parks its socket until write() sends bytes, and another path gets its
 * scripted reply or a 404. Holds are checked before answers, so hold() wins when a path has both.
 */
#include "tests/app/core/net/http_test_server.h"

#include <QHttpServerRequest>

namespace mirelvoss::test {

namespace {

QByteArray methodOf(QHttpServerRequest::Method method) {
  switch (method) {
    case QHttpServerRequest::Method::Get:
      return "GET";
    case QHttpServerRequest::Method::Put:
      return "PUT";
    case QHttpServerRequest::Method::Delete:
      return "DELETE";
    case QHttpServerRequest::Method::Post:
      return "POST";
    case QHttpServerRequest::Method::Head:
      return "HEAD";
    case QHttpServerRequest::Method::Options:
      return "OPTIONS";
    case QHttpServerRequest::Method::Patch:
      return "PATCH";
    default:
      return "OTHER";
  }
}

}  // namespace

// The first match wins when a header repeats. A missing header and one with an empty value both
// give an empty result; hasHeader() tells them apart.
QByteArray TestRequest::header(const QByteArray& name) const {
  for (const auto& [key, value] : headers) {
    if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
  }
  return {};
}

bool TestRequest::hasHeader(const QByteArray& name) const {
  for (const auto& [key, value] : headers) {
    if (key.compare(name, Qt::CaseInsensitive) == 0) return true;
  }
  return false;
}

QByteArray HttpReply::bytes() const {
  QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + " Scripted\r\n";
  bool length = false;
  for (const auto& [key, value] : headers) {
    out += key + ": " + value + "\r\n";
    // A scripted length is kept even if it differs from the body, so a test can announce 5 bytes
    // and send 2.
    length = length || key.compare("content-length", Qt::CaseInsensitive) == 0;
  }
  if (!length) out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
  return out + "\r\n" + body;
}

HttpTestServer::HttpTestServer() {
  // Port 0 lets the system pick a free port, so servers running side by side do not collide.
  port_ = listen(QHostAddress::LocalHost, 0);
  base_ = QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port_));
}

void HttpTestServer::on(const QString& path, HttpReply reply) {
  answers_[path] = [reply](const TestRequest&) { return reply; };
}

void HttpTestServer::on(const QString& path, std::function<HttpReply(const TestRequest&)> answer) {
  answers_[path] = std::move(answer);
}

void HttpTestServer::write(int index, const QByteArray& bytes) {
  // An index past the end, or a socket already deleted, writes nothing.
  if (index < waiting_.size() && waiting_[index]) waiting_[index]->write(bytes);
}

bool HttpTestServer::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) {
  TestRequest recorded;
  recorded.method = methodOf(request.method());
  // As sent: an escaped "/" in a segment stays escaped.
  recorded.path = request.url().path(QUrl::FullyEncoded);
  if (request.url().hasQuery()) recorded.path += '?' + request.url().query();
  recorded.headers = request.headers();
  recorded.body = request.body();
  requests.append(recorded);

  // The lookup key leaves out the query: an answer for "/a" also serves "/a?n=1".
  const QString path = request.url().path(QUrl::FullyEncoded);
  if (held_.count(path)) {
    waiting_.append(QPointer<QTcpSocket>(socket));
    return true;
  }
  auto answer = answers_.find(path);
  HttpReply reply = answer != answers_.end() ? answer->second(recorded) : HttpReply{404, {}, {}};
  socket->write(reply.bytes());
  return true;
}

}  // namespace mirelvoss::test
