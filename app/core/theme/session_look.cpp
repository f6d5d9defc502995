#include "app/core/theme/session_look.h"

#include "app/core/session/session.h"

namespace mirelvoss {

const Provider<SessionLook> sessionLookProvider("sessionLook", [](Ref ref) {
  // The last known state counts, also while the session reloads or after a failed reload.
  return ref.watch(sessionProvider.select([](const std::shared_ptr<SessionController>& session) {
    SessionLook look;
    const SessionState* state = session->value().value();
    if (state && state->me()) look.appearance = state->me()->appearance;
    look.ready = state && state->isReady();
    return look;
  }));
});

}  // namespace mirelvoss
