/*
 * Drives one StageMotion at a time through finger, wheel and double-click input, with no widget or
 * event loop, and checks the scale, offset and pull that result. A gesture runs from start through
 * update to end, each update carrying the finger count, the position and, for a pinch, the scale
 * factor. One finger pans a zoomed picture but pulls an unzoomed one, so several tests zoom first
 * to choose between the two.
 */
#include "app/features/chat/viewer/stage_motion.h"

#include <cmath>

#include <gtest/gtest.h>

namespace mirelvoss {
namespace {

// The size sets both the centre, (500, 400), and how far a zoomed picture may pan.
StageMotion stage(bool zoomable = true) {
  StageMotion motion(zoomable);
  motion.setSize(QSizeF(1000, 800));
  return motion;
}

TEST(StageMotion, PinchZoomStaysWithinOneAndFourAndKeepsTheFocalPoint) {
  StageMotion m = stage();
  m.start(2, QPointF(700, 400));
  m.update(2, QPointF(700, 400), 6.0);
  EXPECT_DOUBLE_EQ(m.scale(), 4.0);
  // The factor counts from the start of the pinch, not from the last update: 2.0 after 6.0 gives
  // 2, where compounding would stay at 4.
  m.update(2, QPointF(700, 400), 2.0);
  EXPECT_DOUBLE_EQ(m.scale(), 2.0);
  // The point under the fingers stays under them.
  EXPECT_NEAR(m.map(QPointF(700, 400)).x(), 700, 1e-9);
  m.update(2, QPointF(700, 400), 0.2);
  EXPECT_DOUBLE_EQ(m.scale(), 1.0);
  EXPECT_EQ(m.offset(), QPointF());
  EXPECT_FALSE(m.animates());
}

TEST(StageMotion, PanIsClampedToThePicturesEdges) {
  StageMotion m = stage();
  m.zoomAt(QPointF(500, 400), 2.0, false);
  m.start(1, QPointF(500, 400));
  m.update(1, QPointF(2500, 400));
  EXPECT_DOUBLE_EQ(m.offset().x(), 500);  // w (s - 1) / 2 on a stage 1000 wide
  m.update(1, QPointF(-2500, -2000));
  EXPECT_EQ(m.offset(), QPointF(-500, -400));
  EXPECT_FALSE(m.end());
  EXPECT_DOUBLE_EQ(m.pull(), 0);  // a zoomed picture pans, never pulls
}

TEST(StageMotion, ADragPullsOnlyWhenItGoesDownFarAndSteeply) {
  struct Case {
    QPointF move;
    double pull;
  };
  const Case cases[] = {
      {{0, 7}, 0},     // too short
      {{20, 20}, 0},   // 20 < 1.5 * 20
      {{10, 60}, 60},  // pulls
      {{0, -30}, 0},   // upwards
  };
  for (const Case& c : cases) {
    StageMotion m = stage();
    m.start(1, QPointF(500, 400));
    m.update(1, QPointF(500, 400) + c.move);
    EXPECT_DOUBLE_EQ(m.pull(), c.pull) << c.move.x() << "," << c.move.y();
  }
}

TEST(StageMotion, ReleasingAPullClosesFrom110AndSpringsBackBelow) {
  // The limit is inclusive: 109 springs back, 110 closes.
  for (const auto& [down, closes] : {std::pair{109.0, false}, {110.0, true}}) {
    StageMotion m = stage(false);  // videos pull too
    double reported = -1;
    m.onPull = [&](double pull) { reported = pull; };
    m.start(1, QPointF(500, 100));
    m.update(1, QPointF(500, 100 + down));
    EXPECT_DOUBLE_EQ(reported, down);
    EXPECT_EQ(m.end(), closes);
    if (!closes) {
      EXPECT_DOUBLE_EQ(m.pull(), 0);
      EXPECT_TRUE(m.animates());
    }
  }
}

TEST(StageMotion, WhilePinchingLiftingAFingerNeitherPansNorPulls) {
  StageMotion m = stage();
  m.start(1, QPointF(500, 400));
  m.update(1, QPointF(500, 440));  // a pull began
  m.update(2, QPointF(500, 440), 2.0);
  EXPECT_TRUE(m.pinching());
  EXPECT_DOUBLE_EQ(m.pull(), 0);  // sprung back as the pinch began
  const QPointF offset = m.offset();
  // One finger is left of the two, and its move is ignored although the picture is zoomed and
  // could pan.
  m.update(1, QPointF(900, 900));
  EXPECT_EQ(m.offset(), offset);
  EXPECT_DOUBLE_EQ(m.pull(), 0);
}

TEST(StageMotion, DoubleClickAndCtrlWheelZoom) {
  StageMotion m = stage();
  m.doubleTap(QPointF(800, 400));
  EXPECT_DOUBLE_EQ(m.scale(), 2.5);
  EXPECT_TRUE(m.animates());
  // The scale and offset already hold their end values while the animation runs: the offset is
  // (800 - 500) * (1 - 2.5) = -450, so 800 maps to 500 - 450 + 300 * 2.5 = 800.
  EXPECT_NEAR(m.map(QPointF(800, 400)).x(), 800, 1e-9);
  m.zoomAt(QPointF(500, 400), 4.0, false);
  m.doubleTap(std::nullopt);
  EXPECT_DOUBLE_EQ(m.scale(), 1.0);
  EXPECT_EQ(m.offset(), QPointF());

  EXPECT_FALSE(m.wheel(false, -100, QPointF(500, 400)));  // left to scrolling
  EXPECT_DOUBLE_EQ(m.scale(), 1.0);
  EXPECT_TRUE(m.wheel(true, -100, QPointF(500, 400)));
  EXPECT_NEAR(m.scale(), std::exp(1.0), 1e-9);
  // Starting from 3 keeps the result, about 1.10, above the lower bound of 1, which would
  // otherwise hide the factor.
  m.zoomAt(QPointF(500, 400), 3.0, false);
  EXPECT_TRUE(m.wheel(true, 100, QPointF(500, 400)));
  EXPECT_NEAR(m.scale(), 3.0 / std::exp(1.0), 1e-9);
  EXPECT_FALSE(m.animates());

  StageMotion video = stage(false);
  EXPECT_FALSE(video.wheel(true, -100, QPointF()));
  video.doubleTap(QPointF());
  EXPECT_DOUBLE_EQ(video.scale(), 1.0);
}

}  // namespace
}  // namespace mirelvoss
