#pragma once
// A counting gate shared by the uploads of one store: at most `capacity` hold a place at
// once, and those that wait are served first come, first served.
//
//   auto slots = std::make_shared<Slots>(3);
//   if (auto release = slots->tryAcquire()) ...            // a place at once, or nothing
//   SlotRelease release = co_await slots->acquire(abort);  // or wait; SlotAborted on abort
//   release();                                             // the second call does nothing

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

#include <QCoro/QCoroTask>

#include "base/shared_future.h"
#include "base/weak_guard.h"

namespace mirelvoss {

// Gives a place back; only its first call counts.
using SlotRelease = std::function<void()>;

// The abort signal fired before a waiter was given its place.
class SlotAborted : public std::runtime_error {
 public:
  SlotAborted() : std::runtime_error("the wait for an upload slot was aborted") {}
};

class Slots : public std::enable_shared_from_this<Slots> {
 public:
  explicit Slots(int capacity) : capacity_(capacity) {}

  int capacity() const { return capacity_; }
  int inUse() const { return inUse_; }
  int waiting() const { return static_cast<int>(waiters_.size()); }

  // A place when one is free, else nothing.
  std::optional<SlotRelease> tryAcquire();
  // A place when one is free, else waits in line for the next one given back. Fails with
  // SlotAborted when `abort` finishes while still in line; an abort after the place was
  // given has no effect (the caller then holds it).
  QCoro::Task<SlotRelease> acquire(SharedFuture<void> abort);

 private:
  struct Waiter {
    std::uint64_t id;
    Completer<SlotRelease> served;
  };

  SlotRelease releaseFor();
  void giveBack();

  int capacity_;
  int inUse_ = 0;
  std::deque<Waiter> waiters_;
  std::uint64_t nextWaiter_ = 0;
  WeakGuard guard_;
};

}  // namespace mirelvoss
