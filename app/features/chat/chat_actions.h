#pragma once
// What the chat page does for one message: the bubbles' callbacks (the menu, a heart, a link,
// a retried translation, a quoted message brought into view) and the message menu's actions
// (react, reply, edit, copy, the text as written, the fix sheet, an unclear translation,
// report, delete). Each step that waits checks afterwards that the page still lives before it
// changes the page or shows a toast; a store call that answers false shows "error.offline".
//
//   context->actions = chatBubbleActions(page);   // on every build of the page
//   openChatMenu(page, message, at);               // what a right click does

#include <optional>

#include <QCoro/QCoroTask>
#include <QPoint>
#include <QPointer>

#include "app/features/chat/bubble/bubble_context.h"
#include "app/features/chat/menu/message_menu.h"

namespace mirelvoss {

class ChatScreen;

// The seven callbacks every row of the page gets.
BubbleActions chatBubbleActions(ChatScreen* page);

// The menu's choices carried out on the page.
MenuActions chatMenuActions(ChatScreen* page);

// What the menu decides from: the message as the page knows it now.
MenuInput chatMenuInput(const ChatScreen& page, const ChatMessage& message);

// Opens the message menu (a sheet, or a card at the global point `at`) and carries out the
// choice; nothing without a store.
void openChatMenu(ChatScreen* page, const ChatMessage& message, std::optional<QPoint> at);

// The user finds the translation of the other person's message unclear: asked of the service
// unless the other person has switched the AI off (read afresh), which is said instead.
QCoro::Task<void> askUnclear(QPointer<ChatScreen> page, ChatMessage message);

}  // namespace mirelvoss
