#pragma once
// Time and timers behind one interface, so every timer rule can be tested with a
// ManualClock (base/manual_clock.h) instead of waiting.
//
//   TimerHandle retry_ = clock.singleShot(1000, [this] { open(); });   // kept while pending
//   retry_ = {};                                                        // cancels it
//   co_await clock.delay(300);                                          // in a coroutine
//
// A timer lives as long as its handle: destroying or reassigning the handle cancels it,
// so a [[nodiscard]] handle that is dropped at once never fires. Callbacks run on the
// event loop thread (SystemClock) or inside ManualClock::advance.

#include <chrono>
#include <coroutine>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

#include <QDateTime>

#include "base/subscription.h"

namespace mirelvoss {

class TimerHandle {
 public:
  // What a clock hands out for one timer.
  class Control {
   public:
    virtual ~Control() = default;
    virtual void cancel() = 0;
    virtual bool isActive() const = 0;
  };

  TimerHandle() = default;
  explicit TimerHandle(std::shared_ptr<Control> control)
      : control_(control), release_([control] { control->cancel(); }) {}
  // Moving keeps the timer running; assigning over a handle cancels the timer it held.
  TimerHandle(TimerHandle&&) noexcept = default;
  TimerHandle& operator=(TimerHandle&&) noexcept = default;

  void cancel() {
    release_.cancel();
    control_.reset();
  }
  // True while a single-shot timer has not fired, and while a periodic one runs.
  bool isActive() const { return control_ && control_->isActive(); }

 private:
  std::shared_ptr<Control> control_;
  Subscription release_;  // cancels on destruction
};

class Clock {
 public:
  virtual ~Clock() = default;

  virtual std::int64_t nowMs() const = 0;  // milliseconds since the Unix epoch
  QDateTime now() const { return QDateTime::fromMSecsSinceEpoch(nowMs()); }  // local time
  QDateTime nowUtc() const { return QDateTime::fromMSecsSinceEpoch(nowMs(), Qt::UTC); }

  // Calls fn once after ms milliseconds (0 or less: on the next turn).
  [[nodiscard]] virtual TimerHandle singleShot(std::int64_t ms, std::function<void()> fn) = 0;
  // Calls fn every ms milliseconds (at least 1) until cancelled.
  [[nodiscard]] virtual TimerHandle periodic(std::int64_t ms, std::function<void()> fn) = 0;

  [[nodiscard]] TimerHandle singleShot(std::chrono::milliseconds d, std::function<void()> fn) {
    return singleShot(d.count(), std::move(fn));
  }

  // co_await clock.delay(ms): resumes the coroutine after ms milliseconds. The wait is
  // cancelled if the awaiting coroutine's frame is destroyed first.
  class Delay {
   public:
    Delay(Clock& clock, std::int64_t ms) : clock_(clock), ms_(ms) {}
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiting) {
      timer_ = clock_.singleShot(ms_, [waiting] { waiting.resume(); });
    }
    void await_resume() const noexcept {}

   private:
    Clock& clock_;
    std::int64_t ms_;
    TimerHandle timer_;
  };
  Delay delay(std::int64_t ms) { return Delay(*this, ms); }
  Delay delay(std::chrono::milliseconds d) { return Delay(*this, d.count()); }
};

// The real time and QTimer. One process-wide instance is enough; it holds no state.
class SystemClock : public Clock {
 public:
  static SystemClock& instance();

  std::int64_t nowMs() const override;
  [[nodiscard]] TimerHandle singleShot(std::int64_t ms, std::function<void()> fn) override;
  [[nodiscard]] TimerHandle periodic(std::int64_t ms, std::function<void()> fn) override;
  using Clock::singleShot;
};

}  // namespace mirelvoss
