// The slide curve, the motion rules, and pages moving on a stack under a manual clock.
#include <QLabel>

#include <gtest/gtest.h>

#include "app/core/session/session.h"
#include "app/core/theme/page_stack.h"
#include "app/core/theme/platform_look.h"
#include "app/core/theme/screen_slide.h"
#include "app/core/theme/session_look.h"
#include "base/manual_clock.h"
#include "base/provider_scope.h"
#include "tests/support/async_wait.h"
#include "tests/support/me_fixture.h"

namespace mirelvoss {
namespace {

TEST(SlideCurve, RunsFastOutFromZeroToOne) {
  EXPECT_EQ(slideCurve(0), 0);
  EXPECT_EQ(slideCurve(1), 1);
  double last = 0;
  for (int i = 1; i <= 100; ++i) {
    const double v = slideCurve(i / 100.0);
    EXPECT_GE(v, last);
    last = v;
  }
  // Most of the way is covered early: at a quarter of the time, well past half.
  EXPECT_GT(slideCurve(0.25), 0.6);
  // The flipped curve is the same curve turned end for end: its value at t is 1 minus the curve at
  // 1 - t. Staying under 0.05 at 0.25 thus means that the curve itself has passed 0.95 at 0.75.
  EXPECT_NEAR(slideCurveFlipped(0.25), 1 - slideCurve(0.75), 1e-12);
  EXPECT_LT(slideCurveFlipped(0.25), 0.05);
}

TEST(Motion, AccountChoiceThenPlatform) {
  struct Case {
    std::optional<std::string> choice;
    bool platformReduces;
    bool on;
  };
  // The account's choice beats the platform either way, and any text other than "off" counts as
  // on. Only a missing choice leaves it to the platform, where motion is on unless less is asked
  // for.
  const Case cases[] = {
      {"off", false, false}, {"on", true, true}, {"anything", true, true},
      {{}, true, false},     {{}, false, true},
  };
  for (const Case& c : cases) EXPECT_EQ(motionOn(c.choice, c.platformReduces), c.on);
}

// The arguments are the width, whether the page is a fullscreen dialog, and whether motion is on.
// The limit itself counts as wide: 900 shows at once, 899.5 still slides. A dialog escapes the
// width rule but not the motion rule.
TEST(Motion, AtOnceOnWideWindowsUnlessDialog) {
  EXPECT_TRUE(showsAtOnce(1280, false, true));
  EXPECT_FALSE(showsAtOnce(1280, true, true));
  EXPECT_TRUE(showsAtOnce(900, false, true));
  EXPECT_FALSE(showsAtOnce(899.5, false, true));
  EXPECT_TRUE(showsAtOnce(800, false, false));
  EXPECT_TRUE(showsAtOnce(800, true, false));
}

TEST(SessionLook, TheAccountsAppearanceWhileAnAccountIsKnown) {
  ProviderContainer container;
  // A controller that is never started: its published value is what the test sets.
  auto session = SessionController::create(nullptr, nullptr, nullptr);
  container.overrideWithValue(sessionProvider, session);
  std::vector<SessionLook> seen;
  // Listening does not deliver the look that holds at the start, so the list collects later
  // changes only.
  Subscription keep =
      container.listen(sessionLookProvider, [&](const SessionLook& look) { seen.push_back(look); });
  EXPECT_EQ(container.read(sessionLookProvider), SessionLook{});

  Json gated = test::meJson("u1", false);
  session->set(SessionValue::data(SessionState::of(MeDto::fromJson(gated))));
  ASSERT_TRUE(container.read(sessionLookProvider).appearance);
  EXPECT_EQ(container.read(sessionLookProvider).appearance->theme, "night");
  EXPECT_FALSE(container.read(sessionLookProvider).ready);

  const SessionState ready = SessionState::of(MeDto::fromJson(test::meJson("u1")));
  session->set(SessionValue::data(ready));
  EXPECT_TRUE(container.read(sessionLookProvider).ready);
  // Reloading, or a failed reload, keeps the last known account.
  session->set(SessionValue::loading(ready));
  // This value and the loading one before it carry the last account along, so both give the look
  // already published. Five values are set in this test, but only three looks come out.
  session->set(SessionValue::failure(std::make_exception_ptr(std::runtime_error("x")), ready));
  EXPECT_TRUE(container.read(sessionLookProvider).ready);

  session->set(SessionValue::data(SessionState::signedOut()));
  EXPECT_EQ(container.read(sessionLookProvider), SessionLook{});
  // Equal looks are not published again: gate, ready, signed out.
  EXPECT_EQ(seen.size(), 3u);
}

TEST(Motion, ScreenMotionReadsTheSessionAboveTheWidget) {
  QWidget root;
  auto* leaf = new QWidget(&root);
  platformLook().set({.reduceMotion = true});
  EXPECT_FALSE(screenMotionOn(leaf));  // no container: the platform alone

  ProviderContainer container;
  ProviderScope::attach(&root, &container);
  SessionLook session;
  session.appearance = defaultAppearance();
  session.appearance->motion = AppearanceMotion{"on"};
  container.overrideWithValue(sessionLookProvider, session);
  EXPECT_FALSE(screenMotionOn(leaf));  // behind a gate the choice does not count

  // The platform still asks for less motion, so a true result can come only from the account's
  // "on".
  session.ready = true;
  container.overrideWithValue(sessionLookProvider, session);
  EXPECT_TRUE(screenMotionOn(leaf));

  // With the platform no longer reducing motion, only the account's "off" can make the answer
  // false. It also resets a value shared by the whole process, which later tests would otherwise
  // inherit.
  platformLook().set({});
  session.appearance->motion = AppearanceMotion{"off"};
  container.overrideWithValue(sessionLookProvider, session);
  EXPECT_FALSE(screenMotionOn(leaf));
  // The container was declared after the root and is destroyed first, so the root must let go of
  // it here.
  ProviderScope::attach(&root, nullptr);
}

// Page a starts at rest on a stack 800 wide, below the limit of 900, so a push slides unless a
// test changes the width, the options or the motion setting. Transitions advance only when a test
// moves the clock.
class PageStackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platformLook().set({});
    stack.resize(800, 600);
    stack.push(a);
    clock.advance(kTransitionDurationMs);
    stack.show();
  }
  void TearDown() override { platformLook().set({}); }

