#pragma once
// The pointer gestures of a bubble or centred line, claimed only where a callback is given:
// a secondary (right) click, a long press, a double click and a click. Presses that a piece
// inside does not take (a link does) reach the target, so the whole area answers; a left
// press on an enabled control inside (a button, a piece that takes the focus on a click) stays
// the control's even when the control lets it through.
//
//   auto* gestures = new BubbleGestures(bubble);
//   gestures->secondary = [](QPoint global) { openMenuAt(global); };
//   gestures->doubleTap = hearts ? std::function<void()>([] { heart(); }) : nullptr;

#include <functional>

#include <QObject>
#include <QPoint>
#include <QTimer>

class QWidget;

namespace mirelvoss {

class BubbleGestures : public QObject {
  Q_OBJECT

 public:
  // Filters the target's pointer events for as long as both live.
  explicit BubbleGestures(QWidget* target);

  std::function<void(QPoint global)> secondary;
  std::function<void()> longPress;
  std::function<void()> doubleTap;
  std::function<void()> tap;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QTimer hold_;
  QPoint pressedAt_;
  bool pressed_ = false;
  bool held_ = false;
};

}  // namespace mirelvoss
