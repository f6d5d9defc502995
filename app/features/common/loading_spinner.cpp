/*
 * Draws a turning arc: an endless animation runs from 0 to 360 degrees each second, and each new
 * value asks for a repaint that reads the angle back. It runs only between show and hide events.
 */
#include "app/features/common/loading_spinner.h"

#include <QPainter>

#include "app/core/i18n/t.h"
#include "app/core/theme/theme_scope.h"

namespace mirelvoss {

LoadingSpinner::LoadingSpinner(int side, QWidget* parent) : QWidget(parent) {
  setObjectName("loading-spinner");
  setFixedSize(side, side);
  setAccessibleName(t(locale(), "panel.loading"));
  turn_.setStartValue(0.0);
  turn_.setEndValue(360.0);
  turn_.setDuration(1000);
  turn_.setLoopCount(-1);
  connect(&turn_, &QVariantAnimation::valueChanged, this, [this] { update(); });
}

void LoadingSpinner::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  turn_.start();
}

void LoadingSpinner::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  turn_.stop();
}

void LoadingSpinner::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const double pen = width() / 10.0;
  p.setPen(QPen(lookOf(this).appAccent, pen, Qt::SolidLine, Qt::RoundCap));
  // The stroke reaches half its width outside the path, so the inset keeps it within the widget.
  const QRectF ring = QRectF(rect()).adjusted(pen, pen, -pen, -pen);
  const double angle = turn_.currentValue().toDouble();
  // drawArc counts sixteenths of a degree, counter-clockwise, so the minus turns the arc
  // clockwise: 90 degrees becomes -1440.
  p.drawArc(ring, int(-angle * 16), 100 * 16);
}

}  // namespace mirelvoss

#include "moc_loading_spinner.cpp"
