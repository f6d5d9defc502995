/*
 * Draws a flat 40 by 40 arrow button by hand, with a translucent disc of the ink colour behind the
 * arrow while it is hovered or pressed.
 */
#include "app/features/common/back_button.h"

#include <QPainter>

#include "app/core/theme/theme_scope.h"

namespace mirelvoss {

BackButton::BackButton(const QString& key, QWidget* parent) : QToolButton(parent) {
  setObjectName(key);
  setFixedSize(40, 40);
  setAutoRaise(true);
  setCursor(Qt::PointingHandCursor);
  setAttribute(Qt::WA_Hover);
}

void BackButton::paintEvent(QPaintEvent*) {
  const QColor ink = lookOf(this).colours().ink;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (underMouse() || isDown()) {
    QColor overlay = ink;
    overlay.setAlphaF(isDown() ? 0.12f : 0.08f);
    p.setPen(Qt::NoPen);
    p.setBrush(overlay);
    p.drawEllipse(rect());
  }
  p.setPen(QPen(ink, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  // Multiplying each x by d mirrors the arrow. The centre is at 20, so the tip lies at x = 13 in a
  // left-to-right layout and at x = 27 in a right-to-left one.
  const double d = layoutDirection() == Qt::RightToLeft ? -1 : 1;
  const QPointF c(width() / 2.0, height() / 2.0);
  p.drawLine(c + QPointF(-7 * d, 0), c + QPointF(7 * d, 0));
  p.drawLine(c + QPointF(-7 * d, 0), c + QPointF(-1 * d, -6));
  p.drawLine(c + QPointF(-7 * d, 0), c + QPointF(-1 * d, 6));
}

}  // namespace mirelvoss

#include "moc_back_button.cpp"
