#pragma once
// The delivery mark after the time of my own messages: a clock while the message waits in
// the outbox, one check once the service has it, two once it was delivered or read (read is
// told apart by colour, by the caller). Drawn on a 16 by 11 grid scaled to the box.

#include <QColor>
#include <QPainter>
#include <QSizeF>
#include <QString>
#include <QWidget>

namespace mirelvoss {

// In this order; the drawing is chosen by it.
enum class TickMark { wait = 0, one = 1, two = 2 };

// Draws the mark into a box of that size at the painter's origin, each axis scaled on its own.
void paintTick(QPainter& painter, QSizeF size, TickMark mark, const QColor& colour);

class Tick : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kWidth = 16;
  static constexpr int kHeight = 11;

  explicit Tick(TickMark mark = TickMark::one, QColor colour = {}, QWidget* parent = nullptr);

  // Each repaints only when what is drawn changed; the label is what screen readers say.
  void setMark(TickMark mark);
  void setColour(const QColor& colour);
  void setLabel(const QString& label);
  TickMark mark() const { return mark_; }
  const QColor& colour() const { return colour_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  TickMark mark_;
  QColor colour_;
};

}  // namespace mirelvoss
