/*
 * Works out the outline of a bubble from plain numbers and flags, keeping no state between calls.
 * The radii and the tail's side come from shapeOf and feed the two path functions. Both paths
 * share one coordinate system when the bubble's rectangle starts at the origin.
 */
#include "app/features/chat/bubble/bubble_shape.h"

#include <algorithm>
#include <cmath>

#include <QTransform>

#include "app/features/chat/bubble/bubble_layout.h"
#include "app/features/chat/bubble/bubble_metrics.h"

namespace mirelvoss {

BubbleShape shapeOf(const ShapeInput& in) {
  const double r = in.radius;
  // Capped by r, so in a look with small corners the sender's side is never rounder than the other
  // side.
  const double top = in.sameAsPrevious ? std::min(r, double(bubble::kGroupedRadius)) : r;
  const double bottom =
      std::min(r, double(in.sameAsNext ? bubble::kGroupedRadius : bubble::kLastRadius));
  // The sender's side on screen: the end for mine, the start for theirs.
  const bool senderRight = in.mine != in.rightToLeft;
  BubbleShape shape;
  shape.radii = senderRight ? CornerRadii{r, top, bottom, r} : CornerRadii{top, r, r, bottom};
  shape.tail = !in.sameAsNext && !in.bare;
  shape.tailRight = senderRight;
  return shape;
}

int maxBubbleWidth(int rowWidth, double textScale) {
  // The clamp turns a negative row width into 0; it needs widest to be 0 or more.
  const double widest = remWidth(textScale, bubble::kMaxWidth);
  // 0.82 x 300 is 245.99999… in binary: whole pixels are taken with a hair of slack.
  return int(std::floor(std::clamp(bubble::kMaxWidthShare * rowWidth, 0.0, widest) + 1e-6));
}

int mediaBubbleWidth(int rowWidth, double textScale) {
  return std::min(maxBubbleWidth(rowWidth, textScale), bubble::kMediaWidth);
}

QMargins paddingOf(BubbleLook look, bool bare, bool rightToLeft) {
  // Tested before the look, so a bare media bubble has no padding either.
  if (bare) return {};
  if (look == BubbleLook::media) return {3, 3, 3, 3};
  return rightToLeft ? QMargins(10, 6, 12, 5) : QMargins(12, 6, 10, 5);
}

QPainterPath bubblePath(const QRectF& r, const CornerRadii& radii) {
  const auto arcBox = [](double x, double y, double radius) {
    return QRectF(x, y, 2 * radius, 2 * radius);
  };
  QPainterPath path;
  path.moveTo(r.left() + radii.topLeft, r.top());
  path.lineTo(r.right() - radii.topRight, r.top());
  // Angles count anticlockwise from three o'clock, so -90 turns clockwise: with right 100, top 0
  // and radius 17 the arc runs from (83, 0) to (100, 17).
  path.arcTo(arcBox(r.right() - 2 * radii.topRight, r.top(), radii.topRight), 90, -90);
  path.lineTo(r.right(), r.bottom() - radii.bottomRight);
  path.arcTo(arcBox(r.right() - 2 * radii.bottomRight, r.bottom() - 2 * radii.bottomRight,
                    radii.bottomRight),
             0, -90);
  path.lineTo(r.left() + radii.bottomLeft, r.bottom());
  path.arcTo(arcBox(r.left(), r.bottom() - 2 * radii.bottomLeft, radii.bottomLeft), 270, -90);
  path.lineTo(r.left(), r.top() + radii.topLeft);
  path.arcTo(arcBox(r.left(), r.top(), radii.topLeft), 180, -90);
  path.closeSubpath();
  return path;
}

QPainterPath tailPath(const QSizeF& bubbleSize, bool right) {
  QPainterPath tail;
  tail.moveTo(0, 0);
  tail.cubicTo(1, 6, 5, 11, bubble::kTailWidth, bubble::kTailHeight);
  tail.lineTo(0, bubble::kTailHeight);
  tail.closeSubpath();
  const double y = bubbleSize.height() - bubble::kTailHeight;
  if (right) return tail.translated(bubbleSize.width() - bubble::kTailReach, y);
  // The scale acts on the points before the translation, so x becomes kTailReach - x, the mirror
  // image of the right tail.
  return QTransform().translate(bubble::kTailReach, y).scale(-1, 1).map(tail);
}

}  // namespace mirelvoss
