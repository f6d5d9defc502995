/*
 * Draws one of ten line icons into a box of whatever size by scaling the painter to a fixed grid
 * and stroking shapes given in grid coordinates. The pen is set once before the switch, so the
 * icons share a line weight and take their colour from the caller. State is saved first and
 * restored last, which hands the painter back with its former transform, pen, brush and font.
 */
#include "app/features/chat/bubble/bubble_glyphs.h"

#include <QFont>
#include <QPainterPath>

namespace mirelvoss {

void paintGlyph(QPainter& painter, const QRectF& box, BubbleGlyph glyph, const QColor& colour) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  // Drawn on a 24 by 24 grid.
  painter.translate(box.topLeft());
  // The axes scale separately, so a box that is not square stretches the icon.
  painter.scale(box.width() / 24, box.height() / 24);
  // The pen width is in grid units and scales with the shapes: 1.8 becomes 1.5 in a box 20 wide.
  painter.setPen(QPen(colour, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.setBrush(Qt::NoBrush);
  switch (glyph) {
    case BubbleGlyph::phone: {
      QPainterPath p;
      p.moveTo(6, 3);
      p.lineTo(9.5, 3.5);
      p.lineTo(10.5, 8);
      p.lineTo(8.5, 10);
      p.cubicTo(9.5, 12.5, 11.5, 14.5, 14, 15.5);
      p.lineTo(16, 13.5);
      p.lineTo(20.5, 14.5);
      p.lineTo(21, 18);
      p.cubicTo(20, 20.5, 17, 21.5, 14, 20);
      p.cubicTo(9, 17.5, 6.5, 15, 4, 10);
      p.cubicTo(2.5, 7, 3.5, 4, 6, 3);
      painter.drawPath(p);
      break;
    }
    case BubbleGlyph::camera:
      painter.drawRoundedRect(QRectF(2.5, 6.5, 13, 11), 2, 2);
      painter.drawPolygon(QPolygonF({{15.5, 10.5}, {21.5, 7}, {21.5, 17}, {15.5, 13.5}}));
      break;
    case BubbleGlyph::lock:
      painter.drawRoundedRect(QRectF(5, 10.5, 14, 10), 2, 2);
      // Arc angles count in sixteenths of a degree, counterclockwise from three o'clock. This is
      // the upper half of the ellipse, from (16, 10) over the top to (8, 10), and the two short
      // lines join its ends to the body.
      painter.drawArc(QRectF(8, 4, 8, 12), 0, 180 * 16);
      painter.drawLine(QPointF(8, 10), QPointF(8, 10.5));
      painter.drawLine(QPointF(16, 10), QPointF(16, 10.5));
      break;
    case BubbleGlyph::picture:
      painter.drawRoundedRect(QRectF(3, 4, 18, 16), 2, 2);
      painter.drawEllipse(QPointF(9, 9.5), 1.8, 1.8);
      painter.drawPolyline(
          QPolygonF({{3.5, 18}, {10, 12.5}, {14, 16}, {16.5, 13.5}, {20.5, 17.5}}));
      break;
    case BubbleGlyph::film:
      painter.drawRoundedRect(QRectF(4, 3, 16, 18), 2, 2);
      painter.drawLine(QPointF(8, 3), QPointF(8, 21));
      painter.drawLine(QPointF(16, 3), QPointF(16, 21));
      painter.drawLine(QPointF(4, 12), QPointF(20, 12));
      break;
    case BubbleGlyph::document:
      painter.drawPolygon(QPolygonF({{6, 3}, {14, 3}, {19, 8}, {19, 21}, {6, 21}}));
      painter.drawPolyline(QPolygonF({{14, 3}, {14, 8}, {19, 8}}));
      painter.drawLine(QPointF(9, 13), QPointF(16, 13));
      painter.drawLine(QPointF(9, 17), QPointF(16, 17));
      break;
    case BubbleGlyph::microphone:
      painter.drawRoundedRect(QRectF(9, 3, 6, 11), 3, 3);
      // The lower half of the circle; its lowest point is y 18, where the stem starts.
      painter.drawArc(QRectF(5.5, 5, 13, 13), 180 * 16, 180 * 16);
      painter.drawLine(QPointF(12, 18), QPointF(12, 21));
      break;
    case BubbleGlyph::smile:
      painter.drawEllipse(QPointF(12, 12), 9, 9);
      // Runs from 200 to 340 degrees, so the mouth stops 20 degrees short of horizontal at both
      // ends.
      painter.drawArc(QRectF(7.5, 8, 9, 8), 200 * 16, 140 * 16);
      painter.drawPoint(QPointF(9, 10));
      painter.drawPoint(QPointF(15, 10));
      break;
    case BubbleGlyph::gif: {
      painter.drawRoundedRect(QRectF(2.5, 5, 19, 14), 2, 2);
      QFont font;
      // Also in grid units: the letters grow with the box, to 14 in one 48 wide.
      font.setPixelSize(7);
      font.setBold(true);
      painter.setFont(font);
      painter.drawText(QRectF(2.5, 5, 19, 14), Qt::AlignCenter, QStringLiteral("GIF"));
      break;
    }
    case BubbleGlyph::clip: {
      QPainterPath p;
      p.moveTo(16, 7);
      p.lineTo(9, 14.5);
      p.cubicTo(7.5, 16, 9.5, 18, 11, 16.5);
      p.lineTo(18, 9);
      p.cubicTo(20.5, 6.5, 17, 3, 14.5, 5.5);
      p.lineTo(6.5, 13.5);
      p.cubicTo(3, 17, 8, 22, 11.5, 18.5);
      p.lineTo(17.5, 12.5);
      painter.drawPath(p);
      break;
    }
  }
  painter.restore();
}

}  // namespace mirelvoss
