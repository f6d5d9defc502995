/*
 * Wires the call store to the session, the socket and the platform. What the store is built around
 * is watched, so a change there makes a new store; what a single call needs is wrapped in a
 * function and read when that function runs. The rest are default parts, each behind its own
 * provider so that it can be replaced alone.
 */
#include "app/core/call/call_providers.h"

#include "app/core/call/call_prefs.h"
#include "app/core/call/call_room.h"
#include "app/core/call/call_room_video.h"
#include "app/core/call/socket_call_room.h"
#include "app/core/session/session.h"
#include "app/core/socket/socket.h"
#include "app/platform/app_platform.h"

namespace mirelvoss {

const Provider<std::string> callMeProvider("callMe", [](Ref ref) {
  // Selects the id alone, so a session change that leaves the same user ready gives the same
  // value. No session, or a state that is not ready, gives the empty id.
  return ref.watch(sessionProvider.select([](const std::shared_ptr<SessionController>& session) {
    const SessionState* state = session ? session->value().value() : nullptr;
    return state && state->isReady() ? state->me()->id : std::string();
  }));
});

const Provider<Clock*> callClockProvider("callClock",
                                         [](Ref) -> Clock* { return &SystemClock::instance(); });

const Provider<Microphone*> callMicrophoneProvider("callMicrophone", [](Ref) {
  return AppPlatform::current().microphone();
});

const Provider<std::shared_ptr<CallHost>> callHostProvider("callHost", [](Ref) {
  return std::make_shared<CallHost>();
});

const Provider<CallRoomFactory> callRoomFactoryProvider("callRoomFactory", [](Ref) {
  // Each run makes a separate room with its own connector, since a room stays closed after its
  // call.
  return CallRoomFactory([]() -> std::shared_ptr<CallRoom> {
    return std::make_shared<SocketCallRoom>(webSocketConnector(SystemClock::instance()));
  });
});

const Provider<std::shared_ptr<CallConnectivity>> callConnectivityProvider(
    "callConnectivity", [](Ref) -> std::shared_ptr<CallConnectivity> {
      return std::make_shared<PlatformConnectivity>(systemConnectivityReader());
    });

const Provider<std::shared_ptr<CallStore>> callStoreProvider(
    "callStore", [](Ref ref) -> std::shared_ptr<CallStore> {
      CallStore::Parts parts;
      parts.socket = ref.watch(chatSocketProvider);
      parts.me = ref.watch(callMeProvider);
      parts.clock = ref.watch(callClockProvider);
      parts.host = ref.watch(callHostProvider);
      // These functions can outlive the provider's ref, so each checks mounted() first and
      // otherwise gives null or an empty function. Watching here instead would replace the store,
      // and end its call, whenever one of these parts changed.
      parts.microphone = [ref]() -> Microphone* {
        return ref.mounted() ? ref.read(callMicrophoneProvider) : nullptr;
      };
      parts.prefsLoader = [ref] {
        return ref.mounted() ? ref.read(callPrefsLoaderProvider) : CallPrefsLoader();
      };
      parts.roomFactory = [ref] {
        return ref.mounted() ? ref.read(callRoomFactoryProvider) : CallRoomFactory();
      };
      parts.connectivity = [ref]() -> std::shared_ptr<CallConnectivity> {
        return ref.mounted() ? ref.read(callConnectivityProvider) : nullptr;
      };
      auto store = std::make_shared<CallStore>(std::move(parts));
      store->build();
      // The callback holds its own reference, so the store still exists when close runs.
      ref.onDispose([store] { store->close(); });
      return store;
    });

}  // namespace mirelvoss
