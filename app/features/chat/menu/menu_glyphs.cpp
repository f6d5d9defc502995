/*
 * Draws the menu's icons, mostly as thin strokes on a grid of 24 by 24 units. paintMenuIcon maps
 * the grid onto the given box and sets a common pen, then the switch lays down the chosen shape.
 * The painter's state is saved first and restored last, so the mapping, pen and brush do not reach
 * the caller's later drawing.
 */
#include "app/features/chat/menu/menu_glyphs.h"

#include <QPainterPath>

#include "app/features/chats/glyph_button.h"

namespace mirelvoss {
namespace {

// Uses the pen and scale already set by paintMenuIcon. The can narrows from 12 units at the top to
// 10 at the bottom, and is left open because the lid line closes it.
void bin(QPainter& p) {
  p.drawLine(QPointF(4, 6.5), QPointF(20, 6.5));
  p.drawLine(QPointF(9.5, 6.5), QPointF(10, 4));
  p.drawLine(QPointF(10, 4), QPointF(14, 4));
  p.drawLine(QPointF(14, 4), QPointF(14.5, 6.5));
  QPainterPath can;
  can.moveTo(6, 6.5);
  can.lineTo(7, 20);
  can.lineTo(17, 20);
  can.lineTo(18, 6.5);
  p.drawPath(can);
}

}  // namespace

void paintMenuIcon(QPainter& p, const QRectF& box, MenuIcon icon, const QColor& colour, bool rtl) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.translate(box.topLeft());
  // In a box of 48 by 48, one unit is 2 wide, so the pen of 1.8 draws at 3.6. A box that is not
  // square stretches the icon.
  p.scale(box.width() / 24.0, box.height() / 24.0);
  QPen pen(colour, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(pen);
  // With a brush set, drawPath would fill even the open shapes.
  p.setBrush(Qt::NoBrush);
  switch (icon) {
    case MenuIcon::reply: {
      // Mirrors x to 24 - x, so the arrow's tip moves from 4 to 20. Without the shift, the flipped
      // arrow would land outside the box, to its left.
      if (rtl) {
        p.translate(24, 0);
        p.scale(-1, 1);
      }
      QPainterPath arrow;
      arrow.moveTo(9, 6);
      arrow.lineTo(4, 11);
      arrow.lineTo(9, 16);
      p.drawPath(arrow);
      QPainterPath tail;
      // Starts at the arrow's tip, so the two paths join there.
      tail.moveTo(4, 11);
      tail.lineTo(14, 11);
      tail.cubicTo(18, 11, 20, 13.5, 20, 18);
      p.drawPath(tail);
      break;
    }
    case MenuIcon::copy:
      p.drawRoundedRect(QRectF(8.5, 8.5, 11, 11), 2, 2);
      // Only the visible edges of the rear sheet: the line stops at 5.5, short of the front
      // sheet's edge at 8.5, which makes that one look nearer.
      p.drawPolyline(QPolygonF({QPointF(15.5, 5.5), QPointF(15.5, 4.5), QPointF(4.5, 4.5),
                                QPointF(4.5, 15.5), QPointF(5.5, 15.5)}));
      break;
    case MenuIcon::translate: {
      // An "A" beside a character stroke: text in another language.
      p.drawLine(QPointF(3, 5.5), QPointF(12, 5.5));
      p.drawLine(QPointF(7.5, 3.5), QPointF(7.5, 5.5));
      QPainterPath curl;
      curl.moveTo(10, 5.5);
      curl.cubicTo(9, 10, 6, 13, 3.5, 14.5);
      p.drawPath(curl);
      p.drawLine(QPointF(6, 9), QPointF(11, 13.5));
      p.drawPolyline(QPolygonF({QPointF(12.5, 20.5), QPointF(16.5, 10.5), QPointF(20.5, 20.5)}));
      p.drawLine(QPointF(14, 17), QPointF(19, 17));
      break;
    }
    case MenuIcon::help: {
      p.drawEllipse(QPointF(12, 12), 9, 9);
      QPainterPath hook;
      hook.moveTo(9.5, 9.5);
      hook.cubicTo(9.5, 6.5, 14.5, 6.5, 14.5, 9.5);
      hook.cubicTo(14.5, 11.5, 12, 11.5, 12, 14);
      p.drawPath(hook);
      // The dot is filled without an outline, as the pen would widen its radius from 1.1 to 2
      // units.
      p.setBrush(colour);
      p.setPen(Qt::NoPen);
      p.drawEllipse(QPointF(12, 17.2), 1.1, 1.1);
      break;
    }
    case MenuIcon::play: {
      QPainterPath triangle;
      triangle.moveTo(8, 5);
      triangle.lineTo(19, 12);
      triangle.lineTo(8, 19);
      triangle.closeSubpath();
      p.drawPath(triangle);
      break;
    }
    // The painter is already scaled to the grid, and rtl is handed on rather than applied here.
    case MenuIcon::pencil:
      // The same pencil as the round buttons'.
      GlyphButton::drawGlyph(p, Glyph::pencil, colour, rtl);
      break;
    case MenuIcon::download:
      p.drawLine(QPointF(12, 4), QPointF(12, 15));
      p.drawPolyline(QPolygonF({QPointF(7.5, 10.5), QPointF(12, 15), QPointF(16.5, 10.5)}));
      p.drawLine(QPointF(5, 19.5), QPointF(19, 19.5));
      break;
    case MenuIcon::flag: {
      p.drawLine(QPointF(5.5, 3.5), QPointF(5.5, 21));
      QPainterPath cloth;
      // The cloth starts and ends on the pole at x 5.5, so the pole serves as its fourth side.
      cloth.moveTo(5.5, 4.5);
      cloth.cubicTo(9, 2.5, 12, 6.5, 18.5, 4.5);
      cloth.lineTo(18.5, 13);
      cloth.cubicTo(12, 15, 9, 11, 5.5, 13);
      p.drawPath(cloth);
      break;
    }
    case MenuIcon::bin:
      bin(p);
      // The two bars lean inwards by 0.3 on the way down, following the taper of the can.
      p.drawLine(QPointF(10, 10), QPointF(10.3, 16.5));
      p.drawLine(QPointF(14, 10), QPointF(13.7, 16.5));
      break;
    case MenuIcon::binCross:
      bin(p);
      p.drawLine(QPointF(9.5, 10.5), QPointF(14.5, 16));
      p.drawLine(QPointF(14.5, 10.5), QPointF(9.5, 16));
      break;
  }
  p.restore();
}

}  // namespace mirelvoss
