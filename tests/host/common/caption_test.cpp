/*
 * Checks the host's handling of a title bar: which part of it a point hits, how small the client
 * area may get, and what a press, release or hover on its buttons leads to. The first two are
 * plain functions tested with tables of numbers. CaptionTracker keeps state between calls, so its
 * tests drive it through sequences of pointer events and count its change callbacks.
 */
#include "host/common/caption.h"

#include <gtest/gtest.h>

#include <vector>

namespace mirelvoss::host {
namespace {

// The application's bar at 1280 logical pixels: three 46-pixel buttons at the right.
TitleBarLayout appLayout() {
  // The sides are left, top, right, bottom, and the right and bottom ones lie outside: x = 1234
  // belongs to close, not to maximize.
  TitleBarLayout layout;
  layout.minimize = {1142, 0, 1188, 32};
  layout.maximize = {1188, 0, 1234, 32};
  layout.close = {1234, 0, 1280, 32};
  return layout;
}

TEST(HostCaption, HitTest) {
  TitleBarLayout overlapping;
  overlapping.minimize = {0, 0, 100, 32};
  overlapping.maximize = {50, 0, 150, 32};
  overlapping.close = {100, 0, 200, 32};
  // Points are physical pixels, rectangles logical ones. At 150%, x = 1875 is logical 1250, and y
  // = 16 is the extra top row plus 10 * 1.5. For a restored window y = 32 counts as 31 and still
  // hits close; maximized, it stays 32 and is below the button.
  struct Case {
    const char* name;
    TitleBarLayout layout;
    double x, y, scale;
    bool maximized;
    double band;
    CaptionHit hit;
  } cases[] = {
      {"no layout yet: the top 32 pixels are caption",
       {},
       1200,
       10,
       1,
       false,
       0,
       CaptionHit::Caption},
      {"no layout yet: no button anywhere", {}, 1270, 1, 1, true, 0, CaptionHit::Caption},
      {"below the bar", {}, 600, 40, 1, false, 0, CaptionHit::Client},
      {"close", appLayout(), 1250, 10, 1, false, 0, CaptionHit::Close},
      {"maximize", appLayout(), 1200, 10, 1, false, 0, CaptionHit::Maximize},
      {"minimize", appLayout(), 1150, 10, 1, false, 0, CaptionHit::Minimize},
      {"right edge is outside", appLayout(), 1280, 10, 1, false, 0, CaptionHit::Caption},
      {"left edge is inside", appLayout(), 1234, 10, 1, false, 0, CaptionHit::Close},
      {"restored: the 1-pixel top row shifts y", appLayout(), 1250, 32, 1, false, 0,
       CaptionHit::Close},
      {"maximized: no shift", appLayout(), 1250, 32, 1, true, 0, CaptionHit::Client},
      {"restored: the top band wins over close", appLayout(), 1250, 3, 1, false, 8,
       CaptionHit::TopBand},
      {"maximized: no top band", appLayout(), 1250, 3, 1, true, 8, CaptionHit::Close},
      {"scaled 150%", appLayout(), 1250 * 1.5, 10 * 1.5 + 1, 1.5, false, 0, CaptionHit::Close},
      {"scaled 150%: caption left of minimize", appLayout(), 1100 * 1.5, 40, 1.5, false, 0,
       CaptionHit::Caption},
      {"overlap: close wins over maximize", overlapping, 120, 5, 1, true, 0, CaptionHit::Close},
      {"overlap: maximize wins over minimize", overlapping, 60, 5, 1, true, 0,
       CaptionHit::Maximize},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hitTestCaption(c.layout, c.x, c.y, c.scale, c.maximized, c.band), c.hit) << c.name;
  }
  // Maximized, y = 40 is not shifted: within the 48 of this bar it is caption, where the default
  // height gave client.
  TitleBarLayout tall = appLayout();
  tall.height = 48;
  EXPECT_EQ(hitTestCaption(tall, 600, 40, 1, true, 0), CaptionHit::Caption);
}

TEST(HostCaption, MinimumClientSize) {
  // Width is 360 * scale; height is the rounded bar plus 600 * scale plus one pixel that does not
  // scale: 32 + 600 + 1 = 633.
  EXPECT_EQ(minimumClientSize(1.0, 32), (ClientSize{360, 633}));
  EXPECT_EQ(minimumClientSize(1.5, 32), (ClientSize{540, 48 + 900 + 1}));
  EXPECT_EQ(minimumClientSize(1.25, 32), (ClientSize{450, 40 + 750 + 1}));
  EXPECT_EQ(minimumClientSize(1.75, 31), (ClientSize{630, 54 + 1050 + 1}));  // 54.25 + 0.5
}

struct TrackerRig {
  int changes = 0;
  // The callback captures this, so a rig must stay where it was built; changes is declared first
  // and is ready before the tracker exists.
  CaptionTracker tracker{[this] { ++changes; }};
};

TEST(HostCaption, ClickCompletesOnlyOnTheButtonPressed) {
  using B = CaptionButton;
  using Cmd = CaptionCommand;
  struct Case {
    B down, up;
    bool zoomed;
    Cmd command;
  } cases[] = {
      {B::Close, B::Close, false, Cmd::Close},
      {B::Minimize, B::Minimize, false, Cmd::Minimize},
      {B::Maximize, B::Maximize, false, Cmd::Maximize},
      {B::Maximize, B::Maximize, true, Cmd::Restore},
      {B::Close, B::Maximize, false, Cmd::None},  // dragged to another button
      {B::Close, B::None, false, Cmd::None},      // released off the buttons
  };
  for (const auto& c : cases) {
    TrackerRig rig;
    EXPECT_TRUE(rig.tracker.pressedOn(c.down));
    EXPECT_EQ(rig.tracker.pressed(), c.down);
    EXPECT_EQ(rig.tracker.releasedOn(c.up, c.zoomed), c.command);
    // The press is forgotten on release, also when it gave no command.
    EXPECT_EQ(rig.tracker.pressed(), B::None);
  }
  TrackerRig rig;
  EXPECT_FALSE(rig.tracker.pressedOn(B::None));  // the caption itself goes to the system
  EXPECT_EQ(rig.tracker.releasedOn(B::Close, false), CaptionCommand::None);  // nothing pressed
}

TEST(HostCaption, HoverLeaveAndSize) {
  TrackerRig rig;
  auto& t = rig.tracker;
  EXPECT_TRUE(t.pointerMoved(CaptionButton::Close));  // ask for a leave notification
  // Confirms that the leave notification was asked for; from here moves return false until
  // pointerLeft() ends the tracking.
  t.setTrackingLeave(true);
  EXPECT_EQ(rig.changes, 1);
  EXPECT_FALSE(t.pointerMoved(CaptionButton::Close));
  EXPECT_EQ(rig.changes, 1);  // same button: no change
  EXPECT_FALSE(t.pointerMoved(CaptionButton::Maximize));
  EXPECT_EQ(t.hovered(), CaptionButton::Maximize);
  t.pressedOn(CaptionButton::Maximize);
  t.pointerLeft();
  EXPECT_EQ(t.hovered(), CaptionButton::None);
  EXPECT_EQ(t.pressed(), CaptionButton::None);
  EXPECT_TRUE(t.pointerMoved(CaptionButton::Minimize));  // tracking ended with the leave

  // Minimizing keeps hover and press; any other size change forgets them.
  t.pressedOn(CaptionButton::Minimize);
  t.sized(true);
  EXPECT_EQ(t.hovered(), CaptionButton::Minimize);
  EXPECT_EQ(t.pressed(), CaptionButton::Minimize);
  t.sized(false);
  EXPECT_EQ(t.hovered(), CaptionButton::None);
  EXPECT_EQ(t.pressed(), CaptionButton::None);
  // Compared with a saved count, because earlier steps changed it by an amount this test does not
  // pin down.
  int before = rig.changes;
  t.setActive(true);
  EXPECT_TRUE(t.active());
  EXPECT_EQ(rig.changes, before + 1);
}

}  // namespace
}  // namespace mirelvoss::host
