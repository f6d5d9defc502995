/*
 * Carries one HTTPS call from request to JSON answer or ApiException. exchange builds the request,
 * adds the session cookie, waits for the head and then the body under a time-out each, stores any
 * cookie the answer sets, and only then judges status and JSON; the typed calls, postAsDevice and
 * signOut differ just in the Call they hand it. Decoding of long bodies leaves the calling thread,
 * and list items stay as views into the answer's bytes, so bytes and views travel together. A
 * refusal is queued for listeners before the exception is thrown, and reaches them later from the
 * event loop.
 */
#include "app/core/net/api.h"

#include <QBuffer>
#include <QMetaEnum>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>

#include "app/core/config/config.h"
#include "app/core/log/log.h"
#include "app/core/net/session_cookie.h"
#include "app/gen/json_text.h"
#include "base/async.h"
#include "base/shared_future.h"
#include "base/subscription.h"

namespace mirelvoss {

namespace {

// A Qt reply must not be deleted inside a slot of its own signals, and the coroutine that owns it
// may be running on from one, so deletion waits for the event loop.
struct DeleteLater {
  void operator()(QObject* object) const { object->deleteLater(); }
};
using ReplyPtr = std::unique_ptr<QNetworkReply, DeleteLater>;

// Keeps no cookies: the session cookie is the session store's alone.
class NoCookieJar final : public QNetworkCookieJar {
 public:
  QList<QNetworkCookie> cookiesForUrl(const QUrl&) const override { return {}; }
  bool setCookiesFromUrl(const QList<QNetworkCookie>&, const QUrl&) override { return false; }
};

std::string describe(const QString& error, int status) {
  return (QStringLiteral("ApiException(") + error + QStringLiteral(", ") + QString::number(status) +
          ')')
      .toStdString();
}

enum class BodyEnd { finished, timedOut, tooLong };

struct Body {
  // The starting value matters: when the head never arrives, readBody is not run and exchange
  // still finds timedOut here.
  BodyEnd end = BodyEnd::timedOut;
  QByteArray bytes;
};

// Reads the body as it arrives, within the time-out. A body announced or grown past maxBytes
// is given up at once, before it is held whole.
QCoro::Task<Body> readBody(QNetworkReply* reply, Clock& clock, std::int64_t timeoutMs,
                           qint64 maxBytes) {
  auto body = std::make_shared<Body>();
  // Checks the size before copying, so the bytes held never pass maxBytes. A body of exactly
  // maxBytes is accepted, one byte more is refused.
  auto take = [reply, body, maxBytes] {
    if (body->bytes.size() + reply->bytesAvailable() > maxBytes) return false;
    body->bytes += reply->readAll();
    return true;
  };
  const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
  // Without a Content-Length header only the growing size is checked. take() also collects what
  // arrived before the signals below are connected, since readyRead is not repeated for those
  // bytes.
  if ((announced.isValid() && announced.toLongLong() > maxBytes) || !take()) {
    body->end = BodyEnd::tooLong;
    co_return std::move(*body);
  }
  // A reply that has already finished does not emit finished again; without this test the wait
  // would last until the time-out.
  if (reply->isFinished()) {
    body->end = BodyEnd::finished;
    co_return std::move(*body);
  }
  Completer<BodyEnd> done;
  SharedFuture<BodyEnd> outcome = done.future();
  // One timer for the whole body. Arriving bytes do not restart it, so a steady but slow answer
  // also ends as timedOut.
  TimerHandle timer =
      clock.singleShot(timeoutMs, [done]() mutable { done.complete(BodyEnd::timedOut); });
  Subscription arrived =
      Subscription::connect(reply, &QNetworkReply::readyRead, [take, done]() mutable {
        if (!take()) done.complete(BodyEnd::tooLong);
      });
  // Takes once more before ending, for bytes not yet read when the reply finished; those too can
  // push the body over the limit.
  Subscription finished = Subscription::connect(
      reply, &QNetworkReply::finished,
      [take, done]() mutable { done.complete(take() ? BodyEnd::finished : BodyEnd::tooLong); });
  body->end = co_await outcome;
  co_return std::move(*body);
}

// Above this a body is decoded on a worker thread, so that the window keeps answering.
constexpr qsizetype kDecodeOnWorkerBytes = 256 * 1024;

// The items own nothing: they are valid only while the buffer they were decoded from lives
// unchanged.
struct Decoded {
  Json value;
  std::vector<std::string_view> items;
};

// The decoded text; none when it is not UTF-8 JSON. An empty text is JSON null. With a list,
// that list's items are left null and their texts, which point into the text, are in items.
std::optional<Decoded> decodeText(const QByteArray& text, const std::string& list) {
  if (text.isEmpty()) return Decoded{};
  const std::string_view whole(text.constData(), text.size());
  try {
    Decoded out;
    out.value = list.empty() ? decodeJson(whole) : decodeJson(whole, list, &out.items);
    return out;
  } catch (const json::FormatError&) {
    return std::nullopt;  // not JSON (or not UTF-8)
  }
}

// decodeText, on a worker thread for a long body. The worker's copy of the bytes shares the
// caller's, so the texts point into them as well.
QCoro::Task<std::optional<Decoded>> decodeBody(QByteArray bytes, std::string list) {
  // Up to and including 262,144 bytes the text is decoded right here, without a thread change.
  if (bytes.size() <= kDecodeOnWorkerBytes) co_return decodeText(bytes, list);
  Completer<std::optional<Decoded>> done;
  SharedFuture<std::optional<Decoded>> decoded = done.future();
  QThreadPool::globalInstance()->start([bytes = std::move(bytes), list, done]() mutable {
    // Held by pointer, so that the closure posted next can be copied without copying the whole
    // decoded tree.
    auto value = std::make_shared<std::optional<Decoded>>(decodeText(bytes, list));
    detail::postToLoop([done, value]() mutable { done.complete(std::move(*value)); });
  });
  co_return co_await decoded;
}

// Whether the reply ended without a complete answer: the connection, a proxy or the
// protocol failed (Qt's codes for HTTP error statuses are answers).
bool noAnswer(const QNetworkReply& reply) {
  // Connection and proxy errors lie between NoError (0) and ContentAccessDenied (201). A refused
  // connection (1) is therefore no answer, while a 404, which Qt reports as ContentNotFoundError
  // (203), is one as long as it carries a status.
  const auto error = reply.error();
  return (error > QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied) ||
         error == QNetworkReply::ProtocolFailure ||
         !reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
}

QString errorName(QNetworkReply::NetworkError error) {
  const char* key = QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(error);
  return key ? QString::fromLatin1(key) : QStringLiteral("UnknownNetworkError");
}

// Every Set-Cookie value of the answer, joined by commas.
QByteArray setCookieHeader(const QNetworkReply& reply) {
  QList<QByteArray> values;
  for (const auto& [name, value] : reply.rawHeaderPairs()) {
    if (name.compare("set-cookie", Qt::CaseInsensitive) != 0) continue;
    // Qt joins repeated Set-Cookie headers with line breaks.
    for (const QByteArray& line : value.split('\n')) values.append(line);
  }
  // An Expires date contains a comma of its own, so a comma in the result is not necessarily a
  // boundary between two cookies.
  return values.join(',');
}

// The bytes of a raw body as the connection reads them: the length given from where the
// source stands, no further. Each 64 KiB slice is reported once the connection has taken it
// (a re-sent body reports nothing twice).
class SliceDevice final : public QIODevice {
 public:
  // start_ is read from source_, which works because source_ is declared, and so initialised,
  // first. The source must already stand at the first byte to send.
  SliceDevice(std::shared_ptr<QIODevice> source, qint64 length, OnSent onSent)
      : source_(std::move(source)),
        start_(source_->pos()),
        length_(length),
        onSent_(std::move(onSent)) {
    open(QIODevice::ReadOnly);
  }

