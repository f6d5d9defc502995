/*
 * Paints the call icons as strokes and simple shapes measured in fractions of the box width, so
 * they scale with the box and keep their proportions in a square one. paintCallIcon() sets a round
 * pen and no brush, then either draws the icon itself or passes it to a helper that relies on that
 * pen. The "off" icons are the plain ones with drawSlash() on top. The painter's state is saved
 * and restored around it all, so the caller's pen, brush and font survive.
 */
#include "app/features/common/call_icons.h"

#include <QPainter>
#include <QPainterPath>

namespace mirelvoss {
namespace {

void drawMic(QPainter& p, const QRectF& b) {
  const double w = b.width();
  p.drawRoundedRect(QRectF(b.center().x() - w * 0.14, b.top() + w * 0.08, w * 0.28, w * 0.5),
                    w * 0.14, w * 0.14);
  // Arc angles are in sixteenths of a degree: from the left, 180 degrees counterclockwise through
  // the bottom. The arc's lowest point is at 0.26 + 0.46 = 0.72 of the width, where the stem
  // begins.
  p.drawArc(QRectF(b.center().x() - w * 0.27, b.top() + w * 0.26, w * 0.54, w * 0.46), 180 * 16,
            180 * 16);
  p.drawLine(QPointF(b.center().x(), b.top() + w * 0.72), QPointF(b.center().x(), b.bottom()));
}

void drawCamera(QPainter& p, const QRectF& b) {
  const double w = b.width();
  p.drawRoundedRect(QRectF(b.left() + w * 0.06, b.top() + w * 0.26, w * 0.6, w * 0.48), w * 0.08,
                    w * 0.08);
  // The lens widens away from the body: its near edge spans 0.44 to 0.56 of the width, its far
  // edge 0.3 to 0.7.
  QPainterPath lens;
  lens.moveTo(b.left() + w * 0.7, b.top() + w * 0.44);
  lens.lineTo(b.right() - w * 0.04, b.top() + w * 0.3);
  lens.lineTo(b.right() - w * 0.04, b.top() + w * 0.7);
  lens.lineTo(b.left() + w * 0.7, b.top() + w * 0.56);
  lens.closeSubpath();
  p.drawPath(lens);
}

void drawSlash(QPainter& p, const QRectF& b) {
  p.drawLine(b.topLeft() + QPointF(b.width() * 0.1, b.height() * 0.1),
             b.bottomRight() - QPointF(b.width() * 0.1, b.height() * 0.1));
}

void drawHandset(QPainter& p, const QRectF& b, double turn) {
  p.save();
  // With the origin at the box's centre the handset turns about its own middle, and the path below
  // can use offsets to both sides of zero. A positive turn is clockwise.
  p.translate(b.center());
  p.rotate(turn);
  const double w = b.width();
  QPainterPath path;
  path.moveTo(-w * 0.45, w * 0.05);
  path.cubicTo(-w * 0.25, -w * 0.22, w * 0.25, -w * 0.22, w * 0.45, w * 0.05);
  path.lineTo(w * 0.3, w * 0.2);
  path.lineTo(w * 0.16, w * 0.02);
  path.cubicTo(w * 0.05, -w * 0.03, -w * 0.05, -w * 0.03, -w * 0.16, w * 0.02);
  path.lineTo(-w * 0.3, w * 0.2);
  path.closeSubpath();
  // The handset is filled in the pen's colour, as the caller leaves no brush set. The restore()
  // below undoes this together with the rotation.
  p.setBrush(p.pen().color());
  p.drawPath(path);
  p.restore();
}

}  // namespace

void paintCallIcon(QPainter& p, CallIcon icon, const QRectF& box, const QColor& colour) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  // A box 24 wide gets a line of 2.16. Below about 17 the floor of 1.5 takes over, so small icons
  // do not fade.
  QPen pen(colour, std::max(1.5, box.width() * 0.09), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  const QRectF b = box;
  const double w = b.width();
  switch (icon) {
    case CallIcon::mic:
      drawMic(p, b);
      break;
    case CallIcon::micOff:
      drawMic(p, b);
      drawSlash(p, b);
      break;
    case CallIcon::camera:
      drawCamera(p, b);
      break;
    case CallIcon::cameraOff:
      drawCamera(p, b);
      drawSlash(p, b);
      break;
    case CallIcon::translate: {
      p.drawRoundedRect(QRectF(b.left(), b.top(), w * 0.58, w * 0.5), w * 0.08, w * 0.08);
      p.drawRoundedRect(QRectF(b.left() + w * 0.42, b.top() + w * 0.42, w * 0.58, w * 0.5),
                        w * 0.08, w * 0.08);
      QFont font = p.font();
      // A box 24 wide gives int(8.16) = 8 pixels, and one 12 wide would give 4 and is raised to 6.
      font.setPixelSize(std::max(6, int(w * 0.34)));
      font.setBold(true);
      p.setFont(font);
      p.drawText(QRectF(b.left(), b.top(), w * 0.58, w * 0.5), Qt::AlignCenter, "A");
      p.drawText(QRectF(b.left() + w * 0.42, b.top() + w * 0.42, w * 0.58, w * 0.5),
                 Qt::AlignCenter, QString(QChar(0x6F22)));
      break;
    }
    case CallIcon::chat: {
      QPainterPath path;
      path.addRoundedRect(QRectF(b.left(), b.top() + w * 0.08, w, w * 0.66), w * 0.2, w * 0.2);
      // Starts a new subpath at the bubble's lower edge (0.08 + 0.66 = 0.74). The tail stays open
      // there, as the bubble's own outline already closes it.
      path.moveTo(b.left() + w * 0.22, b.top() + w * 0.74);
      path.lineTo(b.left() + w * 0.18, b.bottom());
      path.lineTo(b.left() + w * 0.46, b.top() + w * 0.74);
      p.drawPath(path);
      break;
    }
    case CallIcon::hangUp:
      drawHandset(p, b, 0);
      break;
    case CallIcon::phone:
      // The same handset as for hangUp, turned 45 degrees counterclockwise.
      drawHandset(p, b, -45);
      break;
    case CallIcon::down:
      // Both strokes meet at 0.7 of the height in a square box, below their outer ends at 0.35,
      // which makes the point face down.
      p.drawLine(QPointF(b.left() + w * 0.15, b.top() + w * 0.35),
                 b.center() + QPointF(0, w * 0.2));
      p.drawLine(QPointF(b.right() - w * 0.15, b.top() + w * 0.35),
                 b.center() + QPointF(0, w * 0.2));
      break;
    case CallIcon::devices:
      p.drawRoundedRect(QRectF(b.left(), b.top() + w * 0.12, w * 0.7, w * 0.5), w * 0.06, w * 0.06);
      p.drawLine(QPointF(b.left() + w * 0.35, b.top() + w * 0.62),
                 QPointF(b.left() + w * 0.35, b.top() + w * 0.8));
      p.drawLine(QPointF(b.left() + w * 0.15, b.top() + w * 0.82),
                 QPointF(b.left() + w * 0.55, b.top() + w * 0.82));
      p.drawRoundedRect(QRectF(b.left() + w * 0.78, b.top() + w * 0.3, w * 0.22, w * 0.55),
                        w * 0.05, w * 0.05);
      break;
    case CallIcon::network:
      // Four bars share a foot at 0.08 above the bottom and grow by 0.2 each: 0.14, 0.34, 0.54 and
      // 0.74 of the width.
      for (int i = 0; i < 4; ++i) {
        const double x = b.left() + w * (0.12 + i * 0.25);
        p.drawLine(QPointF(x, b.bottom() - w * 0.08),
                   QPointF(x, b.bottom() - w * (0.22 + i * 0.2)));
      }
      break;
    case CallIcon::person:
      p.setBrush(colour);
      p.setPen(Qt::NoPen);
      p.drawEllipse(QRectF(b.center().x() - w * 0.2, b.top() + w * 0.05, w * 0.4, w * 0.4));
      // Only the upper half of the ellipse is drawn. Its rectangle reaches past the box, but the
      // half ends at 0.52 + 0.45 = 0.97.
      p.drawPie(QRectF(b.left() + w * 0.1, b.top() + w * 0.52, w * 0.8, w * 0.9), 0, 180 * 16);
      break;
    case CallIcon::flip:
      drawCamera(p, b);
      // The arc starts at 30 degrees and runs for 300, which leaves a gap of 60 degrees facing
      // right inside the camera's body.
      p.drawArc(QRectF(b.left() + w * 0.18, b.top() + w * 0.34, w * 0.32, w * 0.32), 30 * 16,
                300 * 16);
      break;
  }
  p.restore();
}

}  // namespace mirelvoss
