/*
 * Keeps the newest frame of one video handle and paints it cropped over a dark backing.
 * showTrack() swaps the subscription, whose listener stores each frame and asks for a repaint.
 */
#include "app/features/call/video_view.h"

#include <QPainter>

namespace mirelvoss {

QRectF coverSource(QSizeF image, QSizeF box) {
  if (image.isEmpty() || box.isEmpty()) return {};
  // The larger ratio fills the box both ways: a 1280 by 720 image in a 360 by 640 box scales by
  // 0.889, so 405 by 720 is cut out, starting at x 437.5.
  const double scale = std::max(box.width() / image.width(), box.height() / image.height());
  const QSizeF shown(box.width() / scale, box.height() / scale);
  return {(image.width() - shown.width()) / 2, (image.height() - shown.height()) / 2, shown.width(),
          shown.height()};
}

VideoView::VideoView(VideoFrames frames, QWidget* parent)
    : QWidget(parent), frames_(std::move(frames)) {
  // Promises Qt that paintEvent() covers every pixel, which its backing fill does.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void VideoView::showTrack(std::shared_ptr<RoomVideoTrack> track, bool mirrored) {
  if (mirrored != mirrored_) {
    mirrored_ = mirrored;
    update();
  }
  if (track == track_) return;
  // The old subscription goes first, so its frames cannot follow the clearing below.
  following_ = {};
  frame_ = QImage();
  track_ = std::move(track);
  if (track_ && frames_) {
    following_ = frames_(track_, [this](const QImage& frame) {
      frame_ = frame;
      update();
    });
  }
  update();
}

void VideoView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), QColor(0x05, 0x06, 0x08));
  if (frame_.isNull()) return;
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  if (mirrored_) {
    // Flipping about x = 0 would land left of the widget; the shift by its width brings it back.
    p.translate(width(), 0);
    p.scale(-1, 1);
  }
  p.drawImage(QRectF(rect()), frame_, coverSource(frame_.size(), size()));
}

}  // namespace mirelvoss

#include "moc_video_view.cpp"
