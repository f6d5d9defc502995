#pragma once
// MediaFetch: media from the service's signed "/m/" addresses, with the session cookie, into
// memory (pictures, stickers, voice files, view-once photos) or into a file (saving). It refuses
// every address that is not one of the service's own before any request, never follows a
// redirect, caps how much it takes and how long it waits, and reports an address that answers
// 404 to the address registry once, so that it is renewed.
//
//   auto fetch = container.read(mediaFetchProvider);          // null while signed out
//   QByteArray bytes = co_await fetch->bytes(target);          // MediaUnavailable on failure
//   co_await fetch->download(target, QStringLiteral("/home/me/clip.mp4"));
//
// Every failure is std::invalid_argument (not one of the service's addresses) or
// MediaUnavailable with the status: 0 for no answer, a broken or slow body, or no cookie; 413
// for media above the limit; otherwise the status the service answered. Nothing is retried.

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QNetworkAccessManager>
#include <QString>
#include <QUrl>

#include "app/core/media/media_addresses.h"
#include "app/core/socket/web_socket.h"
#include "base/clock.h"
#include "base/provider.h"

namespace mirelvoss {

class MediaUnavailable : public std::exception {
 public:
  explicit MediaUnavailable(int status);
  int status() const { return status_; }
  // "MediaUnavailable(<status>)"
  const char* what() const noexcept override { return what_.c_str(); }

 private:
  int status_;
  std::string what_;
};

// The address resolved against the base when it is one of the service's own media addresses:
// same scheme, host (any case) and port, no user info or fragment, and the path "/m/<a>/<b>"
// with segments of [A-Za-z0-9_-]; a query is allowed. Otherwise std::invalid_argument, "not an
// address" or "not one of the app's own /m/ addresses".
QUrl ownMediaUri(const QUrl& base, const QString& address);

// The limits and waits; tests shorten them.
struct MediaFetchLimits {
  qint64 bytesMax = 12'582'912;    // pictures, stickers, voice files (unless the caller says)
  qint64 imageMax = 104'857'600;   // MediaImage
  qint64 secretMax = 104'857'600;  // view-once photos
  std::int64_t bytesTimeoutMs = 120'000;  // the whole exchange into memory
  qint64 downloadMax = 524'288'000;
  std::int64_t downloadHeadMs = 60'000;  // for the answer's head
  std::int64_t downloadIdleMs = 60'000;  // at most between two pieces of the body
};

class MediaFetch : public std::enable_shared_from_this<MediaFetch> {
 public:
  using CookieReader = std::function<QCoro::Task<std::optional<QString>>()>;
  using OnFailed = std::function<void(const MediaTarget&)>;

  static std::shared_ptr<MediaFetch> create(QUrl base,
                                            std::shared_ptr<QNetworkAccessManager> client,
                                            CookieReader cookie, OnFailed onFailed,
                                            Clock& clock = SystemClock::instance(),
                                            MediaFetchLimits limits = {});

  const MediaFetchLimits& limits() const { return limits_; }
  // ownMediaUri of the base and the address.
  QUrl uriOf(const QString& address) const;
  // {"cookie": "pc_session=<cookie>"}; MediaUnavailable(0) when no cookie is stored.
  QCoro::Task<Headers> headers() const;

  // The media at the target's address, at most maxBytes (bytesMax when none). A 404 reports
  // the target.
  QCoro::Task<QByteArray> bytes(MediaTarget target, std::optional<qint64> maxBytes = {});
  // A view-once photo: at most secretMax, and a 404 reports nothing.
  QCoro::Task<QByteArray> secretBytes(QString address);
  // Writes the media into the file, which is replaced only once the whole body is in; a
  // failed download leaves what was there as it was. A 404 reports the target.
  QCoro::Task<void> download(MediaTarget target, QString file);

  // "MediaFetch(<base>)"
  QString toString() const;

 private:
  MediaFetch(QUrl base, std::shared_ptr<QNetworkAccessManager> client, CookieReader cookie,
             OnFailed onFailed, Clock& clock, MediaFetchLimits limits);

  QCoro::Task<QByteArray> intoMemory(MediaTarget target, qint64 maxBytes, bool report);
  void report(const MediaTarget& target);

  QUrl base_;
  std::shared_ptr<QNetworkAccessManager> client_;
  CookieReader cookie_;
  OnFailed onFailed_;
  Clock& clock_;
  MediaFetchLimits limits_;
  std::set<std::string> reported_;
};

// The limits of the providers' MediaFetch; tests put shorter ones here.
extern const Provider<MediaFetchLimits> mediaFetchLimitsProvider;
// Null while there is no address registry. Disposing it empties the picture cache.
extern const Provider<std::shared_ptr<MediaFetch>> mediaFetchProvider;

}  // namespace mirelvoss
