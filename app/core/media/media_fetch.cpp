/*
 * Fetches media from the app's own /m/ addresses with the session cookie, into memory or into a
 * file. Both ways check the address, read the cookie, wait for the head, test status and announced
 * length, then pump the body through a callback that enforces the size limit. A failed fetch
 * throws MediaUnavailable with the HTTP status, 413 for too large or 0 when there is no status to
 * give; a foreign address throws std::invalid_argument instead. A 404 can go back to the address
 * registry through onFailed_, which leads to a renewal. The object must be held by a shared_ptr,
 * because the coroutines call shared_from_this().
 */
#include "app/core/media/media_fetch.h"

#include <stdexcept>

#include <QDir>
#include <QFileInfo>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSaveFile>

#include "app/core/config/config.h"
#include "app/core/log/log.h"
#include "app/core/media/media_image.h"
#include "app/core/media/media_reply.h"
#include "app/core/net/api.h"
#include "app/core/session/store/session_store.h"
#include "base/async.h"

namespace mirelvoss {

namespace {

// The lines written through here name a status, a step or an error and leave out the address and
// the cookie.
void mediaLog(const QString& text) {
  appLog(logarea::kMedia, text);
}

// An empty segment fails, and so does one with a dot, which rules out "." and "..".
bool isAddressSegment(const QString& segment) {
  static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_-]+$"));
  return pattern.match(segment).hasMatch();
}

// Default ports count: "http://h/" and "http://h:80/" are the same place.
int portOf(const QUrl& url) {
  return url.port(url.scheme() == QLatin1String("https") ? 443 : 80);
}

QNetworkRequest mediaRequest(const QUrl& uri, const Headers& headers) {
  QNetworkRequest request(uri);
  // The manager's cookie jar neither adds to the request nor stores from the reply, so the cookie
  // sent is the one from headers(). Redirects are not followed: a 302 comes back as a status other
  // than 200 and fails the fetch, and the session cookie does not travel on to another place.
  request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
  request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       QNetworkRequest::ManualRedirectPolicy);
  for (const auto& [name, value] : headers) request.setRawHeader(name, value);
  return request;
}

}  // namespace

MediaUnavailable::MediaUnavailable(int status)
    : status_(status), what_("MediaUnavailable(" + std::to_string(status) + ")") {}

QUrl ownMediaUri(const QUrl& base, const QString& address) {
  // Strict mode refuses malformed text that the tolerant mode would repair.
  const QUrl relative(address, QUrl::StrictMode);
  if (!relative.isValid()) throw std::invalid_argument("not an address");
  const QUrl uri = base.resolved(relative);
  // "/m/abc/def" splits into "", "m", "abc" and "def", the four segments required below; "/m/abc"
  // gives three and is refused. Decoding comes before the split, so an encoded slash counts as a
  // separator too.
  const QStringList segments = uri.path(QUrl::FullyDecoded).split(u'/');
  // The resolved address is compared, so a full address of the same place passes as well, while
  // "//other/m/a/b" resolves to another host and fails. A query is not part of the test.
  const bool own = uri.isValid() && uri.scheme() == base.scheme() &&
                   uri.host().compare(base.host(), Qt::CaseInsensitive) == 0 &&
                   portOf(uri) == portOf(base) && uri.userInfo().isEmpty() && !uri.hasFragment() &&
                   segments.size() == 4 && segments[0].isEmpty() &&
                   segments[1] == QLatin1String("m") && isAddressSegment(segments[2]) &&
                   isAddressSegment(segments[3]);
  if (!own) throw std::invalid_argument("not one of the app's own /m/ addresses");
  return uri;
}

std::shared_ptr<MediaFetch> MediaFetch::create(QUrl base,
                                               std::shared_ptr<QNetworkAccessManager> client,
                                               CookieReader cookie, OnFailed onFailed, Clock& clock,
                                               MediaFetchLimits limits) {
  return std::shared_ptr<MediaFetch>(new MediaFetch(
      std::move(base), std::move(client), std::move(cookie), std::move(onFailed), clock, limits));
}

MediaFetch::MediaFetch(QUrl base, std::shared_ptr<QNetworkAccessManager> client,
                       CookieReader cookie, OnFailed onFailed, Clock& clock,
                       MediaFetchLimits limits)
    : base_(std::move(base)),
      client_(std::move(client)),
      cookie_(std::move(cookie)),
      onFailed_(std::move(onFailed)),
      clock_(clock),
      limits_(limits) {}

QString MediaFetch::toString() const {
  return QStringLiteral("MediaFetch(") + base_.toString() + ')';
}

QUrl MediaFetch::uriOf(const QString& address) const {
  return ownMediaUri(base_, address);
}

