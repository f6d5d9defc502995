// The bubble's shape: where the meta goes (on the last line or below it, at the tolerance),
// fill pieces, right-to-left flows, the hover frame's area and remWidth.
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "app/core/theme/fonts.h"
#include "app/features/chat/bubble/bubble_layout.h"
#include "app/features/chat/bubble/bubble_text.h"
#include "tests/support/async_wait.h"

namespace mirelvoss {
namespace {

// A piece of a fixed preferred size; with a height for width it grows as it narrows, and
// reports the height it was last asked for at its final width.
class Block : public QWidget {
 public:
  // The size policy flag is what tells Qt layouts to ask for heightForWidth; without flows the
  // block keeps its hinted height at any width.
  Block(int width, int height, bool flows = false) : hint_(width, height) {
    QSizePolicy policy = sizePolicy();
    policy.setHeightForWidth(flows);
    setSizePolicy(policy);
  }
  QSize sizeHint() const override { return hint_; }
  int heightForWidth(int width) const override {
    // Keeps the area roughly constant, rounding down: a 60 by 30 block asked for width 230 answers
    // 1800 / 230 = 7. A width of zero or less gets the hinted height, which avoids dividing by
    // zero.
    return width <= 0 ? hint_.height() : hint_.height() * hint_.width() / width;
  }

 private:
  QSize hint_;
};

// A text piece whose last line is given, fractions included.
class Line : public MetaLine {
 public:
  Line(int width, int height, QRectF last) : hint_(width, height), last_(last) {}
  QSize sizeHint() const override { return hint_; }
  // Ignores the width, so a case fixes exactly where the last line ends, in the piece's own
  // coordinates.
  QRectF lastLineAt(int) const override { return last_; }

