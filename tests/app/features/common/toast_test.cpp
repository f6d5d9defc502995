// The toast line: one text at a time, its time, and where it floats.
#include <QLabel>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "app/core/theme/page_stack.h"
#include "app/features/common/toast.h"
#include "base/manual_clock.h"
#include "tests/support/async_wait.h"
#include "tests/support/qt_printers.h"

namespace mirelvoss {
namespace {

// Drives a Toasts host both directly and through toast() and hideToast(), which look for the host
// from a widget inside it. Time moves only when a test advances the manual clock, so expiry is
// checked to the millisecond. The placement rule is tested first as plain arithmetic, then with
// real layouts and a page stack, where events must be flushed before positions are read.
// pillText() gives an empty string when no toast is up.
QString pillText(const Toasts& host) {
  return host.pill() ? host.pill()->accessibleName() : QString();
}

class ToastTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The placement tests count on this size: 600 for the bottom edge, 800 for centring.
    host.resize(800, 600);
    host.show();
  }

  ManualClock clock;
  QWidget* content = new QWidget;
  // Must stay below content and clock, as its initialiser uses both.
  Toasts host{content, nullptr, clock};
};

TEST_F(ToastTest, ANewTextReplacesTheOldAndGetsTheFullTime) {
  toast(content, "saved");
  EXPECT_EQ(pillText(host), "saved");
  clock.advance(1000);
  toast(content, "offline");
  EXPECT_EQ(pillText(host), "offline");
  // Now 2799 ms after the first text but 1799 after the second. Had the first timer survived, it
  // would have fired 800 ms into the second text.
  clock.advance(1799);
  EXPECT_EQ(pillText(host), "offline");
  clock.advance(1);
  EXPECT_EQ(host.pill(), nullptr);
  EXPECT_EQ(clock.pendingTimers(), 0);
}

TEST_F(ToastTest, KeysDurationAndHiding) {
  host.showToast("Report sent", 6000, "report-sent", true);
  ASSERT_NE(host.pill(), nullptr);
  EXPECT_EQ(host.pill()->objectName(), "report-sent");
  EXPECT_TRUE(host.pill()->testAttribute(Qt::WA_TransparentForMouseEvents));
  clock.advance(5999);
  EXPECT_NE(host.pill(), nullptr);
  // Hidden 1 ms before its time runs out; the timer must go with the pill, not stay pending.
  hideToast(content);
  EXPECT_EQ(host.pill(), nullptr);
  EXPECT_EQ(clock.pendingTimers(), 0);
}

TEST(Toast, WithoutAHostNothingHappens) {
  QWidget lone;
  auto* inside = new QWidget(&lone);
  toast(inside, "nobody hears this");
  hideToast(inside);
  EXPECT_EQ(Toasts::maybeOf(inside), nullptr);
}

// The larger of two distances wins: the keyboard height plus 24, or the space below a clearance's
// top plus 12. For a top at 520 that is 600 - 520 + 12 = 92; a top at 590 gives only 22, less than
// the base 24.
TEST(ToastPlacement, BaseInsetAndClearances) {
  EXPECT_EQ(toastBottomOffset(0, 600, {}), 24);
  EXPECT_EQ(toastBottomOffset(300, 600, {}), 324);  // a keyboard 300 high
  EXPECT_EQ(toastBottomOffset(0, 600, {520}), 92);  // a composer 80 above the bottom
  EXPECT_EQ(toastBottomOffset(0, 600, {590, 520}), 92);
  EXPECT_EQ(toastBottomOffset(300, 600, {520}), 324);
}

TEST_F(ToastTest, FloatsAboveAVisibleClearanceOnly) {
  auto* layout = new QVBoxLayout(content);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  // The stretch pushes the composer to the bottom, so its top lies at 520.
  layout->addStretch(1);
  auto* composer = new QWidget;
  composer->setFixedHeight(80);
  auto* clearance = new ToastClearance(composer);
  layout->addWidget(clearance);
  test::flushEvents();

  toast(content, "hello");
  EXPECT_EQ(host.bottomOffset(), 92);
  const QWidget* pill = host.pill();
  // QRect::bottom() is the last row inside the rectangle, hence the 1.
  EXPECT_EQ(pill->geometry().bottom() + 1, 600 - 92);
  EXPECT_EQ(pill->x(), (800 - pill->width()) / 2);

  clearance->hide();
  test::flushEvents();
  EXPECT_EQ(host.bottomOffset(), 24);
  delete clearance;
}

TEST_F(ToastTest, AClearanceOnACoveredOrLeavingPageDoesNotCount) {
  auto* layout = new QVBoxLayout(content);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* stack = new PageStack(nullptr, clock);
  layout->addWidget(stack);
  auto* page = new QWidget;
  auto* pageLayout = new QVBoxLayout(page);
  pageLayout->setContentsMargins(0, 0, 0, 0);
  pageLayout->addStretch(1);
  auto* composer = new QWidget;
  composer->setFixedHeight(80);
  pageLayout->addWidget(new ToastClearance(composer));
  stack->push(page);
  // Page changes run on the manual clock, so the push has to be played out before the toast is
  // measured.
  clock.advance(420);
  test::flushEvents();

  toast(content, "hello");
  EXPECT_EQ(host.bottomOffset(), 92);
  stack->push(new QLabel("over it"));
  clock.advance(420);
  test::flushEvents();
  EXPECT_EQ(host.bottomOffset(), 24);
  stack->pop();  // the page beneath shows again
  // The clock is not advanced here: the uncovered page's clearance must count at once, not after
  // another 420 ms.
  test::flushEvents();
  EXPECT_EQ(host.bottomOffset(), 92);
}

TEST_F(ToastTest, LongTextsTakeTwoLinesUnlessWrapped) {
  const QString text = QString("word ").repeated(60).trimmed();  // 299 characters
  host.showToast(text);
  const QStringList lines = host.pillLines();
  ASSERT_EQ(lines.size(), 2);
  // An ellipsis at the cut, as the font offers it.
  EXPECT_TRUE(lines[1].endsWith(QChar(0x2026)) || lines[1].endsWith("..."))
      << lines[1].toStdString();
  const QWidget* pill = host.pill();
  // At most 88 percent of the host's width, 704 pixels, with one more for rounding.
  EXPECT_LE(pill->width(), 800 * 0.88 + 1);
  // Kept as a number, because the next showToast() may replace the pill.
  const int twoLines = pill->height();
  host.showToast(text, kToastDurationMs, {}, true);
  EXPECT_GT(host.pillLines().size(), 2);
  // Wrapping may drop only the spaces at the line breaks, so joining the lines restores the text.
  EXPECT_EQ(host.pillLines().join(' '), text);
  EXPECT_GT(host.pill()->height(), twoLines);
  // Two lines: 2 × 14 × 1.35 plus 8 above and below.
  EXPECT_EQ(twoLines, 54);
}

}  // namespace
}  // namespace mirelvoss