  // The stack puts each page in a frame and moves the frame, so position and visibility are read
  // there, not on the page.
  QWidget* frameOf(QWidget* page) { return page->parentWidget(); }
  QWidget* dimOf(QWidget* page) { return frameOf(page)->findChild<QWidget*>("screen-slide-dim"); }

  // Declared before the stack that uses it, so it is built first and destroyed last.
  ManualClock clock;
  PageStack stack{nullptr, clock};
  QLabel* a = new QLabel("a");
  QLabel* b = new QLabel("b");
};

TEST_F(PageStackTest, NarrowPushSlidesInAndDimsThePageBeneath) {
  stack.push(b);
  EXPECT_TRUE(stack.isCurrent(b));
  EXPECT_FALSE(stack.isCurrent(a));
  EXPECT_EQ(frameOf(b)->x(), 800);
  EXPECT_EQ(frameOf(a)->x(), 0);

  clock.advance(100);
  const int bx = frameOf(b)->x();
  EXPECT_GT(bx, 0);
  // Of the 420 ms, 100 are about 0.24 of the way, a little later than the 0.2 used here. As the
  // curve never falls, the page must already be left of that point; the 20 pixels are slack.
  EXPECT_LT(bx, 800 * (1 - slideCurve(0.2)) + 20);  // fast out: far along already
  EXPECT_LT(frameOf(a)->x(), 0);
  ASSERT_TRUE(dimOf(a)->isVisible());
  EXPECT_GT(dimOf(a)->palette().color(QPalette::Window).alpha(), 0);

  clock.advance(kTransitionDurationMs - 100);
  EXPECT_EQ(frameOf(b)->x(), 0);
  EXPECT_EQ(frameOf(a)->x(), -192);  // 24 % of 800 towards the start side
  EXPECT_EQ(dimOf(a)->palette().color(QPalette::Window).alpha(), 0x6B);
  EXPECT_TRUE(stack.isCovered(a));
  EXPECT_FALSE(frameOf(a)->isVisible());  // covered pages are not drawn
}

