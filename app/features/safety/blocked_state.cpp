/*
 * Reads the blocked people per account and offers the signed-in account's list on top.
 * blockedProvider picks the family entry for the current account id, so a change of account moves
 * it to another entry.
 */
#include "app/features/safety/blocked_state.h"

#include "app/core/net/api.h"
#include "app/features/chats/chats_state.h"

namespace mirelvoss {
namespace {

ProviderOptions blockedWhileRead() {
  ProviderOptions options;
  options.autoDispose = true;
  return options;
}

}  // namespace

// A difference in another field counts as no change, so a field newly shown in the list has to be
// compared here too.
bool operator==(const PersonDto& a, const PersonDto& b) {
  return a.id == b.id && a.username == b.username && a.displayName == b.displayName;
}

// The account id is only the key and is not part of the request; it keeps one account's list apart
// from another's.
const FutureFamily<std::optional<BlockedList>, QString> blockedReadProvider(
    "blockedRead",
    [](Ref ref, QString) -> QCoro::Task<std::optional<BlockedList>> {
      auto api = ref.watch(apiProvider);
      try {
        BlocksResponse answer = co_await api->get<BlocksResponse>(QStringLiteral("/api/blocks"),
                                                                  readRecord<BlocksResponse>);
        co_return std::move(answer.blocked);
      } catch (const ApiException&) {
        // None means the read failed, unlike an empty list, which means nobody is blocked.
        co_return std::nullopt;
      }
    },
    blockedWhileRead());

const Provider<AsyncValue<std::optional<BlockedList>>> blockedProvider(
    "blocked",
    [](Ref ref) {
      // Only the account id is watched: other changes of the account do not read again.
      const std::optional<QString> account = ref.watch(chatAccountProvider);
      if (!account) return AsyncValue<std::optional<BlockedList>>::data(std::nullopt);
      return ref.watch(blockedReadProvider(*account));
    },
    blockedWhileRead());

}  // namespace mirelvoss
