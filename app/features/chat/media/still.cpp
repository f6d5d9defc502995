/*
 * Shows one picture at a time from a keyed load that may take a while, painted over a blurred
 * placeholder. setSource starts a load, show takes its result and decides on the fade, and
 * paintEvent asks scaled for an image that suits the widget. A generation counter ties a load to
 * the request that began it, so a late answer to an older request is dropped. The scaled image is
 * cached and made only when painting needs it.
 */
#include "app/features/chat/media/still.h"

#include <QFile>
#include <QPainter>
#include <QPointer>

#include "app/core/media/plain_picture.h"
#include "app/features/chat/media/media_frame.h"
#include "app/features/chat/media/media_metrics.h"

namespace mirelvoss {

// The prefixes "media:", "file:" and "net:" keep the three kinds of source from sharing a key,
// since setSource compares keys alone.
StillSource StillSource::of(const MediaImage& image) {
  return {
      QStringLiteral("media:") + QString::fromStdString(image.target().id) + u' ' + image.path(),
      [image] { return image.load(); }};
}

StillSource StillSource::file(const QString& path) {
  return {QStringLiteral("file:") + path, [path]() -> SharedFuture<PicturePtr> {
            // The reading happens inside the load, so a failure to open or decode becomes a failed
            // future instead of an exception for the caller.
            QFile file(path);
            try {
              if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("not a picture");
              return SharedFuture<PicturePtr>::ready(MediaPicture::read(file.readAll()));
            } catch (...) {
              return SharedFuture<PicturePtr>::failed(std::current_exception());
            }
          }};
}

StillSource StillSource::network(std::shared_ptr<PlainPictures> pictures, const QUrl& url) {
  return {QStringLiteral("net:") + url.toString(), [pictures, url]() -> SharedFuture<PicturePtr> {
            if (!pictures) {
              return SharedFuture<PicturePtr>::failed(
                  std::make_exception_ptr(std::runtime_error("no pictures")));
            }
            return pictures->load(url);
          }};
}

// Only cover starts with rounded corners. setSource comes last because a picture that is already
// loaded reaches show within that call.
Still::Still(std::optional<StillSource> source, Fit fit, const QString& label,
             std::optional<std::string> placeholder, QWidget* parent)
    : QWidget(parent),
      fit_(fit),
      radius_(fit == cover ? media::kFrameRadius : 0),
      hasPlaceholder_(placeholder.has_value()) {
  setObjectName(QStringLiteral("media-still"));
  setAttribute(Qt::WA_TranslucentBackground);
  // Clicks pass through to whatever lies beneath.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAccessibleName(label);
  placeholder_.setHash(placeholder);
  fade_.setDuration(media::kFadeMs);
  fade_.setStartValue(1.0);
  fade_.setEndValue(0.0);
  fade_.setEasingCurve(QEasingCurve::Linear);
  connect(&fade_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    placeholderOpacity_ = value.toDouble();
    update();
  });
  setSource(std::move(source));
}

void Still::setRadius(double radius) {
  radius_ = radius;
  update();
}

void Still::setSource(std::optional<StillSource> source) {
  // The generation is not raised here, so a load already under way still shows its picture.
  if (!source) {
    // Nothing new to show: whatever is on screen stays.
    return;
  }
  if (source->key == key_) return;
  key_ = source->key;
  // If source A gets generation 1 and source B then gets 2, A finishing last finds 1 against 2 and
  // its picture is dropped.
  const int generation = ++generation_;
  SharedFuture<PicturePtr> loading;
  try {
    loading = source->load();
  } catch (...) {
    return;
  }
  if (loading.isFinished()) {
    if (!loading.hasError()) show(loading.result(), false);  // from memory: no fade
    return;
  }
  // The widget may be destroyed before the load ends; self is then null and the callback does
  // nothing.
  QPointer<Still> self(this);
  loading.onFinished([self, generation, loading] {
    if (!self || self->generation_ != generation || loading.hasError()) return;
    self->show(loading.result(), true);
  });
}

void Still::show(PicturePtr picture, bool fade) {
  picture_ = std::move(picture);
  // The cache compares picture addresses, and a new picture could be given the address of one just
  // freed, so it is cleared by hand.
  scaledOf_ = nullptr;
  // A fade left from the previous picture would go on writing placeholderOpacity_, and start()
  // does nothing on an animation that is already running.
  fade_.stop();
  if (fade && hasPlaceholder_ && placeholder_.valid()) {
    placeholderOpacity_ = 1;
    fade_.start();
  } else {
    placeholderOpacity_ = 0;
  }
  update();
}

// Needs a non-null picture_, which paintEvent checks first. The cached image is reused while
// picture, box and pixel ratio are all unchanged; the returned reference is to that cache, so the
// next call may change what it shows.
const QImage& Still::scaled(QSize box, double dpr) {
  if (scaledOf_ == picture_.get() && scaledBox_ == box && scaledRatio_ == dpr) return scaled_;
  scaledOf_ = picture_.get();
  scaledBox_ = box;
  scaledRatio_ = dpr;
  // The box in device pixels: a width of 101 at a ratio of 1.5 is 151.5 and becomes 152. The lower
  // bound of 1 keeps an empty box from asking for an empty image.
  const QSize pixels(std::max(1, int(std::lround(box.width() * dpr))),
                     std::max(1, int(std::lround(box.height() * dpr))));
  const QSize natural = picture_->size();
  if (natural.isEmpty()) {
    scaled_ = {};
    return scaled_;
  }
  if (fit_ == cover) {
    // Decoded at the size that covers the box, then the middle of it cut out.
    const QSize covering = natural.scaled(pixels, Qt::KeepAspectRatioByExpanding);
    QImage image = picture_->image(covering);
    // The decoder may return another size than the one asked for. The target already has the right
    // proportions, so ignoring the aspect ratio here distorts nothing visibly.
    if (!image.isNull() && image.size() != covering) {
      image = image.scaled(covering, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    // A 400 by 200 picture in a 100 by 100 box is covered at 200 by 100, and the cut starts at x
    // 50, y 0.
    scaled_ = image.isNull() ? image
                             : image.copy(QRect(QPoint((image.width() - pixels.width()) / 2,
                                                       (image.height() - pixels.height()) / 2),
                                                pixels));
  } else {
    // The same 400 by 200 picture fits the 100 by 100 box at 100 by 50, and paintEvent centres it.
    const QSize fitting = natural.scaled(pixels, Qt::KeepAspectRatio);
    QImage image = picture_->image(fitting);
    if (!image.isNull() && image.size() != fitting) {
      image = image.scaled(fitting, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    scaled_ = image;
  }
  // With the ratio set, 200 pixels at a ratio of 2 count as 100 units wide, which paintEvent
  // relies on when it centres the image.
  scaled_.setDevicePixelRatio(dpr);
  return scaled_;
}

void Still::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QRectF box(rect());
  if (placeholderOpacity_ > 0 && placeholder_.valid()) {
    painter.setOpacity(placeholderOpacity_);
    painter.drawImage(box.topLeft(),
                      roundedCorners(placeholder_.at(size(), devicePixelRatioF()), radius_));
    painter.setOpacity(1);
  }
  if (!picture_) return;
  const QImage& image = scaled(size(), devicePixelRatioF());
  if (image.isNull()) return;
  const QSizeF shown = image.deviceIndependentSize();
  const QRectF at(box.x() + (box.width() - shown.width()) / 2,
                  box.y() + (box.height() - shown.height()) / 2, shown.width(), shown.height());
  fillRounded(painter, at, radius_, image);
}

}  // namespace mirelvoss

#include "moc_still.cpp"
