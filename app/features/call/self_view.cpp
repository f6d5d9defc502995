/*
 * Shows a small camera card that the user can drag and that glides back to a resting place on one
 * side of its parent. The position is kept as a side (trailing_) plus an offset from home(), and
 * the offset is zero except during a drag. A press starts the offset, moves add to it, and the
 * release picks the side, clears it and animates to the new home.
 */
#include "app/features/call/self_view.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>

#include "app/features/common/call_icons.h"

namespace mirelvoss {

int selfViewHomeLeft(bool trailing, Qt::LayoutDirection direction, int screenWidth,
                     const QMargins& insets) {
  // Trailing means right only in left-to-right reading. On a screen 400 wide without insets, the
  // right home is 400 - 104 - 12 = 284 and the left one is 12.
  const bool right = trailing == (direction == Qt::LeftToRight);
  return right ? screenWidth - kSelfViewWidth - kSelfViewEdge - insets.right()
               : kSelfViewEdge + insets.left();
}

bool selfViewLandsTrailing(double left, int screenWidth, Qt::LayoutDirection direction) {
  // On a screen 400 wide, a left edge of 148 puts the centre at exactly 200 and counts as left;
  // 149 counts as right.
  const bool right = left + kSelfViewWidth / 2.0 > screenWidth / 2.0;
  return right == (direction == Qt::LeftToRight);
}

SelfView::SelfView(VideoFrames frames, QWidget* screen)
    : QWidget(screen), video_(new VideoView(std::move(frames), this)) {
  setObjectName("call-selfie");
  setFixedSize(kSelfViewWidth, kSelfViewHeight);
  // Presses on the picture must reach the card, which handles the dragging.
  video_->setAttribute(Qt::WA_TransparentForMouseEvents);
  video_->hide();
  setCursor(Qt::OpenHandCursor);
}

void SelfView::showTrack(std::shared_ptr<RoomVideoTrack> track, bool mirrored) {
  // Tested before the move below, which leaves track empty.
  video_->setVisible(track != nullptr);
  video_->showTrack(std::move(track), mirrored);
  update();
}

QPoint SelfView::home() const {
  const int screenWidth = parentWidget() ? parentWidget()->width() : width();
  return {selfViewHomeLeft(trailing_, layoutDirection(), screenWidth, insets_),
          kSelfViewTop + insets_.top()};
}

void SelfView::place(const QMargins& insets) {
  insets_ = insets;
  // The insets are stored even during a drag, so the glide after the release ends at the right
  // home.
  if (dragging_) return;
  if (glide_) glide_->stop();
  move(home() + offset_);
}

void SelfView::resizeEvent(QResizeEvent*) {
  // Rounded corners for the picture too.
  QPainterPath path;
  path.addRoundedRect(QRectF(rect()), kSelfViewRadius, kSelfViewRadius);
  video_->setGeometry(rect());
  // The rounded painting of the card does not clip its child, so the video gets a mask of its own.
  video_->setMask(QRegion(path.toFillPolygon().toPolygon()));
}

void SelfView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(255, 255, 255, 60), 1));
  p.setBrush(QColor(0x1E, 0x22, 0x2B));
  // The half-pixel inset keeps the one-pixel outline whole and inside the widget.
  p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kSelfViewRadius,
                    kSelfViewRadius);
  if (!video_->isVisible()) {
    const QRectF icon(width() / 2.0 - 14, height() / 2.0 - 14, 28, 28);
    paintCallIcon(p, CallIcon::camera, icon, QColor(255, 255, 255, 170));
  }
}

void SelfView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  if (glide_) glide_->stop();
  dragging_ = true;
  // Measured from where the card is now, so catching it in mid-glide does not make it jump.
  offset_ = pos() - home();
  grab_ = event->globalPosition().toPoint();
  setCursor(Qt::ClosedHandCursor);
}

void SelfView::mouseMoveEvent(QMouseEvent* event) {
  if (!dragging_) return;
  const QPoint now = event->globalPosition().toPoint();
  offset_ += now - grab_;
  grab_ = now;
  move(home() + offset_);
}

void SelfView::mouseReleaseEvent(QMouseEvent* event) {
  if (!dragging_ || event->button() != Qt::LeftButton) return;
  const int screenWidth = parentWidget() ? parentWidget()->width() : width();
  // The side must be settled before home() is asked for the end of the glide.
  trailing_ = selfViewLandsTrailing(x(), screenWidth, layoutDirection());
  offset_ = {};
  dragging_ = false;
  setCursor(Qt::OpenHandCursor);
  auto* glide = new QPropertyAnimation(this, "pos", this);
  glide->setDuration(kSelfViewGlideMs);
  glide->setEasingCurve(QEasingCurve::OutCubic);
  glide->setStartValue(pos());
  glide->setEndValue(home());
  glide_ = glide;
  // The animation deletes itself when it ends or is stopped; glide_ is a QPointer and then reads
  // null.
  glide->start(QAbstractAnimation::DeleteWhenStopped);
}

}  // namespace mirelvoss

#include "moc_self_view.cpp"
