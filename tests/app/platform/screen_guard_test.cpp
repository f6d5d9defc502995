/*
 * These tests drive the counting in CountedScreenGuard through a subclass whose apply() stands in
 * for the host and logs what it is asked. Protect and release calls go in, and the asked list and
 * count() show which of them reached the host. Between calls a test sets the answer to a grant, a
 * refusal, an exception or a delayed reply.
 */
#include "app/platform/screen_guard.h"

#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "base/async.h"
#include "tests/support/async_wait.h"

namespace mirelvoss {
namespace {

// Records what the host is asked; each answer can be held back until let go.
class RecordingGuard : public CountedScreenGuard {
 public:
  std::vector<bool> asked;
  bool grant = true;
  bool throwOn = false;
  bool holdNext = false;
  Completer<void> held;

 protected:
  // The request is logged before any wait, so a held call already shows in asked. holdNext is
  // cleared before suspending, so one call waits per setting; throwOn and grant are read after the
  // wait.
  QCoro::Task<bool> apply(bool on) override {
    asked.push_back(on);
    if (holdNext) {
      holdNext = false;
      SharedFuture<void> wait = held.future();
      co_await wait;
    }
    if (throwOn) throw std::runtime_error("host gone");
    co_return grant;
  }
};

TEST(ScreenGuard, AsksTheHostOnlyOnTheFirstHoldAndTheLastRelease) {
  RecordingGuard guard;
  EXPECT_TRUE(test::await(guard.protect()));
  EXPECT_TRUE(test::await(guard.protect()));
  test::await(guard.release());
  EXPECT_EQ(guard.asked, std::vector<bool>{true});
  test::await(guard.release());
  EXPECT_EQ(guard.asked, (std::vector<bool>{true, false}));
  // Nothing is held any more: a release asks nothing.
  test::await(guard.release());
  EXPECT_EQ(guard.asked.size(), 2u);
  EXPECT_EQ(guard.count(), 0);
}

TEST(ScreenGuard, ARefusalIsNotCountedAndTheNextHolderAsksAgain) {
  RecordingGuard guard;
  guard.grant = false;
  EXPECT_FALSE(test::await(guard.protect()));
  EXPECT_EQ(guard.count(), 0);
  // With a count of 0 this must not ask the host to lift anything: asked ends as two trues with no
  // false between.
  test::await(guard.release());
  guard.grant = true;
  EXPECT_TRUE(test::await(guard.protect()));
  EXPECT_EQ(guard.asked, (std::vector<bool>{true, true}));
}

TEST(ScreenGuard, CallsWaitForTheOneBefore) {
  RecordingGuard guard;
  guard.holdNext = true;
  SharedFuture<bool> first = share(guard.protect());
  SharedFuture<bool> second = share(guard.protect());
  SharedFuture<void> release = share(guard.release());
  test::flushEvents();
  // The second holder has not looked at the count while the host is still answering.
  EXPECT_EQ(guard.asked, std::vector<bool>{true});
  EXPECT_FALSE(second.isFinished());
  guard.held.complete();
  EXPECT_TRUE(test::await(first));
  EXPECT_TRUE(test::await(second));
  test::await(release);
  // Two holds and one release leave 0 + 1 + 1 - 1 = 1, so the host is never asked to lift.
  EXPECT_EQ(guard.count(), 1);
  EXPECT_EQ(guard.asked, std::vector<bool>{true});
}

TEST(ScreenGuard, AHostErrorReachesOnlyItsCallerAndALiftingErrorIsSwallowed) {
  RecordingGuard guard;
  guard.throwOn = true;
  EXPECT_THROW(test::await(guard.protect()), std::runtime_error);
  guard.throwOn = false;
  EXPECT_TRUE(test::await(guard.protect()));
  guard.throwOn = true;
  EXPECT_NO_THROW(test::await(guard.release()));
  EXPECT_EQ(guard.count(), 0);
}

}  // namespace
}  // namespace mirelvoss
