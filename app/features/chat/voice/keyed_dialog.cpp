#include "app/features/chat/voice/keyed_dialog.h"

namespace mirelvoss {

SharedFuture<std::optional<bool>> keyedDialog(QWidget* context, const char* key,
                                              const QString& title, const QString& text,
                                              const QList<DialogChoice>& choices, DialogIcon icon,
                                              DialogHold hold) {
  QWidget* window = context->window();
  const QList<QWidget*> before = window->findChildren<QWidget*>("ask", Qt::FindDirectChildrenOnly);
  SharedFuture<std::optional<bool>> answer =
      choose(context, title, text, choices, std::move(icon), hold);
  for (QWidget* overlay : window->findChildren<QWidget*>("ask", Qt::FindDirectChildrenOnly)) {
    if (before.contains(overlay)) continue;
    overlay->setObjectName(key);
    // The dialog sits over the whole window but speaks of the screen that asked: it goes with
    // that screen, unanswered (the call screen closes when its call ended).
    QObject::connect(context, &QObject::destroyed, overlay, &QWidget::close);
  }
  return answer;
}

}  // namespace mirelvoss