QCoro::Task<Headers> MediaFetch::headers() const {
  std::optional<QString> cookie;
  try {
    cookie = co_await cookie_();
  } catch (...) {
    cookie.reset();  // a locked secret store: no cookie to send
  }
  // Whether reading failed or there was nothing to read, the fetch stops before a request goes
  // out.
  if (!cookie) throw MediaUnavailable(0);
  // Built outside co_return: g++ 12 destroys an initializer list's temporaries there twice.
  Headers headers;
  headers.emplace_back(QByteArrayLiteral("cookie"), "pc_session=" + cookie->toUtf8());
  co_return headers;
}

void MediaFetch::report(const MediaTarget& target) {
  // Each pair of id and address is reported once; a renewed address is a new pair and can be
  // reported again.
  if (!reported_.insert(target.id + ' ' + target.url).second) return;
  if (onFailed_) onFailed_(target);
}

QCoro::Task<QByteArray> MediaFetch::bytes(MediaTarget target, std::optional<qint64> maxBytes) {
  // A limit given by the caller replaces the default, even when it is larger.
  return intoMemory(std::move(target), maxBytes.value_or(limits_.bytesMax), true);
}

QCoro::Task<QByteArray> MediaFetch::secretBytes(QString address) {
  // The target has no id, so there is nothing the registry could renew, and a 404 is not reported.
  return intoMemory(MediaTarget{{}, address.toStdString(), false}, limits_.secretMax, false);
}

QCoro::Task<QByteArray> MediaFetch::intoMemory(MediaTarget target, qint64 maxBytes, bool report) {
  // Keeps this object alive across the suspensions below, after which its clock and limits are
  // still used.
  auto self = shared_from_this();
  // Throws for a foreign address before the cookie is read, so the cookie cannot be sent there.
  const QUrl uri = uriOf(QString::fromStdString(target.url));
  const Headers cookie = co_await headers();
  const std::int64_t start = clock_.nowMs();

  ReplyHandle reply(client_->get(mediaRequest(uri, cookie)));
  const bool head = co_await replyHead(reply.get(), clock_, limits_.bytesTimeoutMs);
  if (!head || replyUnanswered(*reply)) {
    mediaLog(QStringLiteral("fetch: no answer (") +
             (head ? replyErrorName(reply->error()) : QStringLiteral("TimeoutError")) + ')');
    throw MediaUnavailable(0);
  }
  const int status = replyStatus(*reply);
  if (status != 200) {
    mediaLog(QStringLiteral("fetch: ") + QString::number(status));
    // 404 is the one status taken to mean that the address itself has failed; the others throw
    // without asking for a renewal.
    if (status == 404 && report) this->report(target);
    throw MediaUnavailable(status);
  }
  // Saves reading a body that announces itself as too large. The callback below still counts what
  // arrives, since the announced length may be missing or wrong.
  if (replyLength(*reply) > maxBytes) {
    mediaLog(QStringLiteral("fetch: too large"));
    throw MediaUnavailable(413);
  }

  auto buffer = std::make_shared<QByteArray>();
  // Head and body share one time limit: of 30,000 ms, a head that took 4,000 leaves 26,000 for the
  // body. Reading the cookie is not counted.
  const std::int64_t left = limits_.bytesTimeoutMs - (clock_.nowMs() - start);
  // Named: g++ 12 destroys a lambda made inside co_await twice.
  auto collect = [buffer, maxBytes](QByteArray piece) {
    // Tested before appending, so the buffer does not grow past the limit: with 90 of 100 bytes
    // held, a piece of 10 fits and one of 20 is refused. Returning false ends the pump as
    // BodyEnd::stopped.
    if (buffer->size() + piece.size() > maxBytes) return false;
    buffer->append(piece);
    return true;
  };
  QCoro::Task<BodyEnd> reading = pumpBody(reply.get(), clock_, left, false, collect);
  const BodyEnd end = co_await std::move(reading);
  switch (end) {
    case BodyEnd::finished:
      co_return std::move(*buffer);
    case BodyEnd::stopped:
      mediaLog(QStringLiteral("fetch: too large"));
      throw MediaUnavailable(413);
    case BodyEnd::timedOut:
      mediaLog(QStringLiteral("fetch: too slow"));
      throw MediaUnavailable(0);
    case BodyEnd::failed:
      break;
  }
  mediaLog(QStringLiteral("fetch: failed (") + replyErrorName(reply->error()) + ')');
  throw MediaUnavailable(0);
}

