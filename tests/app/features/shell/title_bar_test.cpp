// The title bar: its colours from the screen beneath, the caption buttons drawn from the host's
// frame state, and the layout reported to the host.
#include "app/features/shell/title_bar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include "app/core/i18n/t.h"
#include "app/core/theme/appearance.h"
#include "app/core/theme/platform_look.h"
#include "app/core/theme/theme_scope.h"
#include "tests/app/support/fake_frame.h"
#include "tests/support/async_wait.h"
#include "tests/support/qt_printers.h"

namespace mirelvoss {
namespace {

using test::FakeFrame;

// A screen drawn on a surface: the rest theme of an appearance whose theme names it.
QWidget* screenOn(Surface surface) {
  auto* screen = new QWidget;
  screen->setAutoFillBackground(true);
  Appearance appearance = defaultAppearance();
  // The surface follows from the theme named here, so these two names must be ones the theme code
  // maps to night and paper.
  appearance.theme.value = surface == Surface::night ? "night" : "paper";
  applyTheme(screen, AppTheme::of(appearance, u"en"));
  return screen;
}

// Places the bar and a row of screens in a window over a fake host frame. The frame records the
// layouts and calls it receives and holds the state the bar draws. It is declared before the
// window, so it outlives the widgets that point to it.
class TitleBarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setAppTexts(Texts::load());
    platformLook().set({});
    screens_ = new QWidget;
    row_ = new QHBoxLayout(screens_);
    row_->setContentsMargins(0, 0, 0, 0);
    row_->setSpacing(0);
    chrome_ = new WindowChrome(screens_, &frame_);
    window_.setLayout(new QVBoxLayout);
    window_.layout()->setContentsMargins(0, 0, 0, 0);
    window_.layout()->addWidget(chrome_);
    window_.resize(1000, 600);
  }
  void TearDown() override { platformLook().set({}); }

  void showAndSettle() {
    window_.show();
    settle();
  }
  // Events are flushed first so that the geometry is final. follow() then makes the bar look at
  // the screen beneath at once, and the second flush lets the resulting changes through.
  void settle() {
    test::flushEvents();
    chrome_->titleBar()->follow();
    test::flushEvents();
  }
  QWidget* button(const char* name) { return chrome_->titleBar()->findChild<QWidget*>(name); }

  FakeFrame frame_;
  QWidget window_;
  QWidget* screens_;
  QHBoxLayout* row_;
  WindowChrome* chrome_;
};

TEST_F(TitleBarTest, BeforeAnyScreenTheBarIsNightAndReportsItsButtons) {
  showAndSettle();
  EXPECT_EQ(chrome_->titleBar()->height(), 32);
  EXPECT_EQ(chrome_->screens()->geometry().top(), 32);
  EXPECT_EQ(chrome_->titleBar()->surface(), Surface::night);
  // The first report must already be the final one: no earlier layout with other sizes may reach
  // the host.
  ASSERT_EQ(frame_.layouts.size(), 1);
  const TitleBarLayout& sent = frame_.layouts.first();
  EXPECT_TRUE(sent.dark);
  EXPECT_EQ(sent.height, 32);
  // The buttons are 46 wide and lie against the right edge. In 1000 pixels close starts at 954,
  // maximize at 908 and minimize at 862.
  EXPECT_EQ(sent.close, QRectF(1000 - 46, 0, 46, 32));
  EXPECT_EQ(sent.maximize, QRectF(1000 - 92, 0, 46, 32));
  EXPECT_EQ(sent.minimize, QRectF(1000 - 138, 0, 46, 32));
}

TEST_F(TitleBarTest, FollowsTheSurfaceBeneathAndReportsDarkOnce) {
  row_->addWidget(screenOn(Surface::paper));
  showAndSettle();
  EXPECT_EQ(chrome_->titleBar()->surface(), Surface::paper);
  ASSERT_FALSE(frame_.layouts.isEmpty());
  EXPECT_FALSE(frame_.layouts.last().dark);
  const qsizetype sent = frame_.layouts.size();
  settle();
  EXPECT_EQ(frame_.layouts.size(), sent) << "an equal layout is not sent again";

  // A night page over it: the bar follows within a frame.
  auto* night = screenOn(Surface::night);
  // Laid over the row by hand and not added to it, so it covers the paper screen. Setting a parent
  // hides a widget, so it needs its own show().
  night->setParent(screens_);
  night->setGeometry(screens_->rect());
  night->show();
  settle();
  EXPECT_EQ(chrome_->titleBar()->surface(), Surface::night);
  EXPECT_TRUE(frame_.layouts.last().dark);
}

