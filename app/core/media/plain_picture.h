#pragma once
// Pictures from plain network addresses that are not the service's signed media: GIPHY
// previews and the service's ready stickers. Fetched without the session cookie, without a
// proxy and without following redirects, at most maxBytes, within a time limit. Callers decide
// which addresses may be fetched at all; this only fetches.
//
//   auto pictures = container.read(plainPicturesProvider);
//   PicturePtr poster = co_await pictures->load(QUrl("https://media.giphy.com/media/x/200w.gif"));
//
// One load per address is shared and kept (the oldest go past 200); a failed load is forgotten,
// so a later request tries again. Failures are MediaUnavailable with the status (0 for none).

#include <cstdint>
#include <list>
#include <map>
#include <memory>

#include <QNetworkAccessManager>
#include <QUrl>

#include "app/core/media/media_image.h"
#include "base/clock.h"
#include "base/provider.h"
#include "base/shared_future.h"

namespace mirelvoss {

class PlainPictures : public std::enable_shared_from_this<PlainPictures> {
 public:
  static constexpr int kKept = 200;

  // client: used as given; the provider's has no proxy.
  PlainPictures(std::shared_ptr<QNetworkAccessManager> client, Clock& clock,
                qint64 maxBytes = 12'582'912, std::int64_t timeoutMs = 60'000);

  SharedFuture<PicturePtr> load(const QUrl& url);
  int size() const { return static_cast<int>(loads_.size()); }

 private:
  QCoro::Task<PicturePtr> fetch(QUrl url);

  std::shared_ptr<QNetworkAccessManager> client_;
  Clock& clock_;
  qint64 maxBytes_;
  std::int64_t timeoutMs_;
  struct Load {
    SharedFuture<PicturePtr> picture;
    std::uint64_t serial = 0;
  };
  std::map<QUrl, Load> loads_;
  std::uint64_t serial_ = 0;
  std::list<QUrl> order_;  // oldest first
};

extern const Provider<std::shared_ptr<PlainPictures>> plainPicturesProvider;

}  // namespace mirelvoss
