#include "app/features/chat/chat_screen.h"

#include "app/features/common/look.h"

namespace mirelvoss {

ChatScreen::ChatScreen(QString id, QWidget* parent) : QWidget(parent), id_(std::move(id)) {
  setObjectName("chat-screen");
  setAutoFillBackground(true);
  ScreenLook::attach(this, ScreenTheme::chat);
}

}  // namespace mirelvoss

#include "moc_chat_screen.cpp"
