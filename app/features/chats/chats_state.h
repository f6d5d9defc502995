#pragma once
// The chat state that the conversation screens read through the container: the chat list, the
// store's overview of every chat, one chat's summary, profile and thread, and whether any chat
// is unread. Everything follows the signed-in account: signed out (or at a gate) the list and
// the overviews are empty, profiles none and nothing unread; a store that still belongs to the
// previous account is never read; until the account's store has started, the list and the
// overviews are loading without a value.
//
//   container.listen(chatListProvider, [](const AsyncValue<ChatList>& list) { ... });
//   auto profile = container.read(chatProfileReadProvider(ChatKey{accountId, chatId}));
//   container.invalidate(chatProfileReadProvider);        // every chat reads its profile again

#include <optional>
#include <utility>
#include <vector>

#include <QString>

#include "app/core/sync/messages_repo.h"
#include "app/core/sync/sync_reads.h"
#include "app/gen/api.h"
#include "base/async_value.h"
#include "base/future_provider.h"
#include "base/provider.h"

namespace mirelvoss {

// Equal when they read the same on the wire and in the store, so that an equal thread read
// again is not published again.
bool operator==(const ChatMessage& a, const ChatMessage& b);

// The signed-in account's id and a chat's id.
using ChatKey = std::pair<QString, QString>;

// The id of the signed-in account while the session is Ready (also while it reloads); none
// signed out, at a gate, or before anything is known.
extern const Provider<std::optional<QString>> chatAccountProvider;

// The chat list in the service's order (ChatsRepo::watch of the account's store).
extern const Provider<AsyncValue<ChatList>> chatListProvider;

// The store's overview of every chat, by chat id (MessagesRepo::watchOverview).
extern const Provider<AsyncValue<ChatOverviews>> chatOverviewProvider;

// One chat of the list; none when the list has no value or no such chat. Kept.
extern const Family<std::optional<ChatSummary>, QString> chatSummaryProvider;

// The chat's profile for the signed-in account: none signed out. Dropped without readers; the
// kept read below answers the next one.
extern const Family<AsyncValue<std::optional<ChatProfileDto>>, QString> chatProfileProvider;

// GET "/api/chats/<id>" as the chat's profile, one per account and chat, kept until
// invalidated; none when the call fails with an ApiException, or when the id cannot name a
// chat.
extern const FutureFamily<std::optional<ChatProfileDto>, ChatKey> chatProfileReadProvider;

// The chat's thread from the store, oldest first with pending items last; loading while there
// is no store. Keyed by the chat alone; dropped without readers (the store's read-ahead copy
// serves the next opening), and subscribed again when the store changes.
extern const Family<AsyncValue<ChatMessages>, QString> threadProvider;

// Whether any chat of the list has an unread count above 0 (unreadCount of its summary and
// overview).
extern const Provider<bool> anyUnreadProvider;

// The unread count of one chat from its summary and its overview (none: nothing stored yet).
int unreadOf(const ChatSummary& summary, const ChatOverview* overview);

// The list as the chat list shows it: the service's order, except that a chat whose store
// holds a message newer than the list knows (stored above its lastSeq, or being sent) goes
// first, where the service puts it once the list is fetched again; several such chats newest
// first. The list itself (shared, not copied) when none has. The order and the preview of a
// row thus come from the same overview, so a row moves and shows its message at once.
ChatList shownOrder(const ChatList& list, const ChatOverviews* overviews);

}  // namespace mirelvoss
