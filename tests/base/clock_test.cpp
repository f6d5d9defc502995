/*
 * Checks timers and delays on a clock that moves only when told to, then the basics on the system
 * clock. With the manual clock, advance() runs the due callbacks itself, one due time after
 * another, and the tests record nowMs() inside them. A timer lives as long as its handle, so each
 * test keeps the handles it needs in scope. The system clock needs the event loop, so its test
 * awaits completers instead.
 */
#include "base/clock.h"

#include <gtest/gtest.h>
#include <QStringList>

#include "base/async.h"
#include "base/manual_clock.h"
#include "tests/support/async_wait.h"

#include "tests/support/qt_printers.h"

namespace mirelvoss {
namespace {

TEST(ManualClock, FiresDueTimersInDueOrderWithTiesInStartOrder) {
  ManualClock clock;
  const std::int64_t start = clock.nowMs();
  QStringList fired;
  // Builds a callback that logs its name with the time since the start, as the clock reads it
  // while the callback runs.
  auto at = [&](const char* name) {
    return [&fired, &clock, name, start] {
      fired.append(QString("%1@%2").arg(name).arg(clock.nowMs() - start));
    };
  };
  // Started out of due order, with two timers due at 200, so the log can come out right only by
  // due time first and start order second.
  TimerHandle c = clock.singleShot(300, at("c"));
  TimerHandle a = clock.singleShot(100, at("a"));
  TimerHandle b1 = clock.singleShot(200, at("b1"));
  TimerHandle b2 = clock.singleShot(200, at("b2"));
  TimerHandle late = clock.singleShot(1000, at("late"));

  clock.advance(99);
  EXPECT_TRUE(fired.isEmpty());
  clock.advance(250);
  // One advance from 99 to 349 fires four timers, yet each sees its own due time on the clock and
  // not 349.
  EXPECT_EQ(fired, QStringList({"a@100", "b1@200", "b2@200", "c@300"}));
  EXPECT_EQ(clock.nowMs() - start, 349);
  EXPECT_FALSE(a.isActive());
  EXPECT_TRUE(late.isActive());
  EXPECT_EQ(clock.pendingTimers(), 1);
  // "late" is due at 1000 and the clock stands at 349, which leaves 651.
  EXPECT_EQ(clock.msUntilNext(), 651);
}

TEST(ManualClock, TimersStartedByCallbacksFireInTheSameAdvanceWhenDue) {
  ManualClock clock;
  const std::int64_t start = clock.nowMs();
  QStringList fired;
  // Declared outside the callbacks that fill them: a handle local to a callback would cancel its
  // timer when the callback returned.
  TimerHandle inner, innermost, tooLate;
  TimerHandle outer = clock.singleShot(100, [&] {
    fired.append(QString("outer@%1").arg(clock.nowMs() - start));
    inner = clock.singleShot(50, [&] {
      fired.append(QString("inner@%1").arg(clock.nowMs() - start));
      innermost = clock.singleShot(0, [&] { fired.append("innermost"); });
    });
    tooLate = clock.singleShot(500, [&] { fired.append("tooLate"); });
  });
  TimerHandle other = clock.singleShot(120, [&] { fired.append("other@120"); });

  clock.advance(200);
  // "inner" is due at 100 + 50 = 150, after "other" at 120. "innermost" has no delay and fires at
  // 150 too, while "tooLate" is due at 600, past the end at 200.
  EXPECT_EQ(fired, QStringList({"outer@100", "other@120", "inner@150", "innermost"}));
  EXPECT_TRUE(tooLate.isActive());
}

TEST(ManualClock, CancellingAndPeriodicTimers) {
  ManualClock clock;
  int ticks = 0, cancelledFired = 0;
  TimerHandle tick = clock.periodic(100, [&] { ++ticks; });
  {
    // The handle goes at the closing brace, and the timer with it.
    TimerHandle dropped = clock.singleShot(50, [&] { ++cancelledFired; });
  }
  TimerHandle cancelled = clock.singleShot(60, [&] { ++cancelledFired; });
  cancelled.cancel();
  // A reassigned handle cancels the timer it held.
  TimerHandle replaced = clock.singleShot(70, [&] { ++cancelledFired; });
  replaced = clock.singleShot(500, [] {});

  clock.advance(350);
  // Due at 100, 200 and 300; the fourth tick would be at 400, past 350.
  EXPECT_EQ(ticks, 3);
  EXPECT_EQ(cancelledFired, 0);

  // A periodic timer may stop itself from its own callback.
  TimerHandle selfStopping;
  int runs = 0;
  selfStopping = clock.periodic(10, [&] {
    if (++runs == 2) selfStopping.cancel();
  });
  clock.advance(100);
  // It ran at 10 and 20 and then stopped, where ten runs would have fitted into the 100.
  EXPECT_EQ(runs, 2);
  EXPECT_FALSE(selfStopping.isActive());
}

QCoro::Task<void> waitTwice(Clock& clock, QStringList* log) {
  log->append("start");
  co_await clock.delay(100);
  log->append(QString::number(clock.nowMs() % 1000));
  co_await clock.delay(std::chrono::milliseconds(250));
  log->append(QString::number(clock.nowMs() % 1000));
}

TEST(ManualClock, DelayResumesTheCoroutineInsideAdvance) {
  ManualClock clock(1000000);  // a whole second, so nowMs() % 1000 is the elapsed time
  QStringList log;
  waitTwice(clock, &log);
  EXPECT_EQ(log, QStringList({"start"}));
  clock.advance(99);
  EXPECT_EQ(log.size(), 1);
  clock.advance(1);
  EXPECT_EQ(log, QStringList({"start", "100"}));
  clock.advance(1000);
  // The second wait began at 100, so it ended at 350 although the advance went on to 1100.
  EXPECT_EQ(log, QStringList({"start", "100", "350"}));
  EXPECT_EQ(clock.pendingTimers(), 0);
}

TEST(SystemClock, TimersFireOnTheEventLoopAndDieWithTheirHandle) {
  Clock& clock = SystemClock::instance();
  Completer<> fired;
  int cancelledCalls = 0;
  TimerHandle cancelled = clock.singleShot(1, [&] { ++cancelledCalls; });
  // Assigning an empty handle cancels the timer before the loop has had a chance to fire it.
  cancelled = {};
  // The captured copy shares its completion with the outer completer, so completing it finishes
  // the future awaited below.
  TimerHandle shot = clock.singleShot(1, [fired]() mutable { fired.complete(); });
  test::await(fired.future());
  EXPECT_FALSE(shot.isActive());

  Completer<> delayed;
  detached(
      [](Clock& c, Completer<> done) -> QCoro::Task<void> {
        co_await c.delay(1);
        done.complete();
      }(clock, delayed),
      {});
  test::await(delayed.future());
  test::flushEvents();
  EXPECT_EQ(cancelledCalls, 0);
  EXPECT_GT(clock.nowMs(), 1704067200000);
}

}  // namespace
}  // namespace mirelvoss
