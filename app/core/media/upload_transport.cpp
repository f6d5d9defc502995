/*
 * Runs an upload's HTTP calls and turns replies and API exceptions alike into answers. Both
 * transport methods pass their arguments with the shared Api to a free coroutine, which awaits the
 * call; an ApiException it catches goes through one common mapping. The path builder stands apart
 * and holds no state.
 */
#include "app/core/media/upload_transport.h"

#include <QUrl>

namespace mirelvoss {

namespace {

// A 404 keeps its body, so the caller can still read an error code from it; status 0 drops the
// body.
UploadAnswer refusal(const ApiException& e) {
  if (e.status() == 0) return UploadAnswer{std::nullopt, 0};
  return UploadAnswer{e.body(), e.status()};
}

// The Api is taken by value so that the call outlives a transport dropped meanwhile.
QCoro::Task<UploadAnswer> jsonCall(std::shared_ptr<Api> api, QString method, QString path,
                                   std::optional<Json> body) {
  std::optional<ApiException> failure;
  try {
    Json answer;
    if (method == QLatin1String("GET")) {
      // A body passed along with GET is ignored.
      answer = co_await api->get<Json>(std::move(path), readAny);
    } else {
      answer =
          co_await api->send<Json>(std::move(method), std::move(path), std::move(body), readAny);
    }
    co_return UploadAnswer{std::move(answer), 200};
  } catch (const ApiException& e) {
    failure = e;
  }
  co_return refusal(*failure);
}

QCoro::Task<UploadAnswer> partCall(std::shared_ptr<Api> api, QString path, UploadBody bytes,
                                   OnSent onSent) {
  std::optional<ApiException> failure;
  try {
    Json answer =
        co_await api->putBytes<Json>(std::move(path), std::move(bytes), readAny, std::move(onSent));
    co_return UploadAnswer{std::move(answer), 200};
  } catch (const ApiException& e) {
    failure = e;
  }
  co_return refusal(*failure);
}

}  // namespace

QCoro::Task<UploadAnswer> ApiUploadTransport::json(QString method, QString path,
                                                   std::optional<Json> body) {
  // Not a coroutine itself, so no suspended frame depends on this object.
  return jsonCall(api_, std::move(method), std::move(path), std::move(body));
}

QCoro::Task<UploadAnswer> ApiUploadTransport::part(QString path, UploadBody bytes, OnSent onSent) {
  return partCall(api_, std::move(path), std::move(bytes), std::move(onSent));
}

QString uploadPath(const std::string& mediaId, const QString& rest) {
  // An id "a/b" becomes "a%2Fb" and stays one path segment; rest is appended unencoded.
  return QStringLiteral("/api/media/uploads/") +
         QString::fromLatin1(QUrl::toPercentEncoding(QString::fromStdString(mediaId))) + rest;
}

}  // namespace mirelvoss
