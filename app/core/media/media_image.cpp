/*
 * Checks fetched bytes for a readable picture, keeps them encoded, and decodes them anew at the
 * wanted size on request. A load asks the process-wide cache first; on a miss the image fetches
 * and reads itself, and callers with an equal key share that one result. The cache's map and its
 * use-order list hold the same keys and must change together. The byte total covers finished loads
 * only.
 */
#include "app/core/media/media_image.h"

#include <functional>
#include <stdexcept>

#include <QBuffer>
#include <QImageReader>
#include <QUrl>

#include "app/core/media/media_fetch.h"
#include "base/async.h"

namespace mirelvoss {

namespace {

// The size that fits within shown, aspect kept, never larger than the picture itself.
QSize fitted(QSize natural, QSize shown) {
  if (shown.isEmpty() || natural.isEmpty()) return {};
  if (natural.width() <= shown.width() && natural.height() <= shown.height()) return {};
  // 4000x3000 shown in 400x400 becomes 400x300. A 10000x10 strip in 100x100 would round to 100x0,
  // so each side is raised to at least 1.
  QSize size = natural.scaled(shown, Qt::KeepAspectRatio);
  return size.expandedTo(QSize(1, 1));
}

}  // namespace

std::shared_ptr<const MediaPicture> MediaPicture::read(QByteArray bytes) {
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  reader.setAutoTransform(true);
  if (!reader.canRead()) throw std::runtime_error("not a picture");
  auto picture = std::make_shared<MediaPicture>();
  picture->size_ = reader.size();
  // The reader gives the size before turning. This bit is set in every quarter-turn orientation,
  // so a 4000x3000 photo to be turned is recorded as 3000x4000.
  if (reader.transformation() & QImageIOHandler::TransformationRotate90) {
    picture->size_.transpose();
  }
  picture->animated_ = reader.supportsAnimation() && reader.imageCount() != 1;
  // The buffer reads from this very array, so the move must follow the reader's last use.
  picture->bytes_ = std::move(bytes);
  return picture;
}

QImage MediaPicture::image(QSize shown) const {
  QByteArray data = bytes_;  // shared, not copied
  QBuffer buffer(&data);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  reader.setAutoTransform(true);
  // Qt's allocation limit stays in force: a header that claims a giant picture fails here.
  QSize scaled = fitted(size_, shown);
  if (scaled.isValid() && (reader.transformation() & QImageIOHandler::TransformationRotate90)) {
    scaled.transpose();  // the reader scales before it turns
  }
  if (scaled.isValid()) reader.setScaledSize(scaled);
  return reader.read();
}

std::unique_ptr<QMovie> MediaPicture::movie(QSize shown) const {
  // QMovie does not own its device; parenting the buffer to the movie makes both go together.
  auto* buffer = new QBuffer;
  buffer->setData(bytes_);
  buffer->open(QIODevice::ReadOnly);
  auto movie = std::make_unique<QMovie>(buffer);
  buffer->setParent(movie.get());
  const QSize scaled = fitted(size_, shown);
  if (scaled.isValid()) movie->setScaledSize(scaled);
  movie->setCacheMode(QMovie::CacheNone);
  return movie;
}

MediaImage::MediaImage(std::shared_ptr<MediaFetch> fetch, MediaTarget target)
    : fetch_(std::move(fetch)), target_(std::move(target)) {
  path_ = QUrl(QString::fromStdString(target_.url)).path(QUrl::FullyEncoded);
}

// Mixes the same three fields that equality compares; a field added to one must be considered in
// the other.
std::size_t MediaImage::hash() const {
  std::size_t h = std::hash<std::string>()(target_.id);
  h = h * 31 + (target_.speech ? 1 : 0);
  return h * 31 + qHash(path_);
}

QString MediaImage::toString() const {
  return target_.speech ? QStringLiteral("MediaImage(speech)")
                        : QStringLiteral("MediaImage(media)");
}

QCoro::Task<PicturePtr> MediaImage::fetchNow() const {
  // The local pointer keeps the fetcher alive during the wait, and no member is touched
  // afterwards.
  std::shared_ptr<MediaFetch> fetch = fetch_;
  QCoro::Task<QByteArray> loading = fetch->bytes(target_, fetch->limits().imageMax);
  const QByteArray bytes = co_await std::move(loading);
  co_return MediaPicture::read(bytes);
}

SharedFuture<PicturePtr> MediaImage::load() const {
  return mediaImageCache().load(*this);
}

SharedFuture<PicturePtr> MediaImageCache::load(const MediaImage& image) {
  if (auto found = entries_.find(image); found != entries_.end()) {
    order_.splice(order_.end(), order_, found->second.used);  // now the most recently used
    return found->second.picture;
  }
  SharedFuture<PicturePtr> picture = share(image.fetchNow());
  const std::uint64_t serial = ++serial_;
  order_.push_back(image);
  entries_.emplace(image, Entry{picture, std::prev(order_.end()), 0, serial});
  picture.onFinished([this, image, picture, serial] {
    auto found = entries_.find(image);
    // If load 5 is cleared and the key is asked for again as load 6, the end of 5 must not touch
    // the entry of 6.
    if (found == entries_.end() || found->second.serial != serial) return;  // cleared meanwhile
    if (picture.hasError()) {
      // Forgotten, so that the next request (after a renewal, say) loads again.
      order_.erase(found->second.used);
      entries_.erase(found);
      return;
    }
    found->second.bytes = picture.result()->bytes().size();
    bytes_ += found->second.bytes;
    trim();
  });
  return picture;
}

bool MediaImageCache::contains(const MediaImage& image) const {
  return entries_.contains(image);
}

void MediaImageCache::trim() {
  for (auto it = order_.begin();
       it != order_.end() && (bytes_ > kMaxBytes || size() > kMaxEntries);) {
    auto found = entries_.find(*it);
    // Unfinished loads are passed over yet still count as entries, so the cache can stay above its
    // limit until they end.
    if (!found->second.picture.isFinished()) {
      ++it;
      continue;
    }
    bytes_ -= found->second.bytes;
    entries_.erase(found);
    it = order_.erase(it);
  }
}

void MediaImageCache::clear() {
  // The serial counter is not reset, or a load from before the clearing could match a new entry.
  entries_.clear();
  order_.clear();
  bytes_ = 0;
}

MediaImageCache& mediaImageCache() {
  static MediaImageCache cache;
  return cache;
}

}  // namespace mirelvoss