  bool isSequential() const override { return source_->isSequential(); }
  qint64 size() const override { return length_; }
  bool atEnd() const override { return offset_ >= length_; }
  // Positions count from start_, not from the start of the source: with start_ at 100, seek(0)
  // puts a seekable source back to 100. reported_ stays as it is, which keeps a re-sent body from
  // reporting again.
  bool seek(qint64 pos) override {
    if (pos < 0 || pos > length_) return false;
    if (!source_->isSequential() && !source_->seek(start_ + pos)) return false;
    offset_ = pos;
    return QIODevice::seek(pos);
  }
  // Stops reporting: the connection gave the body up.
  void silence() { onSent_ = {}; }

 protected:
  qint64 readData(char* data, qint64 maxSize) override {
    const qint64 wanted = std::min(maxSize, length_ - offset_);
    // -1 tells QIODevice that the body is over; 0 answers a request for no bytes while some are
    // still left.
    if (wanted <= 0) return offset_ >= length_ ? -1 : 0;
    const qint64 got = source_->read(data, wanted);
    if (got <= 0) return got;
    offset_ += got;
    // One read may cross several slice ends, hence the loop. A body of 150,000 bytes reports
    // 65,536, then 131,072, then 150,000; an empty body reports nothing.
    while (onSent_ && reported_ < length_ &&
           offset_ >= std::min(reported_ + Api::kSliceSize, length_)) {
      reported_ = std::min(reported_ + Api::kSliceSize, length_);
      onSent_(reported_);
    }
    return got;
  }
  qint64 writeData(const char*, qint64) override { return -1; }

