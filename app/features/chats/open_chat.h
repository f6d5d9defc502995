#pragma once
// Opening a chat's page so that its first frame shows the chat's thread, not a header over an
// empty one: the store reads the chat ahead first (or finishes the read-ahead that pressing the
// chat's row started), and the page then shows that copy while its own watch of the thread
// starts. Every way into a chat goes through here: a row of the chat list, the find page, a
// desktop notice, the call page.
//
// A chat already read ahead (or open elsewhere) opens at once. A read that takes longer than
// kReadWaitMs does not hold the click further: the page opens with its header and the thread
// follows. An opening asked for later, or a move to another location meanwhile, wins over
// one still waiting.
//
//   openChat(router, container->read(messagesRepoProvider), chatId);

#include <memory>

#include <QString>

namespace mirelvoss {

class MessagesRepo;
class Router;

inline constexpr int kReadWaitMs = 200;

// messages: the store, or null (nothing is read; the page opens at once).
void openChat(Router* router, std::shared_ptr<MessagesRepo> messages, const QString& chatId);

}  // namespace mirelvoss
