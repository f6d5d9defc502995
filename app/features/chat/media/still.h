#pragma once
// A still picture filling its box (cover in frames, contain for stickers) over its BlurHash
// placeholder. Before the first picture only the placeholder shows; when the picture arrives it
// shows at once and the placeholder under it fades out over 300 ms (not when the picture was
// already in memory). A new source keeps the old picture on screen until the new one is in;
// a picture that fails to load leaves the placeholder (or nothing) in its place.
//
//   auto* still = new Still(StillSource::of(*mediaImage(fetch, id, address->thumbUrl)),
//                           Still::cover, t(l, "media.photo"), media.blurhash);

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QImage>
#include <QString>
#include <QUrl>
#include <QVariantAnimation>
#include <QWidget>

#include "app/core/media/media_image.h"
#include "app/features/chat/media/blur.h"
#include "base/shared_future.h"

namespace mirelvoss {

class PlainPictures;

// Where a picture comes from: a key naming it (the same key, the same picture) and its load.
struct StillSource {
  QString key;
  std::function<SharedFuture<PicturePtr>()> load;

  // A media address's picture, through the picture cache.
  static StillSource of(const MediaImage& image);
  // A file of this device (the own copy of a photo being sent), read when loaded.
  static StillSource file(const QString& path);
  // A plain network address, without the cookie.
  static StillSource network(std::shared_ptr<PlainPictures> pictures, const QUrl& url);
};

class Still : public QWidget {
  Q_OBJECT

 public:
  enum Fit { cover, contain };

  Still(std::optional<StillSource> source, Fit fit, const QString& label,
        std::optional<std::string> placeholder, QWidget* parent = nullptr);

  // Loads the new source unless it names the picture already shown or loading.
  void setSource(std::optional<StillSource> source);
  void setRadius(double radius);

  // The picture shown now (null before the first one).
  const PicturePtr& picture() const { return picture_; }
  // Whether there is a BlurHash placeholder to show.
  bool hasPlaceholder() const { return placeholder_.valid(); }
  // The placeholder's opacity: 1 before the picture, falling to 0 once it is in.
  double placeholderOpacity() const { return placeholderOpacity_; }
  const QString& key() const { return key_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void show(PicturePtr picture, bool fade);
  const QImage& scaled(QSize box, double dpr);

  Fit fit_;
  double radius_;
  BlurPicture placeholder_;
  bool hasPlaceholder_;
  QString key_;  // of the source shown or loading
  int generation_ = 0;
  PicturePtr picture_;
  double placeholderOpacity_ = 1;
  QVariantAnimation fade_;
  QImage scaled_;
  QSize scaledBox_;
  double scaledRatio_ = 0;
  const MediaPicture* scaledOf_ = nullptr;
};

}  // namespace mirelvoss
