#include "app/features/chats/chats_state.h"

#include "app/core/net/api.h"
#include "app/features/shell/routes.h"
#include "base/router/location.h"

namespace mirelvoss {

const FutureFamily<std::optional<ChatProfileDto>, ChatKey> chatProfileReadProvider(
    "chatProfileRead", [](Ref ref, ChatKey key) -> QCoro::Task<std::optional<ChatProfileDto>> {
      auto api = ref.watch(apiProvider);
      // The id comes from a location: it goes into the request path only as one segment.
      if (!isUsableId(key.second)) co_return std::nullopt;
      try {
        co_return co_await api->get<ChatProfileDto>(
            QStringLiteral("/api/chats/") + encodePathComponent(key.second),
            readRecord<ChatProfileDto>);
      } catch (const ApiException&) {
        co_return std::nullopt;
      }
    });

}  // namespace mirelvoss
