#include "app/features/chats/chat_list_pane.h"

#include "app/features/common/look.h"

namespace mirelvoss {

ChatListPane::ChatListPane(std::optional<QString> selectedChatId, QWidget* parent)
    : ListPane(parent), selected_(std::move(selectedChatId)) {
  setObjectName("chat-list-pane");
  setAutoFillBackground(true);
  ScreenLook::attach(this, ScreenTheme::rest);
}

FindScreen::FindScreen(QWidget* parent) : QWidget(parent) {
  setObjectName("find-screen");
  setAutoFillBackground(true);
  ScreenLook::attach(this, ScreenTheme::rest);
}

}  // namespace mirelvoss

#include "moc_chat_list_pane.cpp"
