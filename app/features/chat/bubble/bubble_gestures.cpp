/*
 * Turns the raw mouse events of a widget into tap, double tap, long press and right-click
 * callbacks through an event filter. A left press arms pressed_ and the hold timer, and the
 * release then decides between a tap and the end of a hold. Movement disarms both. Callbacks are
 * looked up when the event arrives, so an unset one simply has no effect.
 */
#include "app/features/chat/bubble/bubble_gestures.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMouseEvent>
#include <QStyleHints>
#include <QWidget>

namespace mirelvoss {
namespace {

// An enabled button, or a piece that takes the focus on a click (a link, a slider), under the
// point: its presses are its own even when it lets them through (a label link).
bool onControl(const QWidget* area, QPoint at) {
  // Climbs from the deepest child to the area, which is itself not tested. A disabled button does
  // not end the climb, so a press on it can still count for the area.
  for (const QWidget* w = area->childAt(at); w != nullptr && w != area; w = w->parentWidget()) {
    const bool control =
        qobject_cast<const QAbstractButton*>(w) != nullptr || (w->focusPolicy() & Qt::ClickFocus);
    if (control && w->isEnabled()) return true;
  }
  return false;
}

}  // namespace

BubbleGestures::BubbleGestures(QWidget* target) : QObject(target) {
  hold_.setSingleShot(true);
  hold_.setInterval(QGuiApplication::styleHints()->mousePressAndHoldInterval());
  connect(&hold_, &QTimer::timeout, this, [this] {
    // Remembered until the release, which is then swallowed instead of becoming a tap.
    held_ = true;
    if (longPress) longPress();
  });
  target->installEventFilter(this);
}

bool BubbleGestures::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseButtonPress: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      // Only the left button is left to controls; a right click on a link still reaches secondary.
      if (mouse->button() == Qt::LeftButton &&
          onControl(static_cast<QWidget*>(watched), mouse->position().toPoint())) {
        pressed_ = false;
        return false;
      }
      if (mouse->button() == Qt::RightButton) {
        if (!secondary) return false;
        secondary(mouse->globalPosition().toPoint());
        return true;
      }
      if (mouse->button() != Qt::LeftButton) return false;
      pressed_ = true;
      held_ = false;
      pressedAt_ = mouse->globalPosition().toPoint();
      if (longPress) hold_.start();
      // The press is consumed only if some left-button callback could use it; otherwise it goes on
      // to the widget.
      return bool(longPress) || bool(tap) || bool(doubleTap);
    }
    case QEvent::MouseMove: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      // With a drag distance of 10, a move of 6 across and 4 down already cancels both the hold
      // and the tap.
      if (pressed_ && (mouse->globalPosition().toPoint() - pressedAt_).manhattanLength() >=
                          QApplication::startDragDistance()) {
        hold_.stop();
        pressed_ = false;
      }
      return false;
    }
    case QEvent::MouseButtonRelease: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      if (mouse->button() != Qt::LeftButton) return false;
      hold_.stop();
      const bool wasPressed = std::exchange(pressed_, false);
      if (std::exchange(held_, false)) return true;
      if (!wasPressed || !tap) return false;
      tap();
      return true;
    }
    case QEvent::MouseButtonDblClick: {
      auto* mouse = static_cast<QMouseEvent*>(event);
      if (mouse->button() != Qt::LeftButton || !doubleTap) return false;
      if (onControl(static_cast<QWidget*>(watched), mouse->position().toPoint())) return false;
      hold_.stop();
      // Qt sends another release after the double click; with pressed_ cleared it gives no further
      // tap. The first click of the pair has already given its own.
      pressed_ = false;
      doubleTap();
      return true;
    }
    default:
      return false;
  }
}

}  // namespace mirelvoss

#include "moc_bubble_gestures.cpp"
