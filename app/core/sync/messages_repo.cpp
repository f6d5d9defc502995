#include "app/core/sync/messages_repo.h"

#include "app/core/db/providers.h"
#include "app/core/log/log.h"
#include "app/core/net/api.h"
#include "app/core/session/session.h"
#include "base/async.h"

namespace mirelvoss {

namespace {

// The id of the signed-in user: of a Ready state, also while it reloads or after a failed
// reload kept the last one; else none.
std::optional<std::string> signedInUser(const std::shared_ptr<SessionController>& session) {
  if (!session) return std::nullopt;
  const SessionState* state = session->value().value();
  if (!state || !state->isReady() || !state->me()) return std::nullopt;
  return state->me()->id;
}

}  // namespace

const Provider<Clock*> storeClockProvider("storeClock",
                                          [](Ref) -> Clock* { return &SystemClock::instance(); });

const Provider<std::shared_ptr<ChatSync>> chatSyncProvider(
    "chatSync", [](Ref ref) -> std::shared_ptr<ChatSync> {
      std::shared_ptr<ChatSocket> socket = ref.watch(chatSocketProvider);
      const std::optional<std::string> user = ref.watch(sessionProvider.select(signedInUser));
      if (!socket || !user) return nullptr;
      std::shared_ptr<AppDatabase> database = ref.watch(appDatabaseProvider);
      Clock* clock = ref.watch(storeClockProvider);
      // The uploads of outgoing files go over the HTTPS client: a new client, a new engine.
      auto transport = std::make_shared<ApiUploadTransport>(ref.watch(apiProvider));
      const FolderFunction pending = ref.watch(pendingFilesFolderProvider);
      auto sync = std::make_shared<ChatSync>(database, *user, *clock, pending, socket, transport);
      sync->start();
      ref.onDispose([sync] { sync->close(); });
      return sync;
    });

}  // namespace mirelvoss
