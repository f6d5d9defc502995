/*
 * Filters the key presses of the whole application and turns three of them into calls to the
 * page's handlers. The event filter narrows the stream to the focused widget's own event; handle
 * then decides by key, modifiers and the place of the focus whether to consume it. A false lets Qt
 * deliver the key as usual.
 */
#include "app/features/chat/chat_keys.h"

#include <QApplication>
#include <QKeyEvent>

#include "app/features/common/in_view.h"
#include "app/features/shell/shell.h"

namespace mirelvoss {

ChatKeys::ChatKeys(QWidget* page, Handlers handlers)
    : QObject(page), page_(page), handlers_(std::move(handlers)) {
  qApp->installEventFilter(this);
}

ChatKeys::~ChatKeys() {
  // qApp is null once the application object is gone.
  if (qApp) qApp->removeEventFilter(this);
}

bool ChatKeys::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress) return false;
  // A key event travels up from the focused widget; it is looked at once, where it starts.
  QWidget* focus = QApplication::focusWidget();
  if (!focus || watched != focus) return false;
  return handle(*static_cast<QKeyEvent*>(event), focus);
}

bool ChatKeys::within(const QWidget* focus) const {
  return focus == page_ || page_->isAncestorOf(focus);
}

bool ChatKeys::fromTheList(const QWidget* focus) const {
  if (!isWide(page_) || !InFront::of(page_)) return false;
  for (QWidget* above = page_->parentWidget(); above; above = above->parentWidget()) {
    if (qobject_cast<ChatsShell*>(above)) return above->isAncestorOf(focus);
  }
  return false;
}

bool ChatKeys::handle(const QKeyEvent& key, QWidget* focus) {
  if (key.type() != QEvent::KeyPress || key.isAutoRepeat()) return false;
  if (!page_ || !focus || !page_->isVisible()) return false;
  // The keypad flag is dropped before the exact comparison, so Ctrl+Shift+F is not ctrlOnly and
  // passes on.
  const Qt::KeyboardModifiers mods = key.modifiers() & ~Qt::KeypadModifier;
  const bool ctrlOnly = mods == Qt::ControlModifier;
  if (key.key() == Qt::Key_F && ctrlOnly) {
    if (!within(focus) && !fromTheList(focus)) return false;
    if (handlers_.openSearch) handlers_.openSearch();
    // Consumed even without a handler, unlike paste and escape, whose own answer decides.
    return true;
  }
  if (!within(focus)) return false;
  if (key.key() == Qt::Key_V && ctrlOnly) return handlers_.paste && handlers_.paste();
  if (key.key() == Qt::Key_Escape) return handlers_.escape && handlers_.escape();
  return false;
}

}  // namespace mirelvoss

#include "moc_chat_keys.cpp"
