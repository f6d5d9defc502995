#pragma once
// The call store's view of one call's media: opened once, when the call's token has come and
// the platform is ready, and left when the call stops. The media session reports its link
// and a loss through the events it was opened with; the store decides what they mean for the
// call. Until the media room is part of the application, callMediaOpenerProvider gives no
// opener and a call joins no room.
//
//   CallMediaOpener open = ref.read(callMediaOpenerProvider);
//   if (open) media = open(join, {.link = onLink, .lost = onLost});
//   media->leave();

#include <functional>
#include <memory>
#include <string>

#include "app/core/call/call_view.h"
#include "base/provider.h"

namespace mirelvoss {

// What joining a call's media room needs.
struct CallMediaJoin {
  std::string callId;
  std::string userId;
  std::string url;
  std::string token;
  bool camera = false;
  CallFacing facing = CallFacing::front;
  bool mic = true;
  bool held = false;
};

// Called on the event loop; the store ignores them once the call is over.
struct CallMediaEvents {
  std::function<void(SessionLink link)> link;
  std::function<void()> lost;
};

class CallMedia {
 public:
  virtual ~CallMedia() = default;
  // Leaves the room; nothing is reported afterwards.
  virtual void leave() = 0;
  virtual void setHeld(bool held) = 0;
};

using CallMediaOpener =
    std::function<std::shared_ptr<CallMedia>(const CallMediaJoin& join, CallMediaEvents events)>;

// Empty: calls join no room.
extern const Provider<CallMediaOpener> callMediaOpenerProvider;

}  // namespace mirelvoss
