#pragma once
// The providers of the sync engine.
//
//   auto sync = container.read(chatSyncProvider);   // null while there is no socket or user

#include <memory>

#include "app/core/sync/sync.h"
#include "base/clock.h"
#include "base/provider.h"

namespace mirelvoss {

// The store clock: the created time of outbox rows, typing intervals, the answer windows.
extern const Provider<Clock*> storeClockProvider;

// One engine per signed-in user and socket: rebuilt when either changes (a session change
// that keeps the user keeps the engine), started when made and closed when disposed.
extern const Provider<std::shared_ptr<ChatSync>> chatSyncProvider;

}  // namespace mirelvoss
