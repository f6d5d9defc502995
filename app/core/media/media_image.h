#pragma once
// Pictures of media for the screen: MediaImage names one (fetch, target) and is its own cache
// key, leaving out the address's query, so a renewed address of the same media finds the
// picture already loaded. The cache shares one load per key; a failed load is forgotten on
// the next turn so that a later request (after renewal) loads again.
//
//   MediaImage image(fetch, MediaTarget{mediaId, address->thumbUrl.value(), false});
//   std::shared_ptr<const MediaPicture> picture = co_await image.load();
//   label->setPixmap(QPixmap::fromImage(picture->image(label->size() * dpr)));
//   if (picture->animated()) movie = picture->movie(shownSize);   // GIFs and animated WebP
//
// Pictures decode at the size they are shown and within Qt's image allocation limit, so a
// picture that declares huge dimensions costs no more than its place on the screen.

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <unordered_map>

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QImage>
#include <QMovie>
#include <QSize>
#include <QString>

#include "app/core/media/media_addresses.h"
#include "base/shared_future.h"

namespace mirelvoss {

class MediaFetch;

// The bytes of a picture, with what its header says.
class MediaPicture {
 public:
  // Reads the header; std::runtime_error "not a picture" when no decoder takes the bytes.
  static std::shared_ptr<const MediaPicture> read(QByteArray bytes);

  QSize size() const { return size_; }  // as stored
  bool animated() const { return animated_; }
  const QByteArray& bytes() const { return bytes_; }
  // Decoded to fit within shown (aspect kept, never larger than the picture); the whole
  // picture when shown is empty. A null image when it does not decode.
  QImage image(QSize shown = {}) const;
  // A movie over the bytes for animated pictures, scaled to fit within shown.
  std::unique_ptr<QMovie> movie(QSize shown = {}) const;

 private:
  QByteArray bytes_;
  QSize size_;
  bool animated_ = false;
};

using PicturePtr = std::shared_ptr<const MediaPicture>;

class MediaImage {
 public:
  MediaImage(std::shared_ptr<MediaFetch> fetch, MediaTarget target);

  const MediaTarget& target() const { return target_; }
  // The path of the target's address: no scheme, host, port, query or fragment.
  const QString& path() const { return path_; }
  // The picture through the shared cache.
  SharedFuture<PicturePtr> load() const;
  // Fetches and reads it now, without the cache (at most the picture limit of the fetch).
  QCoro::Task<PicturePtr> fetchNow() const;

  // Equal when id, speech and path are.
  friend bool operator==(const MediaImage& a, const MediaImage& b) {
    return a.target_.id == b.target_.id && a.target_.speech == b.target_.speech &&
           a.path_ == b.path_;
  }
  std::size_t hash() const;
  // "MediaImage(speech)" or "MediaImage(media)"
  QString toString() const;

 private:
  std::shared_ptr<MediaFetch> fetch_;
  MediaTarget target_;
  QString path_;
};

struct MediaImageHash {
  std::size_t operator()(const MediaImage& image) const { return image.hash(); }
};

// The process's picture cache: one load per key, at most maxEntries pictures and maxBytes of
// them kept (the oldest used go first; loads in flight stay).
class MediaImageCache {
 public:
  static constexpr int kMaxEntries = 1000;
  static constexpr qint64 kMaxBytes = 100 * 1024 * 1024;

  SharedFuture<PicturePtr> load(const MediaImage& image);
  bool contains(const MediaImage& image) const;
  int size() const { return static_cast<int>(entries_.size()); }
  // Drops every picture, live ones included; loads in flight finish for their awaiters only.
  void clear();

 private:
  struct Entry {
    SharedFuture<PicturePtr> picture;
    std::list<MediaImage>::iterator used;
    qint64 bytes = 0;
    std::uint64_t serial = 0;
  };
  void trim();

  std::unordered_map<MediaImage, Entry, MediaImageHash> entries_;
  std::list<MediaImage> order_;  // least recently used first
  qint64 bytes_ = 0;
  std::uint64_t serial_ = 0;
};

MediaImageCache& mediaImageCache();

}  // namespace mirelvoss
