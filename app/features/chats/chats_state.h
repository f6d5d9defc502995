#pragma once
// The chat state that the conversation screens read through the container. For now: one
// chat's profile as the service gives it, which the chats shell reads again after a send was
// refused because of a block.
//
//   auto profile = container.read(chatProfileReadProvider(ChatKey{accountId, chatId}));
//   container.invalidate(chatProfileReadProvider);        // every chat reads its profile again

#include <optional>
#include <utility>

#include <QString>

#include "app/gen/api.h"
#include "base/future_provider.h"

namespace mirelvoss {

// The signed-in account's id and a chat's id.
using ChatKey = std::pair<QString, QString>;

// GET "/api/chats/<id>" as the chat's profile, one per account and chat, kept until
// invalidated; none when the call fails with an ApiException, or when the id cannot name a
// chat.
extern const FutureFamily<std::optional<ChatProfileDto>, ChatKey> chatProfileReadProvider;

}  // namespace mirelvoss