 private:
  QSize hint_;
  QRectF last_;
};

// One arrangement to compute and what it must give. The flow has no margins set here, so size and
// metaRect are in the coordinates of its contents.
struct FlowCase {
  const char* name;
  // Adds the pieces to the flow from top to bottom; the meta is added by the test itself.
  std::function<void(MetaFlow&)> pieces;
  QSize meta;
  int maxWidth;
  bool inlineMeta;
  Qt::LayoutDirection direction;
  // Expected
  bool metaInline;
  QSize size;
  QRect metaRect;
};

class Flows : public ::testing::TestWithParam<FlowCase> {};

TEST_P(Flows, PlaceTheMeta) {
  const FlowCase& c = GetParam();
  QWidget bubble;
  auto* flow = new MetaFlow(&bubble);
  c.pieces(*flow);
  flow->setMeta(new Block(c.meta.width(), c.meta.height()));
  flow->setInlineMeta(c.inlineMeta);
  flow->setFlowDirection(c.direction);
  // arrange only computes, so the bubble need not be shown, and the result is read straight from
  // the returned value.
  const FlowArrangement a = flow->arrange(c.maxWidth);
  EXPECT_EQ(a.metaInline, c.metaInline);
  EXPECT_EQ(a.size, c.size);
  EXPECT_EQ(a.meta, c.metaRect);
}

// A single line filling its 100 by 20 piece. Two cases share it and differ only in whether the
// meta may go inline.
const auto oneLine = [](MetaFlow& f) { f.addPiece(new Line(100, 20, {0, 0, 100, 20})); };

INSTANTIATE_TEST_SUITE_P(
    MetaFlow, Flows,
    ::testing::Values(
        // Room on the line: text + 10 + meta wide, one line high, bottoms aligned.
        FlowCase{"RoomOnTheLine",
                 oneLine,
                 {40, 12},
                 300,
                 true,
                 Qt::LeftToRight,
                 true,
                 {150, 20},
                 {110, 8, 40, 12}},
        // The line nearly full: below, 3 under the text, at the end.
        FlowCase{"LineNearlyFull",
                 [](MetaFlow& f) {
                   // 290 + 10 + 40 = 340 is over 300, so the meta goes below: height 40 + 3 + 12 =
                   // 55, and its left edge is at 290 - 40 = 250.
                   f.addPiece(new Line(290, 40, {0, 20, 290, 20}));
                 },
                 {40, 12},
                 300,
                 true,
                 Qt::LeftToRight,
                 false,
                 {290, 55},
                 {250, 43, 40, 12}},
        // Exactly at the tolerance still fits; a hair beyond does not.
        FlowCase{"AtTolerance",
                 [](MetaFlow& f) {
                   // The line's fractional end decides, not the piece's whole-pixel width:
                   // 250.0078125 + 10 + 40 is over 300 by 1/128 and still accepted. The piece's
                   // own 251 would give 301, yet the size stays at the limit of 300, with the meta
                   // at 300 - 40 = 260.
                   f.addPiece(new Line(251, 20, {0, 0, 250.0078125, 20}));
                 },
                 {40, 12},
                 300,
                 true,
                 Qt::LeftToRight,
                 true,
                 {300, 20},
                 {260, 8, 40, 12}},
        FlowCase{"BeyondTolerance",
                 [](MetaFlow& f) {
                   // Over by 1/64 this time, so the meta drops below and the bubble takes the
                   // piece's width of 251; the meta sits at 251 - 40 = 211, with its top at 20 + 3
                   // = 23.
                   f.addPiece(new Line(251, 20, {0, 0, 250.015625, 20}));
                 },
                 {40, 12},
                 300,
                 true,
                 Qt::LeftToRight,
                 false,
                 {251, 35},
                 {211, 23, 40, 12}},
        // An empty note after the text does not take the meta off the text's line.
        FlowCase{"TrailingEmptyPiece",
                 [](MetaFlow& f) {
                   f.addPiece(new Line(100, 20, {0, 0, 100, 20}));
                   // With no height it is passed over, and the text above still carries the meta:
                   // 100 + 10 + 40 = 150 wide, with the meta's top at 20 - 12 = 8.
                   f.addPiece(new Block(0, 0));
                 },
                 {40, 12},
                 300,
                 true,
                 Qt::LeftToRight,
                 true,
                 {150, 20},
                 {110, 8, 40, 12}},
        // A last piece that is no line (a placeholder box) sends the meta below.
        FlowCase{"LastPieceNoLine",
                 [](MetaFlow& f) {
                   f.addPiece(new Line(100, 20, {0, 0, 100, 20}));
                   // A Block is a plain QWidget and not a MetaLine, so it has no last line to
                   // offer, though 80 + 10 + 40 would fit. Height is 20 + 30 + 3 + 12 = 65.
                   f.addPiece(new Block(80, 30));
                 },
                 {40, 12},
                 300,
                 true,
                 Qt::LeftToRight,
                 false,
                 {100, 65},
                 {60, 53, 40, 12}},
        // Big emoji: never inline.
        FlowCase{"InlineOff",
                 oneLine,
                 {40, 12},
                 300,
                 false,
                 Qt::LeftToRight,
                 false,
                 {100, 35},
                 {60, 23, 40, 12}},
        // Reactions pill: the meta's bottom on the pill's bottom.
        FlowCase{"BesidePill",
                 [](MetaFlow& f) {
                   f.addPiece(new Line(100, 20, {0, 0, 100, 20}));
                   // A plain MetaLine can carry the meta too. The pill ends at 50, so 50 + 10 + 40
                   // = 100 just matches the text's width and the bubble does not widen; the meta's
                   // top is at 20 + 26 - 12 = 34.
                   auto* pill = new MetaLine;
                   pill->setFixedSize(50, 26);
                   f.addPiece(pill);
                 },
                 {40, 12},
                 300,
                 true,
                 Qt::LeftToRight,
                 true,
                 {100, 46},
                 {60, 34, 40, 12}},
        // Right to left: the line ends at the carrier's width minus its left, the meta at 0.
        FlowCase{"RightToLeft",
                 [](MetaFlow& f) {
                   // The line covers 30 to 100 of its piece, so it reaches 70 in from the right
                   // edge, and 70 + 10 + 40 = 120. The piece then starts at 20 and its line at 50,
                   // which leaves 10 clear after a meta that ends at 40. The piece's empty left
                   // part may lie under the meta.
                   f.addPiece(new Line(100, 20, {30, 0, 70, 20}));
                 },
                 {40, 12},
                 300,
                 true,
                 Qt::RightToLeft,
                 true,
                 {120, 20},
                 {0, 8, 40, 12}},
        // Only the meta: at the top.
        FlowCase{"OnlyMeta",
                 [](MetaFlow&) {},
                 {40, 12},
                 300,
                 true,
                 Qt::LeftToRight,
                 false,
                 {40, 12},
                 {0, 0, 40, 12}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MetaFlow, FillPiecesTakeTheWidthTheOthersDecide) {
  QWidget bubble;
  auto* flow = new MetaFlow(&bubble);
  auto* quote = new Block(60, 30, /*flows=*/true);
  // A fill piece is stretched to the final width instead of keeping its hint of 60.
  flow->addPiece(quote, /*fill=*/true);
  flow->addPiece(new Line(180, 20, {0, 0, 180, 20}));
  flow->setMeta(new Block(40, 12));
  const FlowArrangement a = flow->arrange(400);
  // The text line with its inline meta decides: 180 + 10 + 40 = 230, well under the 400 allowed.
  EXPECT_EQ(a.size.width(), 230);
  // The height is asked for again at the stretched width, 1800 / 230 = 7, and not taken from the
  // hint of 30.
  EXPECT_EQ(a.pieces[0], QRect(0, 0, 230, 30 * 60 / 230));
  // QRect::bottom is the last row inside the rectangle, so the next piece starts one below it.
  EXPECT_EQ(a.pieces[1].top(), a.pieces[0].bottom() + 1);
}

TEST(MetaFlow, RightToLeftPiecesHugTheRightEdge) {
  QWidget bubble;
  auto* flow = new MetaFlow(&bubble);
  flow->addPiece(new Block(60, 10));
  flow->addPiece(new Line(100, 20, {0, 0, 100, 20}));
  flow->setMeta(new Block(40, 12));
  flow->setFlowDirection(Qt::RightToLeft);
  const FlowArrangement a = flow->arrange(400);
  // QRect::right is the last column inside, hence the - 1. The width is 100 + 10 + 40 = 150, so
  // both pieces end at 149 although they are 60 and 100 wide.
  EXPECT_EQ(a.pieces[0].right(), a.size.width() - 1);
  EXPECT_EQ(a.pieces[1].right(), a.size.width() - 1);
  EXPECT_EQ(a.meta.left(), 0);
}

TEST(MetaFlow, AppliesItsArrangementInsideTheMargins) {
  QWidget bubble;
  auto* flow = new MetaFlow(&bubble);
  auto* text = new Line(100, 20, {0, 0, 100, 20});
  auto* meta = new Block(40, 12);
  flow->addPiece(text);
  flow->setMeta(meta);
  flow->setContentsMargins(12, 6, 10, 5);
  // Height and hint include the margins: 20 + 6 + 5 = 31 high, and 150 + 12 + 10 = 172 wide.
  EXPECT_EQ(flow->heightForWidth(400), 31);
  EXPECT_EQ(flow->sizeHint(), QSize(172, 31));
  bubble.resize(flow->sizeHint());
  bubble.show();
  // Showing the widget and handling its events makes the layout set the geometries read below.
  test::flushEvents();
  EXPECT_EQ(text->geometry(), QRect(12, 6, 100, 20));
  // The meta's place in the contents, 110 and 8, moved by the left and top margins.
  EXPECT_EQ(meta->geometry(), QRect(122, 14, 40, 12));
}

// Real text: the last line of a wrapped paragraph, and texts that must not overflow.
class TextLines : public ::testing::Test {
 protected:
  // Loads the app's fonts before a test sets and measures its text.
  void SetUp() override { Fonts::load(); }
  BubbleText text;
};

TEST_F(TextLines, LastLineOfWrappedText) {
  text.setText("one two three four five six seven eight nine ten eleven twelve");
  const QSize hint = text.sizeHint();
  // At its hinted width the text fits on one line, so the last line is also the first.
  const QRectF single = text.lastLineAt(hint.width());
  EXPECT_EQ(single.top(), 0);
  EXPECT_NEAR(single.right(), hint.width(), 1.0);
  // A third of the one-line width forces wrapping, so the last line starts lower down.
  const int narrow = hint.width() / 3;
  const QRectF last = text.lastLineAt(narrow);
  EXPECT_GT(last.top(), 0);
  // The last line must end exactly at the text's height, because an inline meta is aligned to the
  // bottom of the piece.
  EXPECT_DOUBLE_EQ(last.bottom(), text.heightForWidth(narrow));
  EXPECT_LE(last.right(), narrow + 0.5);
}

TEST_F(TextLines, RightToLeftLastLineStartsAtTheRight) {
  text.setText(QString::fromUtf8("مرحبا بك في المحادثة"));
  text.setTextDirection(Qt::RightToLeft);
  // The 80 spare pixels must all fall on the left; the checks allow one pixel for rounding.
  const int wide = text.sizeHint().width() + 80;
  const QRectF last = text.lastLineAt(wide);
  EXPECT_NEAR(last.right(), wide, 1.0);
  EXPECT_GE(last.left(), 79);
}

TEST_F(TextLines, HardInputStaysInsideItsWidth) {
  // Forty accents with no base letter to sit on.
  const QString combining = QString(40, QChar(0x0301));
  const QString mixed = QString::fromUtf8("abc שלום def مرحبا 123 ghi");
  // The 4096 letters offer no space to break at, and the mixed text changes direction within a
  // line.
  for (const QString& body : {QString(4096, QChar('x')), combining, mixed}) {
    text.setText(body);
    for (int width : {37, 220}) {
      const int height = text.heightForWidth(width);
      EXPECT_GT(height, 0);
      const QRectF last = text.lastLineAt(width);
      EXPECT_LE(last.right(), width + 1.0) << body.left(8).toStdString() << " at " << width;
      EXPECT_LE(last.bottom(), height);
    }
  }
}

TEST_F(TextLines, ElidedAfterMaxLines) {
  text.setText("alpha beta gamma delta epsilon zeta eta theta iota kappa lambda mu");
  text.setMaxLines(1);
  const int width = text.sizeHint().width() / 2;
  // At 10000 the text fits on one line, so equal heights show that half the width gives one line
  // as well, not two.
  EXPECT_EQ(text.heightForWidth(width), text.heightForWidth(10000));
}

TEST(RemWidth, GrowsWithTheTextScaleWithinBounds) {
  // The factor is held between 1 and 1.5: 2.0 gives 304 * 1.5 = 456, 0.8 leaves 304, and 1.25
  // gives 208 * 1.25 = 260.
  EXPECT_DOUBLE_EQ(remWidth(2.0, 304), 456);
  EXPECT_DOUBLE_EQ(remWidth(0.8, 304), 304);
  EXPECT_DOUBLE_EQ(remWidth(1.25, 208), 260);
}

// A row of 400 by 100 with the bubble at x 200 to 349 and y 10 to 69. The button is made but not
// handed to the frame, so each test chooses when the frame has buttons.
class Hover : public ::testing::Test {
 protected:
  void SetUp() override {
    row.resize(400, 100);
    bubble = new QWidget;
    frame = new HoverFrame(bubble, /*mine=*/true, &row);
    frame->onEnter = [this] { ++enters; };
    frame->onExit = [this] { ++exits; };
    button = new QPushButton("r", &row);
    button->setFixedSize(30, 20);
    QObject::connect(button, &QPushButton::clicked, [this] { ++clicks; });
    frame->place(QRect(200, 10, 150, 60));
    row.show();
    test::flushEvents();
  }

  QWidget row;
  QWidget* bubble;
  HoverFrame* frame;
  QPushButton* button;
  int enters = 0;
  int exits = 0;
  int clicks = 0;
};

TEST_F(Hover, ButtonsSitOnTheInnerSide) {
  frame->setButtons(button);
  // The button touches the bubble's left edge, 200 - 30 = 170, and is centred on its height, 10 +
  // (60 - 20) / 2 = 30.
  EXPECT_EQ(frame->buttonsRect(), QRect(170, 30, 30, 20));  // mine, left to right: on the left
  frame->setMine(false);
  // The other side starts where the bubble ends, 200 + 150 = 350.
  EXPECT_EQ(frame->buttonsRect(), QRect(350, 30, 30, 20));
  row.setLayoutDirection(Qt::RightToLeft);
  test::flushEvents();
  EXPECT_EQ(frame->buttonsRect().left(), 170);  // theirs, right to left: on the left
}

TEST_F(Hover, AreaIsBubbleAndButtonsTogether) {
  frame->setButtons(button);
  // Adding buttons widens the hover area to the left but must not move the bubble within the row.
  EXPECT_EQ(bubble->mapTo(&row, QPoint(0, 0)), QPoint(200, 10));
  EXPECT_EQ(row.childAt(175, 35), button);
  // The point is above the button, which starts at y 30; the row gets it, so the frame does not
  // cover the corner of its bounding box.
  EXPECT_EQ(row.childAt(175, 12), nullptr);  // beside the buttons, inside the bounding box
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_EQ(clicks, 1);
  frame->setButtons(nullptr);
  EXPECT_EQ(row.childAt(175, 35), nullptr);
}

TEST_F(Hover, MovingOntoTheButtonsDoesNotLeave) {
  frame->setButtons(button);
  // Starts outside both, so that the next move is a real entry into the bubble.
  QTest::mouseMove(&row, QPoint(5, 5));
  QTest::mouseMove(&row, QPoint(260, 40));
  ASSERT_TRUE(QTest::qWaitFor([&] { return enters == 1; }));
  // This point is on the button, outside the bubble, which starts at x 200.
  QTest::mouseMove(&row, QPoint(180, 40));
  QTest::mouseMove(&row, QPoint(5, 90));
  ASSERT_TRUE(QTest::qWaitFor([&] { return exits == 1; }));
  // Going from bubble to button must not count as a second entry.
  EXPECT_EQ(enters, 1);
}

}  // namespace
}  // namespace mirelvoss
