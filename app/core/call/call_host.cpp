/*
 * Gives the default host its inert bodies: beforeAudio finishes without waiting, and both listen
 * methods discard the listener.
 */
#include "app/core/call/call_host.h"

namespace mirelvoss {

QCoro::Task<void> CallHost::beforeAudio(CallDto, bool) {
  co_return;
}

void CallHost::callEnded(const std::string&) {}

Subscription CallHost::listenHolds(std::function<void(bool)>) {
  return {};
}

Subscription CallHost::listenHangUps(std::function<void(PlatformHangUp&)>) {
  return {};
}

}  // namespace mirelvoss