TEST_F(PageStackTest, PopReversesBothAndDeletesThePage) {
  stack.push(b);
  clock.advance(kTransitionDurationMs);
  QPointer<QLabel> popped(b);
  int changes = 0;
  QObject::connect(&stack, &PageStack::currentChanged, [&] { ++changes; });

  EXPECT_TRUE(stack.pop());
  EXPECT_EQ(changes, 1);
  EXPECT_TRUE(stack.isCurrent(a));  // at once, while b still slides out
  EXPECT_TRUE(stack.isPopping(b));
  EXPECT_TRUE(frameOf(a)->isVisible());
  clock.advance(200);
  EXPECT_GT(frameOf(b)->x(), 0);
  EXPECT_LT(frameOf(a)->x(), 0);
  clock.advance(kTransitionDurationMs - 200);
  EXPECT_EQ(frameOf(a)->x(), 0);
  EXPECT_FALSE(dimOf(a)->isVisible());
  // The page is deleted through the event loop, not by the clock, so pending events must run
  // before the pointer can turn null.
  test::flushEvents();
  EXPECT_TRUE(popped.isNull());
  EXPECT_EQ(stack.pages(), QList<QWidget*>{a});
  EXPECT_FALSE(stack.pop());  // the last page stays
}

TEST_F(PageStackTest, AFadedPageLeavesThePagesBeneathShownAndOnlyItsOwnerPopsIt) {
  stack.push(b);
  clock.advance(kTransitionDurationMs);
  auto* viewer = new QLabel("viewer");
  QPointer<QLabel> gone(viewer);
  stack.push(viewer, PageOptions{.fade = true});
  EXPECT_EQ(stack.transitionOf(PageOptions{.fade = true}), PageStack::Transition::fade);
  EXPECT_EQ(frameOf(viewer)->geometry(), QRect(0, 0, 800, 600));
  // Half way through, the frame carries a graphics effect; at the end it must be gone. The two
  // integer halves add up to the whole fade only while its length is even.
  clock.advance(kFadeDurationMs / 2);
  ASSERT_NE(frameOf(viewer)->graphicsEffect(), nullptr);
  clock.advance(kFadeDurationMs / 2);
  EXPECT_EQ(frameOf(viewer)->graphicsEffect(), nullptr);
  EXPECT_TRUE(frameOf(b)->isVisible());  // seen through the viewer
  EXPECT_TRUE(stack.isCurrent(viewer));

  // The navigator's pop takes its own top page, not the viewer.
  EXPECT_TRUE(stack.pop());
  EXPECT_TRUE(stack.isPopping(b));
  EXPECT_FALSE(stack.isPopping(viewer));
  clock.advance(kTransitionDurationMs);
  EXPECT_TRUE(stack.pop(viewer));
  // The viewer still exists while it fades out, but it has already been popped, so a second call
  // finds nothing to do.
  EXPECT_FALSE(stack.pop(viewer));  // once
  clock.advance(kFadeDurationMs);
  test::flushEvents();
  EXPECT_TRUE(gone.isNull());
  EXPECT_EQ(stack.pages(), QList<QWidget*>{a});
}

TEST_F(PageStackTest, RightToLeftSlidesFromTheLeft) {
  stack.setLayoutDirection(Qt::RightToLeft);
  stack.push(b);
  // Right to left mirrors both movements: the new page starts one width to the left, and the one
  // beneath ends 24 % to the right.
  EXPECT_EQ(frameOf(b)->x(), -800);
  clock.advance(kTransitionDurationMs);
  EXPECT_EQ(frameOf(b)->x(), 0);
  EXPECT_EQ(frameOf(a)->x(), 192);
}