 private:
  std::shared_ptr<QIODevice> source_;
  qint64 start_;
  qint64 length_;
  OnSent onSent_;
  qint64 offset_ = 0;
  qint64 reported_ = 0;
};

}  // namespace

// Looks at the reply's state first, because signals emitted earlier are not repeated. A reply that
// failed also gives true; exchange sorts that out with noAnswer.
QCoro::Task<bool> replyHead(QNetworkReply* reply, Clock& clock, std::int64_t timeoutMs) {
  if (reply->isFinished() || reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) {
    co_return true;
  }
  Completer<bool> done;
  SharedFuture<bool> outcome = done.future();
  TimerHandle timer = clock.singleShot(timeoutMs, [done]() mutable { done.complete(false); });
  Subscription finished = Subscription::connect(reply, &QNetworkReply::finished,
                                                [done]() mutable { done.complete(true); });
  Subscription head = Subscription::connect(reply, &QNetworkReply::metaDataChanged,
                                            [done]() mutable { done.complete(true); });
  co_return co_await outcome;
}

// what_ is built from error_, so it has to stay declared after it. For network() it reads
// "ApiException(network, 0)".
ApiException::ApiException(QString error, int status, std::optional<Json> body)
    : error_(std::move(error)),
      status_(status),
      body_(std::move(body)),
      what_(describe(error_, status)) {}

// The buffer keeps the data alive for as long as the body is shared, and opening it leaves it at
// position 0, where SliceDevice starts counting.
UploadBody UploadBody::bytes(QByteArray data) {
  auto buffer = std::make_shared<QBuffer>();
  buffer->setData(data);
  buffer->open(QIODevice::ReadOnly);
  return {std::move(buffer), data.size()};
}

// "/api/chats/42?x=1" loses its query, splits into api, chats and 42, and is logged as
// "/api/chats/…"; "/api/me" stays whole. A trailing slash counts as a further, empty segment, so
// "/api/me/" becomes "/api/me/…".
QString areaOf(const QString& path) {
  QString bare = path.section(u'?', 0, 0).section(u'#', 0, 0);
  QStringList segments = bare.split(u'/');
  if (!segments.isEmpty() && segments.front().isEmpty()) segments.removeFirst();
  if (segments.size() > 2) {
    return u'/' + segments[0] + u'/' + segments[1] + QStringLiteral("/…");
  }
  return u'/' + segments.join(u'/');
}

// The calls use shared_from_this, which throws unless a shared_ptr owns the object. The
// constructor is private to ensure that, which also rules out make_shared here.
std::shared_ptr<Api> Api::create(QUrl base, std::shared_ptr<SessionStore> store,
                                 std::shared_ptr<QNetworkAccessManager> client, Clock& clock) {
  return std::shared_ptr<Api>(new Api(std::move(base), std::move(store), std::move(client), clock));
}

Api::Api(QUrl base, std::shared_ptr<SessionStore> store,
         std::shared_ptr<QNetworkAccessManager> client, Clock& clock)
    : base_(std::move(base)), store_(std::move(store)), client_(std::move(client)), clock_(clock) {}

void Api::publish(const ApiException& refusal) {
  // Listeners hear of it after the call that met it has failed.
  QTimer::singleShot(0, this, [this, refusal] {
    // Tested when the timer fires, so close() also stops a refusal that was already queued. With
    // this as the timer's context, nothing runs once the Api is destroyed.
    if (!closed_) emit refused(refusal);
  });
}

// The reader's message goes to the log only; the caller sees "bad_response" with the 2xx status.
void Api::unexpectedAnswer(const Call& call, int status, const char* message) {
  appLog(logarea::kApi, QString::fromLatin1(call.method) + ' ' + areaOf(call.path) + ' ' +
                            QString::number(status) + QStringLiteral(": unexpected answer (") +
                            QString::fromUtf8(message) + ')');
  throw ApiException(QStringLiteral("bad_response"), status);
}

// An absent or unrecognised cookie leaves the store alone, KeepSession is saved, and the other
// parsed result clears the store. A failed save fails the whole call, even when the service
// answered 2xx.
QCoro::Task<void> Api::takeSession(const QByteArray& header, const Call& call, int status) {
  if (header.isEmpty()) co_return;
  auto cookie = parseSessionCookie(QString::fromLatin1(header), clock_.now());
  if (!cookie) co_return;
  if (auto* keep = std::get_if<KeepSession>(&*cookie)) {
    bool stored = true;
    try {
      co_await store_->saveCookie(keep->value, keep->expires);
    } catch (const SessionStorageException&) {
      stored = false;
    }
    if (!stored) {
      appLog(logarea::kApi, QString::fromLatin1(call.method) + ' ' + areaOf(call.path) + ' ' +
                                QString::number(status) +
                                QStringLiteral(": the session could not be stored"));
      throw ApiException(QStringLiteral("session_storage"), status);
    }
  } else {
    co_await store_->clear();
  }
}

QCoro::Task<Api::Answer> Api::exchange(Call call) {
  // Keeps the Api alive across the waits, also for signOut, whose request nobody awaits.
  auto self = shared_from_this();
  const QString method = QString::fromLatin1(call.method);
  const QString area = areaOf(call.path);
  const std::int64_t timeoutMs = call.timeoutMs.value_or(kTimeoutMs);

  QNetworkRequest request(base_.resolved(QUrl(call.path)));
  // Keeps Qt from adding or saving cookies by itself; the cookie header set below is the only one
  // sent. With redirects manual, a 302 ends as "http_302" and the session cookie is not carried to
  // another address.
  request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
  request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       QNetworkRequest::ManualRedirectPolicy);
  request.setRawHeader("accept", "application/json");
  for (const auto& [name, value] : call.headers) request.setRawHeader(name, value);

