#pragma once
// Whether a newer build of this program exists, from the maker's manifest. The check runs only
// against the production service: with any other API host there is no manifest address, no
// request and never an update. Every failure of the check (time-out, status, bad UTF-8, bad
// JSON, a missing field) gives none, silently.
//
//   container.listen(updateProvider);                         // the root keeps it alive
//   const AsyncValue<std::optional<UpdateInfo>> v = container.read(updateProvider);
//   if (mandatoryUpdate(v, container.read(updateUrlProvider))) ...   // the gate
//   if (container.read(updateClockProvider)->stale(now)) container.invalidate(updateProvider);

#include <cstdint>
#include <memory>
#include <optional>

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QNetworkAccessManager>
#include <QString>
#include <QUrl>

#include "app/core/config/config.h"
#include "app/gen/api.h"
#include "base/async_value.h"
#include "base/clock.h"
#include "base/future_provider.h"
#include "base/provider.h"

namespace mirelvoss {

inline constexpr std::int64_t kAppBuild = 2;
inline constexpr std::int64_t kUpdateTimeoutMs = 10'000;
inline constexpr std::int64_t kUpdateStaleMs = 24LL * 60 * 60 * 1000;

struct UpdateInfo {
  DownloadEntry entry;
  bool mandatory = false;

  friend bool operator==(const UpdateInfo& a, const UpdateInfo& b) {
    return a.mandatory == b.mandatory && a.entry.toJson() == b.entry.toJson();
  }
};

// When the manifest was last fetched and read, in this run.
class UpdateClock {
 public:
  std::optional<QDateTime> last;
  // True when never fetched, or at least 24 hours ago.
  bool stale(const QDateTime& now) const { return !last || last->msecsTo(now) >= kUpdateStaleMs; }
};

// The decision: the platform's entry ("android" or "windows"; any other name has none) is
// mandatory below its minimumBuild, optional below its build, and none otherwise.
std::optional<UpdateInfo> checkFor(const DownloadsManifest& manifest, const QString& platform,
                                   std::int64_t build);

// "https://<update host>/download/files/latest.json" while the API base is on the production
// host; none otherwise (or when the update host is not a host).
std::optional<QUrl> updateUrl(const AppConfig& config);

// One check: GET url within timeoutMs on the clock, 200 and a strict manifest, then the
// decision. Sets the update clock's `last` only for a fetched and read manifest.
QCoro::Task<std::optional<UpdateInfo>> fetchUpdate(std::shared_ptr<QNetworkAccessManager> client,
                                                   QUrl url, Clock& clock, UpdateClock& updateClock,
                                                   QString platform, std::int64_t build,
                                                   std::int64_t timeoutMs = kUpdateTimeoutMs);

// This build's number, and the platform the manifest is read for ("windows" on Windows; here
// "linux", for which the manifest has no entry).
extern const Provider<std::int64_t> appBuildProvider;
extern const Provider<QString> updatePlatformProvider;
extern const Provider<std::shared_ptr<UpdateClock>> updateClockProvider;
extern const Provider<std::optional<QUrl>> updateUrlProvider;
extern const FutureProvider<std::optional<UpdateInfo>> updateProvider;

// The mandatory update, when the check finished with one and there is a manifest address.
std::optional<UpdateInfo> mandatoryUpdate(const AsyncValue<std::optional<UpdateInfo>>& value,
                                          const std::optional<QUrl>& url);
// The optional update, when the check finished with one.
std::optional<UpdateInfo> optionalUpdate(const AsyncValue<std::optional<UpdateInfo>>& value);

}  // namespace mirelvoss
