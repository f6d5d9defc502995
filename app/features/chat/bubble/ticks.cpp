/*
 * Draws the marks as strokes on a grid of Tick::kWidth by Tick::kHeight units, scaled to the size
 * asked for. The widget is fixed at that grid size, so its own painting scales by 1. paintTick
 * saves and restores the painter, so a caller can use it amid other drawing.
 */
#include "app/features/chat/bubble/ticks.h"

#include <QPainterPath>
#include <QPen>

namespace mirelvoss {

void paintTick(QPainter& painter, QSizeF size, TickMark mark, const QColor& colour) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  // Scales the pen along with the points: at twice the size the 1.6 stroke comes out 3.2 wide.
  painter.scale(size.width() / Tick::kWidth, size.height() / Tick::kHeight);
  painter.setPen(QPen(colour, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.setBrush(Qt::NoBrush);
  const auto polyline = [&](std::initializer_list<QPointF> points) {
    // One path, so corners get the pen's round join. The list needs at least one point.
    QPainterPath path;
    path.moveTo(*points.begin());
    for (auto it = points.begin() + 1; it != points.end(); ++it) path.lineTo(*it);
    painter.drawPath(path);
  };
  switch (mark) {
    case TickMark::wait:
      painter.drawEllipse(QPointF(8, 5.5), 4.5, 4.5);
      polyline({{8, 3}, {8, 5.5}, {9.5, 6.5}});
      break;
    case TickMark::one:
      polyline({{3, 6}, {6, 9}, {13, 2}});
      break;
    case TickMark::two:
      polyline({{1, 6}, {4, 9}, {10, 2}});
      // The first tick's long arm moved right by 4.5, with only a stub of the short arm: a full
      // one would cross the first tick.
      polyline({{7.5, 8}, {8.5, 9}, {14.5, 2}});
      break;
  }
  painter.restore();
}

Tick::Tick(TickMark mark, QColor colour, QWidget* parent)
    : QWidget(parent), mark_(mark), colour_(std::move(colour)) {
  setObjectName("tick");
  setFixedSize(kWidth, kHeight);
  setAttribute(Qt::WA_TranslucentBackground);
}

void Tick::setMark(TickMark mark) {
  if (mark_ == mark) return;
  mark_ = mark;
  update();
}

void Tick::setColour(const QColor& colour) {
  if (colour_ == colour) return;
  colour_ = colour;
  update();
}

void Tick::setLabel(const QString& label) {
  setAccessibleName(label);
}

void Tick::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paintTick(painter, size(), mark_, colour_);
}

}  // namespace mirelvoss

#include "moc_ticks.cpp"
