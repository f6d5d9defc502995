#pragma once
// A clock for tests: time stands still until advance() moves it.
//
//   ManualClock clock;                       // starts at 2024-01-01T00:00:00Z
//   auto t = clock.singleShot(1000, [&] { fired = true; });
//   clock.advance(999);  // nothing
//   clock.advance(1);    // fires, with nowMs() equal to the timer's due time
//
// advance(ms) fires every timer that falls due up to now + ms, in due-time order (ties
// in the order the timers were started), one at a time, setting nowMs() to each timer's
// due time while its callback runs. Timers started by those callbacks fire in the same
// advance when they fall due within it; a coroutine waiting in Clock::delay resumes
// synchronously inside advance. advance(0) fires what is already due (0 ms timers).

#include <cstdint>
#include <memory>

#include "base/clock.h"

namespace mirelvoss {

class ManualClock : public Clock {
 public:
  static constexpr std::int64_t kDefaultStartMs = 1704067200000;  // 2024-01-01T00:00:00Z

  explicit ManualClock(std::int64_t startMs = kDefaultStartMs);
  ~ManualClock() override;

  std::int64_t nowMs() const override;
  [[nodiscard]] TimerHandle singleShot(std::int64_t ms, std::function<void()> fn) override;
  [[nodiscard]] TimerHandle periodic(std::int64_t ms, std::function<void()> fn) override;
  using Clock::singleShot;

  void advance(std::int64_t ms);
  void advance(std::chrono::milliseconds d) { advance(d.count()); }
  // Moves the time on and fires nothing, as when the program was stopped meanwhile: what fell
  // due fires at the next advance.
  void pause(std::int64_t ms);
  // Timers started and not yet fired or cancelled (a periodic timer counts once).
  int pendingTimers() const;
  // Milliseconds until the next timer falls due, or -1 when none is pending.
  std::int64_t msUntilNext() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace mirelvoss