QCoro::Task<void> MediaFetch::download(MediaTarget target, QString file) {
  auto self = shared_from_this();
  const QUrl uri = uriOf(QString::fromStdString(target.url));
  const Headers cookie = co_await headers();

  ReplyHandle reply(client_->get(mediaRequest(uri, cookie)));
  // The body waits in the connection while the disk is slower, never whole in memory.
  reply->setReadBufferSize(1024 * 1024);
  // The head has a time limit of its own here, and the body gets the idle limit further down, so a
  // long download is not held to one total time.
  const bool head = co_await replyHead(reply.get(), clock_, limits_.downloadHeadMs);
  if (!head || replyUnanswered(*reply)) {
    mediaLog(QStringLiteral("download: no answer (") +
             (head ? replyErrorName(reply->error()) : QStringLiteral("TimeoutError")) + ')');
    throw MediaUnavailable(0);
  }
  const int status = replyStatus(*reply);
  if (status != 200) {
    mediaLog(QStringLiteral("download: ") + QString::number(status));
    if (status == 404) report(target);
    throw MediaUnavailable(status);
  }
  if (replyLength(*reply) > limits_.downloadMax) {
    mediaLog(QStringLiteral("download: too large"));
    throw MediaUnavailable(413);
  }

  // Written beside the file under a name of its own and renamed over it only when whole, so
  // neither the file nor anything else of the user's is touched by a failed download.
  QDir().mkpath(QFileInfo(file).absolutePath());
  auto out = std::make_shared<QSaveFile>(file);
  // With the fallback on, QSaveFile could write straight into the target when it cannot create its
  // temporary file, and a broken download would then damage the old content. With it off, open()
  // fails instead.
  out->setDirectWriteFallback(false);
  // A folder that mkpath could not create shows up here as a failed open.
  if (!out->open(QIODevice::WriteOnly)) {
    mediaLog(QStringLiteral("download: failed (open)"));
    throw MediaUnavailable(0);
  }
  // Shared, so both values can be read after the pump whichever copy of the callback it ran.
  auto total = std::make_shared<qint64>(0);
  auto writeFailed = std::make_shared<bool>(false);
  const qint64 max = limits_.downloadMax;
  auto store = [out, total, writeFailed, max](QByteArray piece) {
    *total += piece.size();
    // Returns false just as a failed write does, so both end as BodyEnd::stopped; writeFailed
    // tells them apart afterwards.
    if (*total > max) return false;
    if (out->write(piece) != piece.size()) {
      *writeFailed = true;
      return false;
    }
    return true;
  };
  QCoro::Task<BodyEnd> writing = pumpBody(reply.get(), clock_, limits_.downloadIdleMs, true, store);
  const BodyEnd end = co_await std::move(writing);
  // commit() comes last in the chain and is reached with a whole body, so the rename cannot happen
  // after a partial one. The too-large case writes its own log line and leaves failure empty,
  // which keeps it from being logged twice.
  QString failure;
  int failStatus = 0;
  if (end == BodyEnd::stopped && !*writeFailed) {
    mediaLog(QStringLiteral("download: too large"));
    failStatus = 413;
  } else if (end == BodyEnd::stopped) {
    failure = QStringLiteral("write");
  } else if (end == BodyEnd::timedOut) {
    failure = QStringLiteral("TimeoutError");
  } else if (end == BodyEnd::failed) {
    failure = replyErrorName(reply->error());
  } else if (!out->commit()) {
    failure = QStringLiteral("rename");
  } else {
    co_return;
  }
  // Throws away the temporary file; the target keeps the content it had before.
  out->cancelWriting();
  if (!failure.isEmpty()) mediaLog(QStringLiteral("download: failed (") + failure + ')');
  throw MediaUnavailable(failStatus);
}

const Provider<MediaFetchLimits> mediaFetchLimitsProvider("mediaFetchLimits",
                                                          [](Ref) { return MediaFetchLimits{}; });

const Provider<std::shared_ptr<MediaFetch>> mediaFetchProvider(
    "mediaFetch", [](Ref ref) -> std::shared_ptr<MediaFetch> {
      // Without a registry there is no fetcher either, so users of this provider must expect null.
      std::shared_ptr<MediaAddresses> registry = ref.watch(mediaAddressesProvider);
      if (!registry) return nullptr;
      std::shared_ptr<SessionStore> store = ref.watch(sessionStoreProvider);
      // The failure callback holds the registry weakly, so a fetch that outlives it does not keep
      // it alive, and its late report is dropped.
      std::weak_ptr<MediaAddresses> weak = registry;
      auto fetch = MediaFetch::create(
          ref.watch(appConfigProvider).api, ref.watch(httpClientProvider),
          [store] { return store->cookie(); },
          [weak](const MediaTarget& target) {
            if (auto alive = weak.lock()) alive->failed(target);
          },
          *ref.watch(mediaClockProvider), ref.watch(mediaFetchLimitsProvider));
      // Signing out leaves no picture of the session in memory.
      ref.onDispose([] { mediaImageCache().clear(); });
      return fetch;
    });

}  // namespace mirelvoss
