#include "app/features/notify/unread_dot.h"

#include <algorithm>

#include "app/core/sync/messages_repo.h"

namespace mirelvoss {

const Provider<bool> trayUnreadProvider("trayUnread", [](ProviderRef<bool> ref) {
  std::shared_ptr<ChatsRepo> chats = ref.watch(chatsRepoProvider);
  if (!chats) return false;
  SelfHandle<bool> self = ref.self();
  ref.keep(chats->watch([self](std::vector<ChatSummary> list) {
    self.set(std::any_of(list.begin(), list.end(),
                         [](const ChatSummary& chat) { return chat.unread > 0; }));
  }));
  return false;
});

}  // namespace mirelvoss
