/*
 * Draws the glyphs with one painter routine on a 24 by 24 grid and offers it in three forms: a
 * menu icon, a button and a passive mark. The button and the mark get their colour at each paint,
 * so a repaint is enough after a theme change. An icon is a finished picture in one colour and
 * must be made again.
 */
#include "app/features/chat/chat_glyphs.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include "app/core/theme/theme_scope.h"

namespace mirelvoss {

namespace {

// Shared by the plain and the crossed-out bell. It strokes with the pen and brush the caller has
// set and changes neither.
void drawBell(QPainter& p) {
  QPainterPath bell;
  bell.moveTo(6, 16.5);
  bell.lineTo(6, 11);
  bell.cubicTo(6, 7.2, 8.6, 4.8, 12, 4.8);
  bell.cubicTo(15.4, 4.8, 18, 7.2, 18, 11);
  bell.lineTo(18, 16.5);
  bell.lineTo(19.5, 18);
  bell.lineTo(4.5, 18);
  bell.closeSubpath();
  p.drawPath(bell);
  p.drawLine(QPointF(10.5, 20.5), QPointF(13.5, 20.5));
  p.drawLine(QPointF(12, 3), QPointF(12, 4.8));
}

}  // namespace

// The cases may change pen, brush and transform, so save and restore must enclose the whole switch
// for the caller to get its painter back unchanged.
void drawChatGlyph(QPainter& p, ChatGlyph glyph, const QColor& colour, bool rtl) {
  p.save();
  p.setPen(QPen(colour, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  switch (glyph) {
    case ChatGlyph::phone: {
      // A handset leaning to the start side; mirrored in right-to-left layouts.
      if (rtl) {
        // Together these map x to 24 - x: the handset's start at 6.5 lands on 17.5. Without the
        // shift the flipped glyph would fall left of the box.
        p.translate(24, 0);
        p.scale(-1, 1);
      }
      QPainterPath handset;
      handset.moveTo(6.5, 4);
      handset.lineTo(9.5, 4);
      handset.lineTo(11, 8.5);
      handset.lineTo(8.8, 10);
      handset.cubicTo(9.8, 12.3, 11.7, 14.2, 14, 15.2);
      handset.lineTo(15.5, 13);
      handset.lineTo(20, 14.5);
      handset.lineTo(20, 17.5);
      handset.cubicTo(20, 18.9, 18.9, 20, 17.5, 20);
      handset.cubicTo(10.6, 20, 4, 13.4, 4, 6.5);
      handset.cubicTo(4, 5.1, 5.1, 4, 6.5, 4);
      handset.closeSubpath();
      p.drawPath(handset);
      break;
    }
    case ChatGlyph::video: {
      if (rtl) {
        p.translate(24, 0);
        p.scale(-1, 1);
      }
      p.drawRoundedRect(QRectF(3, 7, 12.5, 10), 2.5, 2.5);
      QPainterPath lens;
      lens.moveTo(15.5, 10.5);
      lens.lineTo(21, 7.5);
      lens.lineTo(21, 16.5);
      lens.lineTo(15.5, 13.5);
      p.drawPath(lens);
      break;
    }
    case ChatGlyph::search:
      p.drawEllipse(QPointF(10.5, 10.5), 6, 6);
      p.drawLine(QPointF(15, 15), QPointF(20, 20));
      break;
    case ChatGlyph::more:
      // The dots are filled, not stroked; the pen of width 2 would grow their radius from 1.9 to
      // 2.9.
      p.setPen(Qt::NoPen);
      p.setBrush(colour);
      for (double y : {5.5, 12.0, 18.5}) p.drawEllipse(QPointF(12, y), 1.9, 1.9);
      break;
    case ChatGlyph::person:
      p.drawEllipse(QPointF(12, 8.5), 4, 4);
      // Qt counts arc angles in sixteenths of a degree, so this is the upper half of the ellipse.
      // The rectangle reaches down to y 26, but the drawn half stays between 14 and 20.
      p.drawArc(QRectF(4.5, 14, 15, 12), 0, 180 * 16);
      break;
    case ChatGlyph::bell:
      drawBell(p);
      break;
    case ChatGlyph::bellOff:
      drawBell(p);
      p.drawLine(QPointF(4, 4), QPointF(20, 20));
      break;
  }
  p.restore();
}

QIcon chatGlyphIcon(ChatGlyph glyph, const QColor& colour, bool rtl) {
  // 48 device pixels at ratio 2 make the 24 units the glyph is drawn in. The fill is required, as
  // a new pixmap's content is undefined.
  QPixmap pixmap(48, 48);
  pixmap.setDevicePixelRatio(2);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  drawChatGlyph(p, glyph, colour, rtl);
  p.end();
  return QIcon(pixmap);
}

// The base class wants a glyph of its own, so it is given one that is never painted: the
// paintGlyph override draws the chat glyph instead.
ChatGlyphButton::ChatGlyphButton(ChatGlyph glyph, const QString& tooltip, int size, QWidget* parent)
    : GlyphButton(Glyph::back, tooltip, size, false, parent), chatGlyph_(glyph) {}

void ChatGlyphButton::paintGlyph(QPainter& p, const QColor& colour, bool rtl) const {
  drawChatGlyph(p, chatGlyph_, colour, rtl);
}

GlyphMark::GlyphMark(ChatGlyph glyph, const QString& label, QWidget* parent)
    : QWidget(parent), glyph_(glyph) {
  setFixedSize(24, 24);
  setAccessibleName(label);
  setToolTip(label);
  followLook(this, [this](const AppTheme&) { update(); });
}

void GlyphMark::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  drawChatGlyph(p, glyph_, lookOf(this).colours().muted, layoutDirection() == Qt::RightToLeft);
}

}  // namespace mirelvoss

#include "moc_chat_glyphs.cpp"
