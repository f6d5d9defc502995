/*
 * Checks when the app counts as active, with time and window state moved by hand. A test sets the
 * starting lifecycle in source_, calls make(), then advances clock_ and reports through source_,
 * while the fixture gathers what Activity emits in seen_ and foregrounds_. Reasons for being away
 * reach Activity through followAway. The last test drops the script and watches a real Qt window.
 */
#include "app/core/net/activity.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QWidget>

#include "base/manual_clock.h"
#include "tests/app/core/net/scripted_signals.h"
#include "tests/support/async_wait.h"

namespace mirelvoss {
namespace {

using test::ScriptedSignals;

class ActivityTest : public ::testing::Test {
 protected:
  // Called by each test once source_.now is set, because Activity takes its starting state from
  // there. The subscriptions come after construction, so seen_ holds later changes and not the
  // starting state.
  void make(std::optional<std::int64_t> idleAfter = 120'000) {
    activity_ = std::make_unique<Activity>(idleAfter, source_, clock_);
    changes_ = Subscription::connect(activity_.get(), &Activity::changes,
                                     [this](bool on) { seen_.push_back(on); });
    foreground_ =
        Subscription::connect(activity_.get(), &Activity::foreground, [this] { ++foregrounds_; });
  }

  // Members are destroyed in reverse order: the subscriptions go first, while activity_ and the
  // fields their callbacks write to still exist, and clock_ and source_ outlive the Activity that
  // uses them.
  ManualClock clock_;
  ScriptedSignals source_;
  std::unique_ptr<Activity> activity_;
  std::vector<bool> seen_;
  int foregrounds_ = 0;
  Subscription changes_;
  Subscription foreground_;
};

TEST_F(ActivityTest, TheIdleTimerLooksAgainInsteadOfRestarting) {
  source_.now = Lifecycle::resumed;
  make();
  EXPECT_TRUE(activity_->active());
  clock_.advance(100'000);
  source_.touch();
  EXPECT_EQ(clock_.pendingTimers(), 1);
  clock_.advance(20'000);  // 120 s: still active, waits the 100 s that are left
  EXPECT_TRUE(activity_->active());
  EXPECT_EQ(clock_.msUntilNext(), 100'000);
  clock_.advance(99'999);
  EXPECT_TRUE(activity_->active());
  clock_.advance(1);  // 220 s
  EXPECT_FALSE(activity_->active());
  EXPECT_EQ(seen_, std::vector<bool>{false});
  EXPECT_EQ(clock_.pendingTimers(), 0);
  EXPECT_EQ(activity_->toString(), "Activity(active: false)");
}

TEST_F(ActivityTest, FocusAndVisibilityMoveTheFlagAndOnlyARestoreIsForeground) {
  source_.now = Lifecycle::inactive;
  make();
  EXPECT_FALSE(activity_->active());
  source_.touch();  // input over an unfocused window changes nothing
  EXPECT_TRUE(seen_.empty());

  source_.report(Lifecycle::resumed);
  source_.report(Lifecycle::inactive);
  source_.report(Lifecycle::resumed);
  EXPECT_EQ(seen_, (std::vector<bool>{true, false, true}));
  EXPECT_EQ(foregrounds_, 0) << "focus alone is no return to the front";

  // One return to the front: the stop at inactive on the way back from hidden does not make the
  // count lose it or take it twice.
  source_.report(Lifecycle::inactive);
  source_.report(Lifecycle::hidden);
  source_.report(Lifecycle::inactive);
  source_.report(Lifecycle::resumed);
  EXPECT_EQ(foregrounds_, 1);
  source_.report(Lifecycle::inactive);
  source_.report(Lifecycle::resumed);
  EXPECT_EQ(foregrounds_, 1);

  // A return to the front restarts the idle clock.
  clock_.advance(119'000);
  // paused leads to a return to the front just as hidden does. Without the restart the last input
  // would lie 1,119 s back, far past the 120 s threshold.
  source_.report(Lifecycle::paused);
  clock_.advance(1'000'000);
  source_.report(Lifecycle::resumed);
  EXPECT_TRUE(activity_->active());
  EXPECT_EQ(foregrounds_, 2);
}

TEST_F(ActivityTest, AwayWinsOverEverythingAndReleasingItNeedsFreshInput) {
  source_.now = Lifecycle::resumed;
  make();
  AwayReasons reasons;
  auto following = followAway(*activity_, reasons, nullptr);

  reasons.hold(Away::lockScreen, true);
  EXPECT_FALSE(activity_->active());
  EXPECT_EQ(clock_.pendingTimers(), 0) << "the idle timer is cancelled";
  source_.touch();  // input while away is ignored
  clock_.advance(60'000);
  reasons.hold(Away::lockScreen, false);
  EXPECT_TRUE(activity_->active()) << "the last input lies 60 s back";

  reasons.hold(Away::pictureInPicture, true);
  // 60 s had passed before, so the release comes at 180 s, past the 120 s threshold: ending a
  // reason does not count as input.
  clock_.advance(120'000);
  reasons.hold(Away::pictureInPicture, false);
  EXPECT_FALSE(activity_->active()) << "the last input lies 180 s back";

  // Regaining focus does count as input, so the app is active again without a touch.
  source_.report(Lifecycle::inactive);
  source_.report(Lifecycle::resumed);
  EXPECT_TRUE(activity_->active());
}

TEST_F(ActivityTest, AHiddenHostWindowCountsAsAway) {
  source_.now = Lifecycle::resumed;
  make();
  AwayReasons reasons;
  Notifier<bool> visible(false);
  // A window hidden from the start counts at once, before the notifier reports any change.
  auto following = followAway(*activity_, reasons, &visible);
  EXPECT_FALSE(activity_->active());
  visible.set(true);
  EXPECT_TRUE(activity_->active());
}

TEST(AwayReasons, PublishesOnlyChangesOfTheSet) {
  AwayReasons reasons;
  int published = 0;
  auto sub = reasons.listen([&](const std::set<Away>&) { ++published; });
  // The first call adds a reason; holding it again and releasing one that is not held leave the
  // set as it was.
  reasons.hold(Away::lockScreen, true);
  reasons.hold(Away::lockScreen, true);
  reasons.hold(Away::pictureInPicture, false);
  EXPECT_EQ(published, 1);
  reasons.hold(Away::lockScreen, false);
  EXPECT_EQ(published, 2);
  EXPECT_TRUE(reasons.value().empty());
}

TEST_F(ActivityTest, WithoutAThresholdAShownAppIsActive) {
  source_.now = Lifecycle::inactive;
  // Without a threshold the focus does not matter either: an inactive window still counts as
  // active, and no idle timer is armed.
  make(std::nullopt);
  EXPECT_TRUE(activity_->active());
  source_.report(Lifecycle::hidden);
  EXPECT_FALSE(activity_->active());
  EXPECT_EQ(clock_.pendingTimers(), 0);
}

TEST(BindingActivitySignals, FollowTheWindowsFocusAndState) {
  QWidget window;
  auto* field = new QLineEdit(&window);
  BindingActivitySignals source;
  std::vector<Lifecycle> states;
  int inputs = 0;
  auto onState = Subscription::connect(&source, &ActivitySignals::lifecycle,
                                       [&](Lifecycle s) { states.push_back(s); });
  auto onInput = Subscription::connect(&source, &ActivitySignals::input, [&] { ++inputs; });
  EXPECT_EQ(source.current(), Lifecycle::hidden) << "no window is shown yet";

  window.show();
  QApplication::setActiveWindow(&window);
  // Window state arrives through the event loop, so it is waited for and not read straight after
  // the call.
  ASSERT_TRUE(QTest::qWaitFor([&] { return source.current() == Lifecycle::resumed; }));

  QTest::keyClick(field, Qt::Key_A);
  EXPECT_GT(inputs, 0);
  EXPECT_EQ(field->text(), "a") << "keys still reach the focused field";

  window.showMinimized();
  ASSERT_TRUE(QTest::qWaitFor([&] { return source.current() == Lifecycle::hidden; }));
  window.showNormal();
  QApplication::setActiveWindow(&window);
  ASSERT_TRUE(QTest::qWaitFor([&] { return source.current() == Lifecycle::resumed; }));

  ASSERT_FALSE(states.empty());
  EXPECT_EQ(states.back(), Lifecycle::resumed);
  EXPECT_NE(std::find(states.begin(), states.end(), Lifecycle::hidden), states.end());

  // The window still takes keys after this, so a count that stands still shows that the source has
  // stopped listening.
  source.dispose();
  const int before = inputs;
  QTest::keyClick(field, Qt::Key_B);
  EXPECT_EQ(inputs, before);
}

}  // namespace
}  // namespace mirelvoss