  // A cookie given with the call wins over the store. signOut depends on this, having emptied the
  // store before it calls.
  std::optional<QString> cookie = call.cookie;
  if (!cookie && call.withSession) {
    bool readable = true;
    try {
      cookie = co_await store_->cookie();
    } catch (...) {
      readable = false;
    }
    if (!readable) {
      // The secret store is locked: no call can be made for this session just now.
      appLog(logarea::kApi,
             method + ' ' + area + QStringLiteral(": the session could not be read"));
      throw ApiException(QStringLiteral("session_storage"), 0);
    }
  }
  if (cookie) request.setRawHeader("cookie", "pc_session=" + cookie->toUtf8());

  ReplyPtr reply;
  QPointer<SliceDevice> slices;
  if (!call.bytes) {
    QByteArray body;
    // A POST without a body still declares JSON and sends zero bytes; GET and HEAD ignore
    // call.body.
    if (call.method != "GET" && call.method != "HEAD") {
      request.setRawHeader("content-type", "application/json");
      if (call.body) body = QByteArray::fromStdString(call.body->dump());
    }
    reply.reset(client_->sendCustomRequest(request, call.method, body));
  } else {
    request.setRawHeader("content-type", "application/octet-stream");
    request.setHeader(QNetworkRequest::ContentLengthHeader, call.bytes->length);
    // The device lives as long as the reply, which reads it until it is deleted.
    auto* device = new SliceDevice(call.bytes->device, call.bytes->length, call.onSent);
    reply.reset(client_->sendCustomRequest(request, call.method, device));
    device->setParent(reply.get());
    slices = device;
  }

  QString failure;
  Body body;
  // The first wait starts as soon as the request is handed over, so for an upload it also covers
  // sending the bytes. With the default of 30 s per wait, a call can take about 60 s.
  if (co_await replyHead(reply.get(), clock_, timeoutMs)) {
    body = co_await readBody(reply.get(), clock_, timeoutMs, kMaxAnswerBytes);
  }
  const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  if (body.end == BodyEnd::timedOut) {
    failure = QStringLiteral("TimeoutError");
    // Silenced before the abort, so that no progress is reported for a call that has given up.
    if (slices) slices->silence();
    reply->abort();
  } else if (body.end == BodyEnd::tooLong) {
    // The rest is never read: what it says counts as not JSON.
    appLog(logarea::kApi, method + ' ' + area + ' ' + QString::number(status) +
                              QStringLiteral(": answer too long, not read"));
    if (slices) slices->silence();
    reply->abort();
  } else if (noAnswer(*reply)) {
    failure = errorName(reply->error());
  }
  if (!failure.isEmpty()) {
    appLog(logarea::kApi, method + ' ' + area + QStringLiteral(": no answer (") + failure + ')');
    throw ApiException::network();
  }

