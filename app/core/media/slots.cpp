#include "app/core/media/slots.h"

#include <algorithm>

namespace mirelvoss {

std::optional<SlotRelease> Slots::tryAcquire() {
  if (inUse_ >= capacity_) return std::nullopt;
  ++inUse_;
  return releaseFor();
}

QCoro::Task<SlotRelease> Slots::acquire(SharedFuture<void> abort) {
  if (std::optional<SlotRelease> now = tryAcquire()) co_return std::move(*now);
  const std::uint64_t id = nextWaiter_++;
  Completer<SlotRelease> served;
  waiters_.push_back(Waiter{id, served});
  abort.onFinished([this, alive = guard_.watch(), id] {
    if (!alive) return;
    auto it = std::find_if(waiters_.begin(), waiters_.end(),
                           [id](const Waiter& w) { return w.id == id; });
    if (it == waiters_.end()) return;  // already served
    Completer<SlotRelease> waiter = it->served;
    waiters_.erase(it);
    waiter.fail(std::make_exception_ptr(SlotAborted()));
  });
  SharedFuture<SlotRelease> place = served.future();
  served = {};
  co_return co_await place;
}

SlotRelease Slots::releaseFor() {
  // The callback keeps the gate alive: a place given back after its owner let the gate go
  // must still reach the waiters.
  auto self = shared_from_this();
  auto used = std::make_shared<bool>(false);
  return [self, used] {
    if (*used) return;
    *used = true;
    self->giveBack();
  };
}

void Slots::giveBack() {
  if (!waiters_.empty()) {
    // The place passes straight to the first in line; the count stays.
    Completer<SlotRelease> next = waiters_.front().served;
    waiters_.pop_front();
    next.complete(releaseFor());
    return;
  }
  --inUse_;
}

}  // namespace mirelvoss
