/*
 * Draws the line glyphs of the chat screens and the round button that carries one. drawGlyph()
 * works in a 24 by 24 box at the painter's origin and needs no button, so other widgets can use it
 * after moving the painter. paintEvent() lays down the accent disc and the hover or press tint,
 * then centres that box and hands over to paintGlyph().
 */
#include "app/features/chats/glyph_button.h"

#include <QPainter>
#include <QPainterPath>
#include <QtMath>

#include "app/core/theme/theme_scope.h"

namespace mirelvoss {

GlyphButton::GlyphButton(Glyph glyph, const QString& tooltip, int size, bool filled,
                         QWidget* parent)
    : QToolButton(parent), glyph_(glyph), filled_(filled) {
  setFixedSize(size, size);
  setAutoRaise(true);
  setCursor(Qt::PointingHandCursor);
  setAttribute(Qt::WA_Hover);
  setToolTip(tooltip);
  setAccessibleName(tooltip);
  followLook(this, [this](const AppTheme&) { update(); });
}

// The save and restore pair keeps the pen, brush and the link's rotation from leaking into the
// caller's painter.
void GlyphButton::drawGlyph(QPainter& p, Glyph glyph, const QColor& colour, bool rtl) {
  p.save();
  p.setPen(QPen(colour, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  switch (glyph) {
    case Glyph::back: {
      // Mirrors the arrow around x = 12: its tip lies at x = 5 left to right and at x = 19 right
      // to left. The other glyphs ignore rtl.
      const double d = rtl ? -1 : 1;
      const QPointF c(12, 12);
      p.drawLine(c + QPointF(-7 * d, 0), c + QPointF(7 * d, 0));
      p.drawLine(c + QPointF(-7 * d, 0), c + QPointF(-1 * d, -6));
      p.drawLine(c + QPointF(-7 * d, 0), c + QPointF(-1 * d, 6));
      break;
    }
    case Glyph::gear: {
      QPainterPath teeth;
      // Eight spokes, 45 degrees apart, run from the rim at radius 6.5 out to 9.5; the first goes
      // from (18.5, 12) to (21.5, 12).
      for (int i = 0; i < 8; ++i) {
        const double a = qDegreesToRadians(i * 45.0);
        teeth.moveTo(12 + 6.5 * qCos(a), 12 + 6.5 * qSin(a));
        teeth.lineTo(12 + 9.5 * qCos(a), 12 + 9.5 * qSin(a));
      }
      p.drawPath(teeth);
      p.drawEllipse(QPointF(12, 12), 6.5, 6.5);
      p.drawEllipse(QPointF(12, 12), 2.5, 2.5);
      break;
    }
    case Glyph::pencil: {
      QPainterPath body;
      body.moveTo(5, 19);
      body.lineTo(6, 15);
      body.lineTo(16, 5);
      body.lineTo(19, 8);
      body.lineTo(9, 18);
      body.closeSubpath();
      p.drawPath(body);
      p.drawLine(QPointF(14, 7), QPointF(17, 10));
      break;
    }
    case Glyph::link: {
      // With the origin at the centre, the two links are drawn side by side, meeting at x = 0, and
      // the rotation tilts them up to the right.
      p.translate(12, 12);
      p.rotate(-45);
      p.drawRoundedRect(QRectF(-9, -3.5, 9, 7), 3.5, 3.5);
      p.drawRoundedRect(QRectF(0, -3.5, 9, 7), 3.5, 3.5);
      break;
    }
    case Glyph::share: {
      p.drawLine(QPointF(12, 4), QPointF(12, 15));
      p.drawLine(QPointF(12, 4), QPointF(8, 8));
      p.drawLine(QPointF(12, 4), QPointF(16, 8));
      QPainterPath tray;
      tray.moveTo(6, 12);
      tray.lineTo(6, 20);
      tray.lineTo(18, 20);
      tray.lineTo(18, 12);
      p.drawPath(tray);
      break;
    }
  }
  p.restore();
}

void GlyphButton::paintEvent(QPaintEvent*) {
  const Look look = lookOf(this);
  const QColor ink = filled_ ? look.onAppAccent : look.colours().ink;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  if (filled_) {
    p.setBrush(look.appAccent);
    p.drawEllipse(rect());
  }
  if (underMouse() || isDown()) {
    QColor overlay = ink;
    // The tint uses the glyph's own colour, so it shows on the accent disc as well as on a plain
    // button. Pressed wins over hovered.
    overlay.setAlphaF(isDown() ? 0.12f : 0.08f);
    p.setBrush(overlay);
    p.drawEllipse(rect());
  }
  // Centres the glyph box: a button of size 40 moves it by 8 each way.
  p.translate((width() - 24) / 2.0, (height() - 24) / 2.0);
  paintGlyph(p, ink, layoutDirection() == Qt::RightToLeft);
}

void GlyphButton::paintGlyph(QPainter& p, const QColor& colour, bool rtl) const {
  drawGlyph(p, glyph_, colour, rtl);
}

}  // namespace mirelvoss

#include "moc_glyph_button.cpp"
