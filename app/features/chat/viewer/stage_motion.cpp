/*
 * Turns drags, pinches, double taps and wheel steps into one scale, offset and pull, which map()
 * combines to place the picture. A gesture runs start, update, end: start() records the values
 * that update() measures from, and end() says whether the pull should close the viewer. Offsets
 * are from the stage's centre and depend on its size, so setSize() has to come first.
 */
#include "app/features/chat/viewer/stage_motion.h"

#include <algorithm>
#include <cmath>

namespace mirelvoss {

QPointF StageMotion::map(QPointF point) const {
  return centre() + offset_ + QPointF(0, pull_) + scale_ * (point - centre());
}

// Half of the overhang on each side: a 1000 wide stage at scale 2 allows -500 to 500.
QPointF StageMotion::clamp(QPointF offset, double scale) const {
  if (scale <= 1) return QPointF();
  const double x = size_.width() * (scale - 1) / 2;
  const double y = size_.height() * (scale - 1) / 2;
  return QPointF(std::clamp(offset.x(), -x, x), std::clamp(offset.y(), -y, y));
}

void StageMotion::setPull(double pull, bool animate) {
  pull_ = pull;
  animate_ = animate;
  if (onPull) onPull(pull);
}

void StageMotion::start(int pointers, QPointF focal) {
  startScale_ = scale_;
  startOffset_ = offset_;
  startFocal_ = focal;
  pinching_ = pointers >= 2 && zoomable_;
  pulling_ = false;
  mayPull_ = pointers == 1 && scale_ <= 1;
}

void StageMotion::update(int pointers, QPointF focal, double gestureScale) {
  if (pointers >= 2 && zoomable_) {
    if (!pinching_) {
      pinching_ = true;
      mayPull_ = false;
      startScale_ = scale_;
      startOffset_ = offset_;
      startFocal_ = focal;
      if (pull_ != 0) setPull(0, true);
    }
    const QPointF c = startFocal_ - centre();
    const double scale = std::clamp(startScale_ * gestureScale, kMinScale, kMaxScale);
    const double r = scale / startScale_;
    scale_ = scale;
    // Keeps the point first gripped under the fingers while they spread and move.
    offset_ = clamp(c - (c - startOffset_) * r + (focal - startFocal_), scale);
    animate_ = false;
    return;
  }
  // After a pinch, the finger left down must not pan: startFocal_ belongs to two fingers and the
  // picture would jump.
  if (pinching_) return;
  if (scale_ > 1) {
    offset_ = clamp(startOffset_ + (focal - startFocal_), scale_);
    animate_ = false;
    return;
  }
  if (!mayPull_) return;
  const QPointF d = focal - startFocal_;
  if (!pulling_) {
    // A move of (10, 12) is far enough down but not steep enough, as 12 < 15.
    if (d.y() < kPullStart || d.y() < kPullSlope * std::abs(d.x())) return;
    pulling_ = true;
  }
  setPull(std::max(0.0, d.y()), false);
}

bool StageMotion::end() {
  pinching_ = false;
  mayPull_ = false;
  if (!pulling_) return false;
  pulling_ = false;
  // The pull is kept when closing, so the picture does not spring back first.
  if (pull_ >= kCloseAt) return true;
  setPull(0, true);
  return false;
}

void StageMotion::doubleTap(std::optional<QPointF> at) {
  if (!zoomable_) return;
  if (scale_ > 1) {
    scale_ = 1;
    offset_ = QPointF();
    animate_ = true;
    return;
  }
  zoomAt(at.value_or(centre()), kDoubleTapScale, true);
}

bool StageMotion::wheel(bool ctrl, double dy, QPointF at) {
  if (!zoomable_ || !ctrl) return false;
  zoomAt(at, scale_ * std::exp(-dy / kWheelPerE), false);
  return true;
}

void StageMotion::zoomAt(QPointF point, double target, bool animate) {
  const QPointF c = point - centre();
  const double scale = std::clamp(target, kMinScale, kMaxScale);
  const double r = scale / scale_;
  offset_ = clamp(c - (c - offset_) * r, scale);
  scale_ = scale;
  animate_ = animate;
}

}  // namespace mirelvoss
