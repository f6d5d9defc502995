#pragma once
// Moving a manual clock through work that resumes on the event loop: a coroutine woken by
// one timer starts its next timer only once the loop has run, so a single advance would skip
// past it. This moves the clock on timer by timer and lets settle() run the loop after each.
//
//   test::advanceStepwise(clock, 15'000, [] { test::flushEvents(); });

#include <cstdint>
#include <functional>

#include "base/manual_clock.h"

namespace mirelvoss::test {

inline void advanceStepwise(ManualClock& clock, std::int64_t ms,
                            const std::function<void()>& settle) {
  settle();
  while (ms > 0) {
    const std::int64_t next = clock.msUntilNext();
    const std::int64_t step = next < 0 || next > ms ? ms : next;
    clock.advance(step);
    ms -= step;
    settle();
  }
}

}  // namespace mirelvoss::test
