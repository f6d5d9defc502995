/*
 * Fetches the downloads manifest and decides whether it offers this build an update.
 * updateProvider takes the address from updateUrl(), without which nothing is requested, and
 * passes it to fetchUpdate(), which waits, decodes and lets checkFor() decide. A failure on the
 * way becomes an empty result instead of an error. mandatoryUpdate() and optionalUpdate() then
 * split a finished result, so that the same value never satisfies both.
 */
#include "app/features/update/update_check.h"

#include <QNetworkReply>
#include <QNetworkRequest>

#include "app/core/net/api.h"
#include "app/features/auth/sign_in.h"
#include "app/gen/json_text.h"
#include "base/shared_future.h"
#include "base/subscription.h"

namespace mirelvoss {
namespace {

// A manifest is a few hundred bytes; anything far larger is not one.
constexpr qint64 kMaxManifestBytes = 1024 * 1024;

// True when the reply finished within the time-out; it is aborted otherwise.
QCoro::Task<bool> finishedWithin(QNetworkReply* reply, Clock& clock, std::int64_t timeoutMs) {
  // A reply that has already finished will not emit finished() again, and the wait would last
  // until the time-out.
  if (reply->isFinished()) co_return true;
  Completer<bool> done;
  SharedFuture<bool> outcome = done.future();
  TimerHandle timer = clock.singleShot(timeoutMs, [done]() mutable { done.complete(false); });
  Subscription finished = Subscription::connect(reply, &QNetworkReply::finished,
                                                [done]() mutable { done.complete(true); });
  Subscription grown = Subscription::connect(reply, &QNetworkReply::downloadProgress,
                                             [reply](qint64 received, qint64) {
                                               // abort() makes the reply emit finished(), so an
                                               // oversized body ends the wait at once. Exactly
                                               // 1,048,576 bytes still pass.
                                               if (received > kMaxManifestBytes) reply->abort();
                                             });
  const bool inTime = co_await outcome;
  if (!inTime) reply->abort();
  co_return inTime;
}

}  // namespace

std::optional<UpdateInfo> checkFor(const DownloadsManifest& manifest, const QString& platform,
                                   std::int64_t build) {
  // Two kinds of nothing: a null pointer is a platform without a place in the manifest, an empty
  // optional is a place the manifest left unfilled.
  const std::optional<DownloadEntry>* entry = nullptr;
  if (platform == QLatin1String("android")) entry = &manifest.android;
  if (platform == QLatin1String("windows")) entry = &manifest.windows;
  if (!entry || !*entry) return std::nullopt;
  // Tested first, because a build below the minimum is usually below the newest one too. With
  // minimumBuild 3 and build 5, build 2 gets a mandatory update, 3 and 4 an optional one, and 5
  // none.
  if (build < (*entry)->minimumBuild) return UpdateInfo{**entry, true};
  if (build < (*entry)->build) return UpdateInfo{**entry, false};
  return std::nullopt;
}

std::optional<QUrl> updateUrl(const AppConfig& config) {
  const QString production = config.productionApiHost;
  // Without the first test, an empty production host would match an API address that has no host.
  if (production.isEmpty() || config.api.host().compare(production, Qt::CaseInsensitive) != 0) {
    return std::nullopt;
  }
  QUrl url;
  url.setScheme(QStringLiteral("https"));
  url.setAuthority(config.updateHost, QUrl::StrictMode);
  url.setPath(QStringLiteral("/download/files/latest.json"));
  // The configured host is parsed as a whole authority, so it could be malformed or carry a user
  // name; either gives no address.
  if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty()) return std::nullopt;
  return url;
}

QCoro::Task<std::optional<UpdateInfo>> fetchUpdate(std::shared_ptr<QNetworkAccessManager> client,
                                                   QUrl url, Clock& clock, UpdateClock& updateClock,
                                                   QString platform, std::int64_t build,
                                                   std::int64_t timeoutMs) {
  QNetworkRequest request(url);
  // A redirect is not followed: it arrives with its own 3xx status, which the test for 200 turns
  // into none.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       QNetworkRequest::ManualRedirectPolicy);
  // Frees the reply on every way out. It uses deleteLater() because Qt forbids deleting a reply
  // directly in a slot connected to its finished() signal.
  std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> reply(
      client->get(request), [](QNetworkReply* r) { r->deleteLater(); });
  if (!co_await finishedWithin(reply.get(), clock, timeoutMs)) co_return std::nullopt;
  // Without an HTTP response the attribute is invalid and reads as 0, so network errors end here
  // too.
  if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200) {
    co_return std::nullopt;
  }
  const QByteArray body = reply->readAll();
  DownloadsManifest manifest;
  try {
    // The decoder refuses text that is not UTF-8.
    manifest = DownloadsManifest::fromJson(decodeJson(std::string_view(body.data(), body.size())));
  } catch (const std::exception&) {
    co_return std::nullopt;
  }
  // Reached only after a successful decode, so a failed check leaves the old time in place. It is
  // set even when the manifest offers nothing newer.
  updateClock.last = clock.now();
  co_return checkFor(manifest, platform, build);
}

const Provider<std::int64_t> appBuildProvider("appBuild", [](Ref) { return kAppBuild; });

const Provider<QString> updatePlatformProvider("updatePlatform", [](Ref) {
#ifdef Q_OS_WIN
  return QStringLiteral("windows");
#else
  return QStringLiteral("linux");
#endif
});

const Provider<std::shared_ptr<UpdateClock>> updateClockProvider("updateClock", [](Ref) {
  return std::make_shared<UpdateClock>();
});

const Provider<std::optional<QUrl>> updateUrlProvider("updateUrl", [](Ref ref) {
  return updateUrl(ref.watch(appConfigProvider));
});

const FutureProvider<std::optional<UpdateInfo>> updateProvider(
    "update", [](Ref ref) -> QCoro::Task<std::optional<UpdateInfo>> {
      const std::optional<QUrl> url = ref.watch(updateUrlProvider);
      if (!url) co_return std::nullopt;
      auto client = ref.read(httpClientProvider);
      Clock* clock = ref.read(nowProvider);
      // fetchUpdate() takes this clock by reference; the local shared pointer keeps it alive until
      // the co_await is over.
      auto updateClock = ref.read(updateClockProvider);
      const QString platform = ref.watch(updatePlatformProvider);
      const std::int64_t build = ref.watch(appBuildProvider);
      try {
        co_return co_await fetchUpdate(client, *url, *clock, *updateClock, platform, build);
      } catch (...) {
        co_return std::nullopt;
      }
    });

std::optional<UpdateInfo> mandatoryUpdate(const AsyncValue<std::optional<UpdateInfo>>& value,
                                          const std::optional<QUrl>& url) {
  // The state is tested before value() is dereferenced, so a check still loading gives none.
  // Without an address a mandatory result is held back as well.
  if (value.state() != AsyncValue<std::optional<UpdateInfo>>::State::Data || !url) return {};
  const std::optional<UpdateInfo>& update = *value.value();
  if (!update || !update->mandatory) return std::nullopt;
  return update;
}

std::optional<UpdateInfo> optionalUpdate(const AsyncValue<std::optional<UpdateInfo>>& value) {
  if (value.state() != AsyncValue<std::optional<UpdateInfo>>::State::Data) return {};
  const std::optional<UpdateInfo>& update = *value.value();
  if (!update || update->mandatory) return std::nullopt;
  return update;
}

}  // namespace mirelvoss