TEST_F(PageStackTest, WideWindowShowsAndRemovesAtOnce) {
  stack.resize(1280, 720);
  stack.push(b);
  EXPECT_EQ(frameOf(b)->pos(), QPoint(0, 0));
  EXPECT_TRUE(frameOf(b)->isVisible());
  EXPECT_EQ(frameOf(a)->pos(), QPoint(0, 0));
  EXPECT_FALSE(dimOf(a)->isVisible());
  clock.advance(kTransitionDurationMs);

  QPointer<QLabel> popped(b);
  stack.pop();
  EXPECT_FALSE(frameOf(b)->isVisible());  // gone at once
  EXPECT_TRUE(frameOf(a)->isVisible());
  // Running the events first shows that the page is really being kept, not merely waiting for a
  // deletion already posted.
  test::flushEvents();
  EXPECT_FALSE(popped.isNull());  // the route's 420 ms still pass
  clock.advance(kTransitionDurationMs);
  test::flushEvents();
  EXPECT_TRUE(popped.isNull());
}

TEST_F(PageStackTest, FullscreenDialogRisesFromBelowOnWideWindows) {
  stack.resize(1280, 720);
  stack.push(b, {.fullscreenDialog = true});
  EXPECT_EQ(frameOf(b)->pos(), QPoint(0, 720));
  clock.advance(kTransitionDurationMs / 2);
  EXPECT_GT(frameOf(b)->y(), 0);
  EXPECT_LT(frameOf(b)->y(), 720);
  EXPECT_EQ(frameOf(a)->pos(), QPoint(0, 0));  // the page beneath stays put
  clock.advance(kTransitionDurationMs / 2);
  EXPECT_EQ(frameOf(b)->pos(), QPoint(0, 0));
}

TEST_F(PageStackTest, MotionOffShowsAtOnceAtAnyWidth) {
  // At 800 wide a push would slide, so only this setting can explain the page resting at once. It
  // is read at the push, after the stack was built.
  platformLook().set({.reduceMotion = true});
  stack.push(b);
  EXPECT_EQ(frameOf(b)->pos(), QPoint(0, 0));
  EXPECT_TRUE(frameOf(b)->isVisible());
}

TEST_F(PageStackTest, UnanimatedPushRestsAtOnceAndRemoveTakesAnyPageOff) {
  stack.push(b, {}, false);
  EXPECT_EQ(frameOf(b)->pos(), QPoint(0, 0));
  EXPECT_TRUE(stack.isCovered(a));

  auto* c = new QLabel("c");
  // The clock is not moved after this push, so both removals below happen while c is still sliding
  // in.
  stack.push(c);
  int changes = 0;
  QObject::connect(&stack, &PageStack::currentChanged, [&] { ++changes; });
  QPointer<QLabel> middle(b);
  stack.remove(b);  // from under the top: nothing moves
  EXPECT_EQ(stack.pages(), (QList<QWidget*>{a, c}));
  EXPECT_EQ(changes, 0);
  stack.remove(c);  // the top: the page beneath is current at once
  EXPECT_TRUE(stack.isCurrent(a));
  EXPECT_TRUE(frameOf(a)->isVisible());
  EXPECT_EQ(changes, 1);
  test::flushEvents();
  EXPECT_TRUE(middle.isNull());
}

TEST_F(PageStackTest, PageOfFindsTheEnclosingPage) {
  auto* deep = new QWidget(b);
  stack.push(b);
  EXPECT_EQ(PageStack::pageOf(deep), b);
  EXPECT_EQ(PageStack::stackOf(b), &stack);
  // The stack holds pages but lies inside none, so the search upwards ends empty.
  EXPECT_EQ(PageStack::pageOf(&stack), nullptr);
}

}  // namespace
}  // namespace mirelvoss
