#include "app/features/chat/voice/keyed_dialog.h"

namespace mirelvoss {

SharedFuture<std::optional<bool>> keyedDialog(QWidget* context, const char* key,
                                              const QString& title, const QString& text,
                                              const QList<DialogChoice>& choices,
                                              DialogIcon icon) {
  QWidget* window = context->window();
  const QList<QWidget*> before = window->findChildren<QWidget*>("ask", Qt::FindDirectChildrenOnly);
  SharedFuture<std::optional<bool>> answer = choose(context, title, text, choices, std::move(icon));
  for (QWidget* overlay : window->findChildren<QWidget*>("ask", Qt::FindDirectChildrenOnly)) {
    if (!before.contains(overlay)) overlay->setObjectName(key);
  }
  return answer;
}

}  // namespace mirelvoss
