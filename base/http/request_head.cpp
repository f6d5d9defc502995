/*
 * Turns the bytes received so far into a parsed request or a refusal status. readRequestHead looks
 * for the blank line that ends the head and passes what comes before it to parseHead, which stops
 * at the first rule that fails. A refused head holds only what was parsed up to that point, so
 * refusal has to be looked at first. Header names are lower-cased while parsing, and the lookups
 * in HttpRequest compare exactly and rely on that.
 */
#include "base/http/request_head.h"

#include <algorithm>
#include <map>

#include <QUrl>

namespace mirelvoss {

namespace {

bool isHeadToken(QByteArrayView text) {
  if (text.isEmpty()) return false;
  for (char c : text) {
    // Bytes above 127 are refused whether char is signed or not: as negative values they fall
    // under the first test, otherwise under the second.
    if (c <= ' ' || c >= 127 || QByteArrayView("()<>@,;:\\\"/[]?={}").contains(c)) return false;
  }
  return true;
}

RequestHead parseHead(QByteArrayView text, qint64 headBytes) {
  RequestHead head;
  head.headBytes = headBytes;
  auto refuse = [&head](int status, std::string_view code) {
    head.refusal = status;
    head.refusalCode = code;
    return head;
  };
  QList<QByteArrayView> lines;
  for (qsizetype start = 0; start < text.size();) {
    qsizetype end = text.indexOf(QByteArrayView("\r\n"), start);
    if (end < 0) end = text.size();
    lines.append(text.sliced(start, end - start));
    // The last line has no CRLF of its own; end is then the text's size, and stepping past it ends
    // the loop.
    start = end + 2;
  }
  if (lines.isEmpty()) return refuse(400, "bad_request");

  // Splitting keeps empty parts, so a doubled space gives four parts and is refused.
  const QList<QByteArray> requestLine = lines.first().toByteArray().split(' ');
  if (requestLine.size() != 3 || !isHeadToken(requestLine[0]) || !requestLine[1].startsWith('/'))
    return refuse(400, "bad_request");
  const QByteArray& version = requestLine[2];
  if (version != "HTTP/1.1" && version != "HTTP/1.0") return refuse(505, "bad_version");
  HttpRequest& request = head.request;
  request.method = requestLine[0];
  request.target = requestLine[1];
  head.keepAlive = version == "HTTP/1.1";

  for (qsizetype i = 1; i < lines.size(); ++i) {
    QByteArrayView line = lines[i];
    qsizetype colon = line.indexOf(':');
    // No folded lines and no blanks in names: both are ways to smuggle a header past a check.
    if (colon <= 0 || !isHeadToken(line.first(colon))) return refuse(400, "bad_request");
    request.headers.append({line.first(colon).toByteArray().toLower(),
                            line.sliced(colon + 1).toByteArray().trimmed()});
  }

  const QUrl url = QUrl::fromEncoded(request.target, QUrl::StrictMode);
  if (!url.isValid()) return refuse(400, "bad_request");
  const QByteArray encodedPath = url.path(QUrl::FullyEncoded).toLatin1();
  // Split while still encoded, so an escaped slash stays inside its segment: "/a%2Fb//c" gives
  // "a/b" and "c", the empty segment being dropped.
  for (const QByteArray& segment : encodedPath.split('/')) {
    if (!segment.isEmpty()) request.segments.append(QUrl::fromPercentEncoding(segment));
  }
  request.query = QUrlQuery(url);
  request.hasQuery = url.hasQuery();

  if (!request.header("transfer-encoding").isEmpty()) return refuse(411, "length_required");
  std::optional<qint64> length;
  for (const auto& [name, value] : request.headers) {
    if (name != "content-length") continue;
    bool ok = false;
    qint64 n = value.toLongLong(&ok);
    // toLongLong also accepts a sign, so "+5" would pass without this check. A number too large
    // for qint64 clears ok instead.
    bool digits = !value.isEmpty() && std::all_of(value.begin(), value.end(),
                                                  [](char c) { return c >= '0' && c <= '9'; });
    // Repeated lengths are accepted when their numbers agree, such as "5" and "05"; "5" and "6"
    // are refused.
    if (!ok || !digits || (length && *length != n)) return refuse(400, "bad_request");
    length = n;
  }
  head.bodyBytes = length.value_or(0);
  const QByteArray connection = request.header("connection").toLower();
  if (connection.contains("close")) head.keepAlive = false;
  if (connection.contains("keep-alive")) head.keepAlive = true;
  return head;
}

}  // namespace

std::optional<RequestHead> readRequestHead(QByteArrayView peeked, qint64 maxHeadBytes) {
  // The closing blank line must lie wholly within the limit. With a limit of 8192, 8000 bytes
  // without it mean waiting for more, and 8192 mean a 431.
  const QByteArrayView window = peeked.first(std::min<qint64>(peeked.size(), maxHeadBytes));
  const qsizetype end = window.indexOf(QByteArrayView("\r\n\r\n"));
  if (end < 0) {
    if (window.size() < maxHeadBytes) return std::nullopt;
    RequestHead refused;
    refused.refusal = 431;
    refused.refusalCode = "too_large";
    refused.keepAlive = false;
    return refused;
  }
  // The four bytes of the blank line are counted but not parsed: for "GET / HTTP/1.1" and its
  // blank line, end is 14 and headBytes 18.
  return parseHead(window.first(end), end + 4);
}

QByteArray reasonPhrase(int status) {
  static const std::map<int, const char*> phrases = {
      {200, "OK"},
      {206, "Partial Content"},
      {304, "Not Modified"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {409, "Conflict"},
      {411, "Length Required"},
      {413, "Payload Too Large"},
      {416, "Range Not Satisfiable"},
      {426, "Upgrade Required"},
      {425, "Too Early"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {500, "Internal Server Error"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {505, "HTTP Version Not Supported"},
  };
  auto found = phrases.find(status);
  return found != phrases.end() ? found->second : "Status";
}

QByteArray HttpRequest::header(QByteArrayView name) const {
  for (const auto& [key, value] : headers) {
    if (key == name) return value;
  }
  return {};
}

bool HttpRequest::isWebSocketUpgrade() const {
  if (header("upgrade").toLower() != "websocket") return false;
  // Connection is a list, so "keep-alive, Upgrade" has to match by token and not as a whole.
  for (const QByteArray& token : header("connection").split(',')) {
    if (token.trimmed().toLower() == "upgrade") return true;
  }
  return false;
}

std::optional<QByteArray> HttpRequest::cookie(QByteArrayView name) const {
  for (const auto& [key, value] : headers) {
    if (key != "cookie") continue;
    for (const QByteArray& pair : value.split(';')) {
      QByteArray trimmed = pair.trimmed();
      qsizetype eq = trimmed.indexOf('=');
      // Only the first "=" separates name from value, so "a=b=c" gives "b=c" for a. A pair without
      // a name is skipped, and the first match wins.
      if (eq > 0 && QByteArrayView(trimmed).first(eq) == name) return trimmed.mid(eq + 1);
    }
  }
  return std::nullopt;
}

}  // namespace mirelvoss
