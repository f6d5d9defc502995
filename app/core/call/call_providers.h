#pragma once
// How the rest of the application reaches the call store and what it is built from. Tests
// replace the clock, the microphone, the host, the preferences loader, the room factory and
// the connectivity with overrides of these providers.
//
//   auto store = container.read(callStoreProvider);
//   Subscription s = container.listen(callStoreProvider);   // keeps it and its call alive

#include <memory>
#include <string>

#include "app/core/call/call_host.h"
#include "app/core/call/call_store.h"
#include "app/platform/microphone.h"
#include "base/clock.h"
#include "base/provider.h"

namespace mirelvoss {

// The signed-in user's id while the session is Ready (its last value while it reloads or
// after a failed reload); empty otherwise. Calls exist only while it is known.
extern const Provider<std::string> callMeProvider;
// The clock of every call time and timer: the system's.
extern const Provider<Clock*> callClockProvider;
// The platform's microphone, asked before a call's audio.
extern const Provider<Microphone*> callMicrophoneProvider;
// The desktop's host: ready at once, never holds nor hangs up.
extern const Provider<std::shared_ptr<CallHost>> callHostProvider;
// A new store for every socket, user, clock and host, the previous one closed first. The
// microphone, the preferences loader, the room factory and the connectivity are read when a
// call needs them.
extern const Provider<std::shared_ptr<CallStore>> callStoreProvider;

}  // namespace mirelvoss
