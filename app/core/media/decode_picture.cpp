/*
 * Decodes picture bytes with QImageReader at a size chosen by a callback. decodePictureTo reads
 * the stored size first, gives its upright form to targetOf, and sets the scaled size before
 * reading, since it has no effect on a frame already read. decodePicture takes the same path with
 * a callback that fits the longer side.
 */
#include "app/core/media/decode_picture.h"

#include <algorithm>
#include <cmath>

#include <QBuffer>
#include <QImageReader>

namespace mirelvoss {

Picture decodePictureTo(const QByteArray& bytes, const std::function<QSize(QSize full)>& targetOf) {
  QBuffer buffer;
  buffer.setData(bytes);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  reader.setAutoTransform(true);
  const QSize stored = reader.size();
  if (stored.width() < 1 || stored.height() < 1) throw PictureError("no picture");
  // The reader scales before it turns the picture upright.
  const bool turned = reader.transformation() & QImageIOHandler::TransformationRotate90;
  const QSize full = turned ? stored.transposed() : stored;

  QSize target = targetOf(full);
  // Each side is clamped on its own, so a callback may return zero or too much, but the
  // proportions are then its own affair.
  target = QSize(std::clamp(target.width(), 1, full.width()),
                 std::clamp(target.height(), 1, full.height()));
  // Stored 4000 x 3000 with a quarter turn is 3000 x 4000 upright; a target of 300 x 400 is passed
  // as 400 x 300.
  if (target != full) reader.setScaledSize(turned ? target.transposed() : target);
  QImage frame = reader.read();
  if (frame.isNull()) throw PictureError("no pixels");
  Picture picture;
  picture.width = full.width();
  picture.height = full.height();
  picture.pixels = frame.format() == QImage::Format_RGBA8888
                       ? std::move(frame)
                       : frame.convertToFormat(QImage::Format_RGBA8888);
  return picture;
}

Picture decodePicture(const QByteArray& bytes, int largestSide) {
  return decodePictureTo(bytes, [largestSide](QSize full) {
    const double scale =
        std::min(1.0, double(largestSide) / double(std::max(full.width(), full.height())));
    if (scale >= 1.0) return full;
    return QSize(std::max(1, int(std::lround(full.width() * scale))),
                 std::max(1, int(std::lround(full.height() * scale))));
  });
}

}  // namespace mirelvoss
