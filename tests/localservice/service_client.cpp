/*
 * Drives the local service over HTTP, raw TCP and WebSocket, turning Qt's asynchronous calls into
 * blocking ones a test can write line by line. One polling function pumps the event loop until a
 * condition holds or time runs out, and the waits here are built on it. The HTTP entry points
 * share a single exchange that hands back status, bytes, headers and parsed JSON together. On the
 * WebSocket side a signal handler fills a queue while the loop is pumped, and the waiting methods
 * take events out of that queue, so what one call consumes is gone for the next.
 */
#include "tests/localservice/service_client.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>

#include <gtest/gtest.h>

#include "app/gen/json_text.h"
#include "tests/support/local_service.h"

namespace mirelvoss::test {

namespace {

// Runs the event loop until done() holds or timeoutMs passes.
template <class Done>
bool spinUntil(Done done, int timeoutMs) {
  // done() is tested before the clock, so a condition that already holds succeeds even with a
  // timeout of 0. If it does not hold, a timeout of 0 returns false without processing a single
  // event.
  QDeadlineTimer deadline(timeoutMs);
  while (!done()) {
    if (deadline.hasExpired()) return false;
    // A slice is limited to 20 ms so that done() and the deadline are looked at again even while
    // events keep coming. A wait can overrun timeoutMs by about one slice, or by one long handler.
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
  }
  return true;
}

}  // namespace

// The first match wins. A missing header and one with an empty value look the same to the caller.
QByteArray HttpReply::header(QByteArrayView name) const {
  for (const auto& [key, value] : headers) {
    if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
  }
  return {};
}

// An "error" that is not a string reads as empty, so a test comparing it with an expected word
// fails on the comparison instead of throwing.
std::string HttpReply::error() const {
  const Json& value = json::field(body, "error");
  return value.is_string() ? value.get<std::string>() : std::string();
}

namespace {

// Uses a manager of its own for each request, so no connection or cookie carries over to the next
// call. Refusals such as 400 or 401 are ordinary results here; running out of the 5 seconds is
// what fails the test, and even then a reply is returned.
HttpReply exchange(const QUrl& base, const QByteArray& method, const QString& path,
                   const QByteArray& data, const QByteArray& contentType, const std::string& cookie,
                   const QList<QPair<QByteArray, QByteArray>>& headers = {}) {
  QNetworkAccessManager manager;
  QNetworkRequest request(base.resolved(QUrl(path)));
  // These go in first: a Content-Type or Cookie set below replaces one of the same name given
  // here.
  for (const auto& [name, value] : headers) request.setRawHeader(name, value);
  request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
  request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
  if (!contentType.isEmpty()) request.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
  if (!cookie.empty())
    request.setRawHeader("Cookie", "pc_session=" + QByteArray::fromStdString(cookie));
  // HEAD as itself: as a custom verb the client would wait for the body it announces.
  QNetworkReply* reply =
      method == "HEAD" ? manager.head(request) : manager.sendCustomRequest(request, method, data);
  bool finished = spinUntil([reply] { return reply->isFinished(); }, 5000);
  HttpReply out;
  if (!finished) {
    ADD_FAILURE() << "no answer to " << method.constData() << ' ' << path.toStdString();
    reply->abort();
  }
  // Without a status line, after a refused connection for instance, the attribute is unset and
  // reads as 0, which no HTTP answer uses.
  out.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  out.raw = reply->readAll();
  out.headers = reply->rawHeaderPairs();
  // A body that is not JSON is no failure: body stays null and the bytes remain in raw, which is
  // what a test of a download needs.
  try {
    if (!out.raw.isEmpty()) out.body = decodeJson(out.raw.toStdString());
  } catch (const json::FormatError&) {
  }
  reply->deleteLater();
  return out;
}

}  // namespace

// Without a body the request still claims to be JSON but carries zero bytes, which differs from
// Json::object(), sent as "{}".
HttpReply httpCall(const QUrl& base, const QByteArray& method, const QString& path,
                   const std::optional<Json>& body, const std::string& cookie) {
  return exchange(base, method, path, body ? QByteArray::fromStdString(body->dump()) : QByteArray(),
                  QByteArrayLiteral("application/json"), cookie);
}

HttpReply httpSend(const QUrl& base, const QByteArray& method, const QString& path,
                   const QByteArray& body, const std::string& cookie) {
  return exchange(base, method, path, body, QByteArrayLiteral("application/octet-stream"), cookie);
}

HttpReply httpFetch(const QUrl& base, const QByteArray& method, const QString& address,
                    const std::string& cookie,
                    const QList<QPair<QByteArray, QByteArray>>& headers) {
  return exchange(base, method, address, QByteArray(), QByteArray(), cookie, headers);
}

// Connecting and reading each get timeoutMs, so a call can take twice that. If the server keeps
// the connection open, the wait runs its full time and what came so far is returned.
QByteArray rawExchange(quint16 port, const QByteArray& request, int timeoutMs) {
  QTcpSocket socket;
  socket.connectToHost(QHostAddress::LocalHost, port);
  if (!socket.waitForConnected(timeoutMs)) return {};
  socket.write(request);
  QByteArray answer;
  spinUntil(
      [&] {
        answer += socket.readAll();
        return socket.state() == QAbstractSocket::UnconnectedState;
      },
      timeoutMs);
  answer += socket.readAll();
  return answer;
}

// Goes through both public steps, request and verify. It gives no username or invite, so the
// account has to exist already.
std::string signInWithCode(LocalService& service, const std::string& email) {
  const Json ask{{"email", email}, {"uiLang", "en-US"}};
  EXPECT_EQ(httpCall(service.baseUrl(), "POST", "/api/auth/request", ask).status, 200);
  std::optional<std::string> code = service.lastCode(email);
  if (!code) {
    ADD_FAILURE() << "no code for " << email;
    return {};
  }
  Json verify = ask;
  verify["code"] = *code;
  HttpReply reply = httpCall(service.baseUrl(), "POST", "/api/auth/verify", verify);
  EXPECT_EQ(reply.status, 200);
  QByteArray cookie = reply.header("set-cookie");
  // For "pc_session=abc; Path=/" start is 11 and the semicolon is at 14, so three characters,
  // "abc", are taken.
  qsizetype start = cookie.indexOf('=') + 1;
  return cookie.mid(start, cookie.indexOf(';') - start).toStdString();
}

RawSocket::RawSocket(quint16 port, const std::string& cookie)
    : RawSocket(port, "/ws", "Cookie: pc_session=" + QByteArray::fromStdString(cookie)) {}

RawSocket::RawSocket(quint16 port, const QByteArray& path, const QByteArray& header)
    : socket_(std::make_unique<QTcpSocket>()) {
  // When the connection fails, the constructor returns early and upgraded() stays false; no test
  // failure is recorded here. The key is a constant, and the accept value in the answer is not
  // compared with it.
  socket_->connectToHost(QHostAddress::LocalHost, port);
  if (!socket_->waitForConnected(3000)) return;
  socket_->write("GET " + path +
                 " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                 "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                 "Sec-WebSocket-Version: 13\r\n" +
                 header + "\r\n\r\n");
  spinUntil(
      [this] {
        buffer_ += socket_->readAll();
        return buffer_.contains("\r\n\r\n");
      },
      3000);
  upgraded_ = buffer_.startsWith("HTTP/1.1 101");
  // Frames can arrive in the same read as the handshake answer. With the blank line at offset 125,
  // 129 bytes go and the rest stays for waitCloseCode().
  buffer_.remove(0, buffer_.indexOf("\r\n\r\n") + 4);
}

// Defined here because the header only declares QTcpSocket, and unique_ptr needs the complete type
// to delete it.
RawSocket::~RawSocket() = default;

// The close frame is left in the buffer, so asking again gives the same code.
int RawSocket::waitCloseCode(int timeoutMs) {
  int code = -1;
  spinUntil(
      [&] {
        buffer_ += socket_->readAll();
        // Frames of the service are not masked: opcode, length, payload.
        while (buffer_.size() >= 2) {
          // The low four bits are the opcode: a first byte of 0x88 gives 8, a close frame.
          const int opcode = buffer_[0] & 0x0F;
          qsizetype length = buffer_[1] & 0x7F;
          qsizetype head = 2;
          // 126 means that the real length is in the next two bytes, high byte first: 0x01 0x2C is
          // 300. The payload then starts at 4 instead of 2.
          if (length == 126) {
            if (buffer_.size() < 4) return false;
            length = (static_cast<uchar>(buffer_[2]) << 8) | static_cast<uchar>(buffer_[3]);
            head = 4;
          }
          // A frame still on its way stays untouched in the buffer until a later poll has all of
          // it.
          if (buffer_.size() < head + length) return false;
          // The code is the first two payload bytes: 0x03 0xF4 is 1012. The casts matter where
          // char is signed, as 0xF4 would otherwise turn negative and spoil the sum. A close frame
          // without payload has no code and is skipped.
          if (opcode == 8 && length >= 2) {
            code = (static_cast<uchar>(buffer_[head]) << 8) | static_cast<uchar>(buffer_[head + 1]);
            return true;
          }
          buffer_.remove(0, head + length);
        }
        return false;
      },
      timeoutMs);
  return code;
}

SocketClient::SocketClient(const QUrl& url, const std::string& cookie)
    : SocketClient(url, cookie, {}) {}

SocketClient::SocketClient(const QUrl& url, const std::string& cookie,
                           const QByteArray& authorization)
    : socket_(std::make_unique<QWebSocket>()) {
  // Connected before open(), so no early frame is missed. Only text frames are queued.
  QObject::connect(socket_.get(), &QWebSocket::textMessageReceived, socket_.get(),
                   [this](const QString& text) {
                     try {
                       received_.push_back(decodeJson(text.toStdString()));
                     } catch (const json::FormatError&) {
                       ADD_FAILURE() << "the service sent a frame that is not JSON";
                     }
                   });
  QNetworkRequest request(url);
  if (!cookie.empty())
    request.setRawHeader("Cookie", "pc_session=" + QByteArray::fromStdString(cookie));
  if (!authorization.isEmpty()) request.setRawHeader("Authorization", authorization);
  QObject::connect(socket_.get(), &QWebSocket::disconnected, socket_.get(),
                   [this] { failed_ = true; });
  socket_->open(request);
  // A dropped connection ends the wait early. Nothing is reported to the test, which has to ask
  // isOpen().
  spinUntil([this] { return failed_ || socket_->state() == QAbstractSocket::ConnectedState; },
            5000);
}

SocketClient::~SocketClient() {
  if (socket_->state() == QAbstractSocket::ConnectedState) {
    socket_->close();
    spinUntil([this] { return socket_->state() == QAbstractSocket::UnconnectedState; }, 1000);
  }
}

bool SocketClient::isOpen() const {
  return socket_->state() == QAbstractSocket::ConnectedState;
}

void SocketClient::send(const Json& event) {
  sendText(QString::fromStdString(event.dump()));
}

void SocketClient::sendText(const QString& text) {
  socket_->sendTextMessage(text);
}

// Events of other types stay queued in their order, so a test may wait for different types in
// another order than they arrived. After a timeout the result is a null Json.
Json SocketClient::waitFor(std::string_view type, int timeoutMs) {
  Json found;
  auto take = [&] {
    for (auto it = received_.begin(); it != received_.end(); ++it) {
      if (json::field(*it, "type") == type) {
        found = std::move(*it);
        received_.erase(it);
        return true;
      }
    }
    return false;
  };
  if (!spinUntil(take, timeoutMs))
    ADD_FAILURE() << "no \"" << type << "\" within " << timeoutMs << " ms";
  return found;
}

Json SocketClient::waitFor(std::string_view type, const std::function<bool(const Json&)>& match,
                           int timeoutMs) {
  Json found;
  // Events that match refuses stay queued until one fits, so match can see the same event on many
  // polls and must not depend on being called once. A timeout drops nothing.
  auto take = [&] {
    for (std::size_t i = 0; i < received_.size(); ++i) {
      if (json::field(received_[i], "type") != type || !match(received_[i])) continue;
      found = std::move(received_[i]);
      std::deque<Json> kept;
      // With A1, B1, A2, A3 queued and A2 matching, B1 and A3 are kept: A1 is older and of the
      // same type, so it goes.
      for (std::size_t j = 0; j < received_.size(); ++j) {
        if (j > i || (j < i && json::field(received_[j], "type") != type))
          kept.push_back(std::move(received_[j]));
      }
      received_ = std::move(kept);
      return true;
    }
    return false;
  };
  if (!spinUntil(take, timeoutMs))
    ADD_FAILURE() << "no matching \"" << type << "\" within " << timeoutMs << " ms";
  return found;
}

// Returns as soon as one is there, while a false answer takes the whole of ms. Neither outcome
// fails the test by itself.
bool SocketClient::receives(std::string_view type, int ms) {
  bool got = false;
  spinUntil(
      [&] {
        for (auto it = received_.begin(); it != received_.end(); ++it) {
          if (json::field(*it, "type") == type) {
            received_.erase(it);
            return got = true;
          }
        }
        return false;
      },
      ms);
  return got;
}

std::vector<Json> SocketClient::drain(int ms) {
  // The condition never holds, so the loop runs for all of ms. With 0 it does not run, and only
  // events already queued are returned.
  spinUntil([] { return false; }, ms);
  std::vector<Json> out(std::make_move_iterator(received_.begin()),
                        std::make_move_iterator(received_.end()));
  received_.clear();
  return out;
}

// A socket that is already closed answers at once; -1 means it was still not closed at the end.
int SocketClient::waitClosed(int timeoutMs) {
  if (!spinUntil([this] { return socket_->state() == QAbstractSocket::UnconnectedState; },
                 timeoutMs))
    return -1;
  return socket_->closeCode();
}

}  // namespace mirelvoss::test
