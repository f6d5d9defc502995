#pragma once
// The reading of HTTP/1.1 request heads for our small servers (the local service, the
// application's loopback video proxy): one strict reader, so that every server refuses the same
// malformed, smuggled or oversized heads the same way before reading any body.
//
//   QByteArray peeked = socket->peek(maxHeadBytes);            // what has arrived, unread
//   std::optional<RequestHead> head = readRequestHead(peeked, maxHeadBytes);
//   if (!head) return;                                         // the head is not complete yet
//   if (head->refusal) answer(head->refusal);                  // 400, 411, 431, 505
//   socket->skip(head->headBytes);                             // then the body, bodyBytes of it
//
// Refused: a head without its end within maxHeadBytes (431), a request line that is not
// "<token> /<target> HTTP/1.x" (400, 505), folded lines or names that are not tokens (400), a
// target that does not parse (400), "Transfer-Encoding" (411), and a Content-Length that is
// not digits or is given twice differently (400).

#include <cstdint>
#include <optional>
#include <string_view>

#include <QByteArray>
#include <QByteArrayView>
#include <QHostAddress>
#include <QList>
#include <QPair>
#include <QStringList>
#include <QUrlQuery>

namespace mirelvoss {

struct HttpRequest {
  QByteArray method;     // as sent, e.g. "GET"
  QByteArray target;     // the request target as sent
  QStringList segments;  // the path's segments, each percent-decoded ("/api/me" → api, me)
  QUrlQuery query;
  bool hasQuery = false;                         // the target had a "?", even an empty query
  QList<QPair<QByteArray, QByteArray>> headers;  // names in lower case, in the order sent
  QByteArray body;
  QHostAddress peerAddress;
  quint16 peerPort = 0;

  // The first header of that (lower-case) name, or empty.
  QByteArray header(QByteArrayView name) const;
  // A WebSocket upgrade: "Upgrade: websocket" with "upgrade" among the Connection tokens.
  bool isWebSocketUpgrade() const;
  // The value of the cookie of that name in the Cookie header(s), or nothing.
  std::optional<QByteArray> cookie(QByteArrayView name) const;
};

struct RequestHead {
  HttpRequest request;
  qint64 headBytes = 0;  // the head with its closing blank line
  qint64 bodyBytes = 0;  // the declared length of the body
  bool keepAlive = true;
  int refusal = 0;  // a status that refuses the request before its body is read
  std::string_view refusalCode;
};

// The head at the start of peeked; none while its end has not arrived (and peeked is shorter
// than maxHeadBytes).
std::optional<RequestHead> readRequestHead(QByteArrayView peeked, qint64 maxHeadBytes);

// "OK", "Not Found", ...; "Status" for a code without a phrase here.
QByteArray reasonPhrase(int status);

}  // namespace mirelvoss
