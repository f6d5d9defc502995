#pragma once
// The seam between the call store and the platform's own call service: the store tells the
// platform before a call's audio starts and when the call has ended, and the platform may put
// a call on hold or end it. The desktop has no such service: its host (the default) completes
// beforeAudio at once and never delivers a hold or a hang-up.
//
//   co_await host->beforeAudio(call, outgoing);            // before joining the media room
//   Subscription s = host->listenHangUps([](PlatformHangUp& r) { ...; r.handled = true; });

#include <functional>
#include <string>

#include <QCoro/QCoroTask>

#include "app/gen/protocol.h"
#include "base/subscription.h"

namespace mirelvoss {

// The platform asks to end a call; the listener that ended it sets handled.
struct PlatformHangUp {
  std::string callId;
  bool handled = false;
};

class CallHost {
 public:
  virtual ~CallHost() = default;

  // Completes when the platform is ready for the call's audio.
  virtual QCoro::Task<void> beforeAudio(CallDto call, bool outgoing);
  // The call that beforeAudio was told about has ended here.
  virtual void callEnded(const std::string& callId);
  // true: put on hold; false: released. Delivered synchronously.
  virtual Subscription listenHolds(std::function<void(bool held)> listener);
  // Delivered synchronously, so that the platform can read handled afterwards.
  virtual Subscription listenHangUps(std::function<void(PlatformHangUp& request)> listener);
};

}  // namespace mirelvoss
