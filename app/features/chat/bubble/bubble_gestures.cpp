#include "app/features/chat/bubble/bubble_gestures.h"

#include <QApplication>
#include <QMouseEvent>
#include <QStyleHints>
#include <QWidget>

namespace mirelvoss {

BubbleGestures::BubbleGestures(QWidget* target) : QObject(target) {
  hold_.setSingleShot(true);
  hold_.setInterval(QGuiApplication::styleHints()->mousePressAndHoldInterval());
  connect(&hold_, &QTimer::timeout, this, [this] {
    held_ = true;
    if (longPress) longPress();
  });
  target->installEventFilter(this);
}

bool BubbleGestures::eventFilter(QObject*, QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseButtonPress: {
      auto* mouse = static_cast<QMouseEvent*>(event);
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
      return bool(longPress) || bool(tap) || bool(doubleTap);
    }
    case QEvent::MouseMove: {
      auto* mouse = static_cast<QMouseEvent*>(event);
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
      hold_.stop();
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