  // Comes before the status is judged, so an error answer can set or delete the session too. A 401
  // that deletes the cookie has cleared the store before refused() is emitted.
  if (call.takeSession) co_await takeSession(setCookieHeader(*reply), call, status);

  const bool answered = status >= 200 && status <= 299;
  std::optional<Decoded> read;
  if (body.end == BodyEnd::finished) {
    // Named: g++ 12 destroys a temporary inside a co_await expression twice.
    const std::string list = answered ? call.list : std::string();
    // The bytes are passed as a sharing copy, not moved: a worker drops its copy when done, and
    // the items then live on through body.bytes. An answer that was too long skips decoding and
    // leaves read empty.
    read = co_await decodeBody(body.bytes, list);
  }
  std::optional<Json> decoded;
  if (read) decoded = std::move(read->value);

  if (!answered) {
    std::optional<Json> object;
    // The fallback for a body without a string "error": an HTML page with status 502 gives
    // "http_502", while a 403 with {"error":"consent_required"} gives that code and is published
    // below.
    QString error = QStringLiteral("http_") + QString::number(status);
    if (decoded && decoded->is_object()) {
      object = *decoded;
      auto code = decoded->find("error");
      if (code != decoded->end() && code->is_string()) {
        error = QString::fromStdString(code->get<std::string>());
      }
    }
    ApiException exception(error, status, std::move(object));
    appLog(logarea::kApi, method + ' ' + area + ' ' + QString::number(status) + ' ' + error);
    if (call.reportRefusal &&
        (status == 401 || (status == 403 && error == QLatin1String("consent_required")))) {
      publish(exception);
    }
    throw exception;
  }
  // An empty 2xx body passes here, as it was decoded to JSON null. Text that is not JSON and
  // answers over the limit fail.
  if (!decoded) {
    appLog(logarea::kApi,
           method + ' ' + area + ' ' + QString::number(status) + QStringLiteral(": not JSON"));
    throw ApiException(QStringLiteral("bad_response"), status);
  }
  // Moving the byte array keeps its buffer in place, so the items still point into the text
  // returned beside them.
  co_return Answer{status, std::move(*decoded), std::move(body.bytes), std::move(read->items)};
}

// The session stays out of this call: no cookie is sent or taken, and a 401 here says nothing
// about the session, so it is not published.
QCoro::Task<NativeNoticeResponse> Api::postAsDevice(NativeNotice notice, QString deviceKey) {
  Call call;
  call.method = "POST";
  call.path = QStringLiteral("/api/native/notice");
  call.body = notice.toJson();
  call.reportRefusal = false;
  call.takeSession = false;
  call.withSession = false;
  call.timeoutMs = kDeviceTimeoutMs;
  call.headers = {{"authorization", "Device " + deviceKey.toUtf8()}};
  return parsed<NativeNoticeResponse>(
      std::move(call), answerReader<NativeNoticeResponse>(readRecord<NativeNoticeResponse>));
}

QCoro::Task<void> Api::signOut() {
  auto self = shared_from_this();
  // The store is emptied first and the old cookie travels in the call. With no cookie stored there
  // is nothing to tell the service.
  std::optional<QString> cookie = co_await store_->clearAndTake();
  if (!cookie) co_return;
  Call call;
  call.method = "POST";
  call.path = QStringLiteral("/api/auth/logout");
  call.reportRefusal = false;
  call.cookie = cookie;
  // A late answer to this background call must not change a session begun in the meantime.
  call.takeSession = false;
  call.timeoutMs = kSignOutTimeoutMs;
  // The local session is gone whether or not the service hears of it.
  detached(exchange(std::move(call)), [](const QString&) {});
}

const Provider<std::shared_ptr<QNetworkAccessManager>> httpClientProvider("httpClient", [](Ref) {
  auto client = std::make_shared<QNetworkAccessManager>();
  client->setCookieJar(new NoCookieJar);
  client->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
  return client;
});

const Provider<std::shared_ptr<Api>> apiProvider("api", [](Ref ref) {
  auto api = Api::create(ref.watch(appConfigProvider).api, ref.watch(sessionStoreProvider),
                         ref.watch(httpClientProvider));
  // Calls still running may hold the Api beyond its provider; once closed it no longer publishes
  // their refusals.
  ref.onDispose([api] { api->close(); });
  return api;
});

}  // namespace mirelvoss

#include "moc_api.cpp"