TEST_F(TitleBarTest, CaptionButtonsDrawTheHostsState) {
  showAndSettle();
  QWidget* close = button("caption-close");
  ASSERT_NE(close, nullptr);
  auto tintOf = [&](QWidget* w) {
    // A pixel of the box beside the glyph, over the bar's panel.
    return chrome_->titleBar()->grab().toImage().pixelColor(w->x() + 8, 16);
  };
  const QColor panel = coloursOf(Surface::night).panel;
  EXPECT_EQ(tintOf(close), panel);
  // Hover and press come from the host's state here and not from mouse events, so the test sets
  // them directly.
  frame_.state_.set(
      {.maximized = false, .active = true, .hovered = CaptionButton::Close, .pressed = {}});
  const QColor hovered = tintOf(close);
  frame_.state_.set({.maximized = false,
                     .active = true,
                     .hovered = CaptionButton::Close,
                     .pressed = CaptionButton::Close});
  const QColor pressed = tintOf(close);
  // The three shades must rise in order: panel, hovered, pressed.
  EXPECT_GT(hovered.lightness(), panel.lightness());
  EXPECT_GT(pressed.lightness(), hovered.lightness());
  // Pressed but no longer hovered: no tint.
  frame_.state_.set(
      {.maximized = false, .active = true, .hovered = {}, .pressed = CaptionButton::Close});
  EXPECT_EQ(tintOf(close), panel);

  // Maximised: the glyph and the label say restore.
  EXPECT_NE(button("caption-maximize-maximize"), nullptr);
  frame_.state_.set({.maximized = true, .active = true, .hovered = {}, .pressed = {}});
  // The glyph is a child whose object name changes with the state, from
  // "caption-maximize-maximize" to "caption-maximize-restore".
  EXPECT_NE(button("caption-maximize-restore"), nullptr);
  EXPECT_EQ(button("caption-maximize")->accessibleName(),
            t(QLocale("en"), "native.window.restore"));

  // Inactive: the mark and the name in muted.
  frame_.state_.set({.maximized = true, .active = false, .hovered = {}, .pressed = {}});
  auto* name = chrome_->titleBar()->findChild<QLabel*>("title-app");
  EXPECT_EQ(name->palette().color(QPalette::WindowText), coloursOf(Surface::night).muted);
}

TEST_F(TitleBarTest, ButtonsCallTheHostAndAreReportedAgainAfterAResize) {
  showAndSettle();
  QTest::mouseClick(button("caption-minimize"), Qt::LeftButton);
  QTest::mouseClick(button("caption-maximize"), Qt::LeftButton);
  QTest::mouseClick(button("caption-close"), Qt::LeftButton);
  test::flushEvents();
  // The buttons do nothing to the window themselves; they hand the wish to the host. Maximize asks
  // for a toggle, so one call serves both directions.
  EXPECT_EQ(frame_.calls, (QStringList{"minimize", "toggleMaximize", "close"}));
  window_.resize(1400, 800);
  settle();
  // The buttons moved with the right edge, so close now starts at 1354 and the host has to be told
  // again.
  EXPECT_EQ(frame_.layouts.last().close, QRectF(1400 - 46, 0, 46, 32));
}

// Two screens side by side show which corner is probed. Right-to-left mirrors the row, so the
// night screen, added first, stands on the right under the buttons.
TEST_F(TitleBarTest, RightToLeftKeepsTheButtonsRightAndProbesTheTopRightCorner) {
  row_->addWidget(screenOn(Surface::night));
  row_->addWidget(screenOn(Surface::paper));
  window_.setLayoutDirection(Qt::RightToLeft);
  showAndSettle();
  // The paper screen is laid out on the left in right-to-left; the probe finds the night one.
  EXPECT_EQ(chrome_->titleBar()->surface(), Surface::night);
  // The same place as in left-to-right: the caption buttons are not mirrored, while the name row
  // is.
  EXPECT_EQ(frame_.layouts.last().close, QRectF(1000 - 46, 0, 46, 32));
  auto* mark = chrome_->titleBar()->findChild<QWidget*>("title-mark");
  EXPECT_GT(mark->mapTo(&window_, QPoint(0, 0)).x(), 500) << "the name row starts at its right";
}

// A null frame means that there is no host to draw for: no bar is made and no surface is looked
// up.
TEST_F(TitleBarTest, WithoutAFrameThereIsNoBar) {
  WindowChrome bare(new QWidget, nullptr);
  EXPECT_EQ(bare.titleBar(), nullptr);
  EXPECT_EQ(bare.under(), std::nullopt);
}

}  // namespace
}  // namespace mirelvoss
