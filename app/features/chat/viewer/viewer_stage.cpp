/*
 * Turns mouse, wheel and touchpad input into calls on the motion, then moves the content widget to
 * the pose the motion reports. The order matters: a handler changes the motion first and calls
 * follow() second, because the target pose is read from the motion. follow() either jumps the
 * drawn pose to that target or runs the animation towards it, and place() turns the drawn pose
 * into the content's geometry.
 */
#include "app/features/chat/viewer/viewer_stage.h"

#include <cmath>

#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QWheelEvent>

namespace mirelvoss {

ViewerStage::ViewerStage(bool zoomable, QWidget* content, QWidget* parent)
    : QWidget(parent), motion_(zoomable), content_(content) {
  setObjectName(QStringLiteral("viewer-stage"));
  if (content_) {
    content_->setParent(this);
    // Presses over the content must reach the stage, which handles the gestures itself.
    content_->setAttribute(Qt::WA_TransparentForMouseEvents);
  }
  motion_.onPull = [this](double pull) { emit pullChanged(pull); };
  animation_.setDuration(kAnimationMs);
  animation_.setEasingCurve(QEasingCurve::OutCubic);
  animation_.setStartValue(0.0);
  animation_.setEndValue(1.0);
  connect(&animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    const double k = value.toDouble();
    // The target is read anew at each tick, so a motion that changes during the run bends the path
    // to the new end. From scale 1 to 3, k = 0.5 draws 2.
    const Pose to = target();
    shown_.scale = from_.scale + (to.scale - from_.scale) * k;
    shown_.offset = from_.offset + (to.offset - from_.offset) * k;
    shown_.pull = from_.pull + (to.pull - from_.pull) * k;
    place();
  });
}

ViewerStage::Pose ViewerStage::target() const {
  return Pose{motion_.scale(), motion_.offset(), motion_.pull()};
}

// Scales about the stage's centre. A 400 by 300 stage at scale 2, with no offset or pull, gives a
// top left of (-200, -150) and a size of 800 by 600.
QRectF ViewerStage::shownRect() const {
  const QPointF centre(width() / 2.0, height() / 2.0);
  const QPointF topLeft =
      centre + shown_.offset + QPointF(0, shown_.pull) + shown_.scale * (QPointF() - centre);
  return QRectF(topLeft, QSizeF(width() * shown_.scale, height() * shown_.scale));
}

void ViewerStage::follow() {
  if (motion_.animates()) {
    // Starting from the drawn pose keeps an interrupted animation from jumping. The stop is needed
    // because start() does nothing on a running animation.
    from_ = shown_;
    animation_.stop();
    animation_.start();
  } else {
    // A later tick of a running animation would overwrite the pose set here.
    animation_.stop();
    shown_ = target();
    place();
  }
}

void ViewerStage::place() {
  // Rounds outwards, so the whole pixels cover the fractional rectangle.
  if (content_) content_->setGeometry(shownRect().toAlignedRect());
}

void ViewerStage::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  motion_.setSize(QSizeF(size()));
  place();
}

void ViewerStage::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  dragging_ = true;
  motion_.start(1, event->position());
}

void ViewerStage::mouseMoveEvent(QMouseEvent* event) {
  if (!dragging_) return QWidget::mouseMoveEvent(event);
  motion_.update(1, event->position());
  follow();
}

void ViewerStage::mouseReleaseEvent(QMouseEvent* event) {
  if (!dragging_ || event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
  dragging_ = false;
  // On a close the content stays where the drag left it, since follow() is not called.
  if (motion_.end()) {
    emit closeRequested();
    return;
  }
  follow();
}

void ViewerStage::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton || !motion_.zoomable()) {
    // The base class treats a double click as a press, so on a stage without zoom it can still
    // begin a drag.
    return QWidget::mouseDoubleClickEvent(event);
  }
  // The release that follows a double click must not end a drag.
  dragging_ = false;
  motion_.doubleTap(event->position());
  follow();
}

void ViewerStage::wheelEvent(QWheelEvent* event) {
  // A notch (120) counts as a scroll of 100.
  const double dy = event->pixelDelta().isNull() ? -event->angleDelta().y() / 1.2
                                                 : -double(event->pixelDelta().y());
  const bool ctrl = event->modifiers().testFlag(Qt::ControlModifier);
  // A scroll the motion does not take is ignored, so it travels on to the parent widget.
  if (!motion_.wheel(ctrl, dy, event->position())) {
    event->ignore();
    return;
  }
  event->accept();
  follow();
}

bool ViewerStage::event(QEvent* event) {
  if (event->type() == QEvent::NativeGesture) {
    // A touchpad's pinch is a gesture of two pointers.
    auto* gesture = static_cast<QNativeGestureEvent*>(event);
    const QPointF at = mapFromGlobal(gesture->globalPosition());
    switch (gesture->gestureType()) {
      case Qt::BeginNativeGesture:
        pinch_ = 1;
        motion_.start(2, at);
        return true;
      case Qt::ZoomNativeGesture:
        // Each event carries a relative change, so the factors multiply: 0.1 twice gives 1.21
        // since the gesture began.
        pinch_ *= 1 + gesture->value();
        motion_.update(2, at, pinch_);
        follow();
        return true;
      case Qt::EndNativeGesture:
        motion_.end();
        follow();
        return true;
      default:
        break;
    }
  }
  return QWidget::event(event);
}

}  // namespace mirelvoss

#include "moc_viewer_stage.cpp"
