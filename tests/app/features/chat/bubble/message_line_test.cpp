// The message row: kinds, shape by grouping, width rules, what the bubble holds, the overdue
// translation and the retry lock on the manual clock, gestures and hover, and hard input laid
// out without overlap.
#include <QGuiApplication>
#include <QPushButton>
#include <QScopeGuard>
#include <QStyleHints>
#include <QTest>

#include <gtest/gtest.h>

#include "app/core/i18n/t.h"
#include "app/core/theme/fonts.h"
#include "app/features/chat/bubble/bubble_layout.h"
#include "app/features/chat/bubble/bubble_meta.h"
#include "app/features/chat/bubble/bubble_quote.h"
#include "app/features/chat/bubble/bubble_text.h"
#include "app/features/chat/bubble/center_line.h"
#include "app/features/chat/bubble/message_line.h"
#include "app/features/chat/bubble/reactions.h"
#include "app/features/chat/bubble/retry_note.h"
#include "app/features/chat/bubble/ticks.h"
#include "tests/app/features/chat/bubble/bubble_fixture.h"
#include "tests/support/async_wait.h"

namespace mirelvoss {
namespace {

using test::kMine;
using test::kTheirs;
using test::textMessage;

// ---- Shape and widths (pure) ----

struct ShapeCase {
  // Also becomes the suffix of the generated test's name, so it has to be unique and hold only
  // letters, digits and underscores.
  const char* name;
  // Filled by position in the cases: radius, mine, right to left, same sender before, same sender
  // after, bare.
  ShapeInput in;
  // The corners run clockwise from the top left, followed by whether there is a tail and whether
  // the bubble sits on the right.
  BubbleShape expected;
};

class Shapes : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(Shapes, CornersAndTailFollowGroupingAndSide) {
  EXPECT_EQ(shapeOf(GetParam().in), GetParam().expected);
}

// Only the sender's side changes. Its top corner shrinks to 6 when the previous row has the same
// sender; its bottom corner is 6 when the next one has, else 4, and there the tail goes. So
// MineLast, with a neighbour above only, gives 17, 6, 4, 17. The small values are caps: a radius
// of 3 stays 3. A bare bubble keeps the corner of 4 but loses the tail.
INSTANTIATE_TEST_SUITE_P(
    Bubble, Shapes,
    ::testing::Values(
        // Mine, left to right: the sender's side is the right.
        ShapeCase{
            "MineAlone", {17, true, false, false, false, false}, {{17, 17, 4, 17}, true, true}},
        ShapeCase{
            "MineMiddle", {17, true, false, true, true, false}, {{17, 6, 6, 17}, false, true}},
        ShapeCase{"MineLast", {17, true, false, true, false, false}, {{17, 6, 4, 17}, true, true}},
        ShapeCase{
            "TheirsFirst", {17, false, false, false, true, false}, {{17, 17, 17, 6}, false, false}},
        // Right to left mirrors the sides.
        ShapeCase{"MineRtl", {17, true, true, false, false, false}, {{17, 17, 17, 4}, true, false}},
        ShapeCase{
            "TheirsRtl", {17, false, true, false, false, false}, {{17, 17, 4, 17}, true, true}},
        // A bare bubble has no tail; a small radius is never grown.
        ShapeCase{"Bare", {17, true, false, false, false, true}, {{17, 17, 4, 17}, false, true}},
        ShapeCase{
            "SmallRadius", {3, false, false, true, false, false}, {{3, 3, 3, 3}, true, false}}),
    [](const auto& info) { return std::string(info.param.name); });

// The bubble takes 82 percent of the row, up to 304 times the scale, and the scale counts up to
// 1.5. A row of 300 gives 246; 400 would give 328 and is cut to 304; 1000 at 1.25 gives 380, and
// at 3.0 gives 456, which is 304 times 1.5. Media stops at 224 whatever the scale, and in a row of
// 200 it is held to the bubble's own 164.
TEST(BubbleWidth, ShareOfTheRowWithinTheScaledDesignWidth) {
  struct Case {
    int row;
    double scale;
    int widest;
    int media;
  };
  for (const Case& c :
       {Case{300, 1.0, 246, 224}, Case{400, 1.0, 304, 224}, Case{1000, 1.25, 380, 224},
        Case{1000, 3.0, 456, 224}, Case{200, 1.0, 164, 164}, Case{0, 1.0, 0, 0}}) {
    EXPECT_EQ(maxBubbleWidth(c.row, c.scale), c.widest) << c.row << " " << c.scale;
    EXPECT_EQ(mediaBubbleWidth(c.row, c.scale), c.media) << c.row << " " << c.scale;
  }
}

TEST(Reactions, SameEmojiCountsTwoElseTheirsThenMine) {
  const std::string heart = "\u2764\ufe0f";
  const std::string thumbs = "\U0001F44D";
  const auto text = [](std::optional<std::string> mine, std::optional<std::string> theirs) {
    MessageDtoReaction r;
    r.mine = mine;
    r.theirs = theirs;
    // Compared as UTF-8, the encoding of the literals above, so the heart's variation selector has
    // to survive as well.
    return reactionText(r).joined().toStdString();
  };
  EXPECT_EQ(text(heart, heart), heart + "2");
  EXPECT_EQ(text(heart, thumbs), thumbs + heart);
  EXPECT_EQ(text(std::nullopt, thumbs), thumbs);
  EXPECT_EQ(text(heart, std::nullopt), heart);
  EXPECT_EQ(text(std::nullopt, std::nullopt), "");
}

// ---- Rows ----

class Rows : public ::testing::Test {
 protected:
  // The window is shown before any row is made. A child added to a visible parent stays hidden
  // until it is shown itself, which is why row() calls show().
  void SetUp() override {
    Fonts::load();
    setAppTexts(Texts::load());
    QLocale::setDefault(QLocale("en"));
    window.resize(kWidth, 600);
    window.show();
  }

  // Makes a row as a child of the window, which owns it, so a test can keep several rows at once.
  // No layout places them: they all lie at the window's origin, and the tests address a widget
  // directly rather than a point in the window.
  MessageLine* row(const ChatMessage& message, bool sameAsPrevious = false, bool sameAsNext = false,
                   bool highlighted = false) {
    auto* line =
        new MessageLine(message, context, sameAsPrevious, sameAsNext, highlighted, &window);
    // The height depends on how the text wraps, so it is asked for at the very width the row is
    // given.
    line->resize(kWidth, line->heightForWidth(kWidth));
    line->show();
    test::flushEvents();
    return line;
  }
  // Searches the whole tree below the row and gives null when no child has both the type and the
  // name, so it also serves to check that a piece is absent.
  template <class W = QWidget>
  static W* find(const QWidget* row, const char* name) {
    return row->findChild<W*>(name);
  }

  static constexpr int kWidth = 420;
  ManualClock clock;
  test::Recorded recorded;
  std::shared_ptr<BubbleContext> context = test::recordingContext(recorded, clock);
  // Declared last so that it is destroyed first: the rows in it go while the context, the record
  // and the clock still exist.
  QWidget window;
};

TEST_F(Rows, KindsOfRow) {
  ChatMessage empty = textMessage("s1", kTheirs, "");
  empty.message.kind = {"system"};
  MessageLine* none = row(empty);
  EXPECT_EQ(none->kind(), MessageLine::Kind::empty);
  // An empty system line still has a row in the list but must take up no space.
  EXPECT_EQ(none->heightForWidth(kWidth), 0);

  ChatMessage system = textMessage("s2", kTheirs, "Ana joined");
  system.message.kind = {"system"};
  EXPECT_EQ(row(system)->kind(), MessageLine::Kind::system);

  ChatMessage call = textMessage("c1", kMine, "");
  call.message.kind = {"call"};
  MessageLine* callRow = row(call);
  EXPECT_EQ(callRow->kind(), MessageLine::Kind::call);
  EXPECT_EQ(callRow->gestureArea()->objectName(), "bubble-c1");
  // Centred in the row.
  const QRect pill = callRow->gestureArea()->geometry();
  // One pixel of tolerance, because the centre of a QRect is rounded to whole pixels.
  EXPECT_NEAR(pill.center().x(), kWidth / 2, 1);

  ChatMessage unknown = textMessage("u1", kTheirs, "from the future");
  // An unknown kind is not dropped: it falls back to an ordinary bubble, so its words can still be
  // read.
  unknown.message.kind = {"hologram"};
  MessageLine* unknownRow = row(unknown);
  EXPECT_EQ(unknownRow->kind(), MessageLine::Kind::bubble);
  EXPECT_EQ(unknownRow->gestureArea()->objectName(), "bubble-u1");
}

TEST_F(Rows, MineAtTheEndTheirsAtTheStartWithTailOnTheLastOfAGroup) {
  MessageLine* mine = row(textMessage("m1", kMine, "hello"));
  // The flags put this row in the middle of a group: the same sender before it gives the smaller
  // gap above, the same sender after it takes the tail away.
  MessageLine* theirs = row(textMessage("t1", kTheirs, "hi"), true, true);
  // QRect::right() is the last column inside the rectangle. In a row of 420 that is 419 at the
  // very edge, and the margin of 6 makes it 413.
  EXPECT_EQ(mine->bubbleRect().right(), kWidth - 1 - 6);
  EXPECT_EQ(theirs->bubbleRect().left(), 6);
  EXPECT_TRUE(mine->shape().tail);
  EXPECT_FALSE(theirs->shape().tail);
  // A row that opens a group keeps 8 pixels above it, one that continues a group only 2.
  EXPECT_EQ(mine->bubbleRect().top(), 8);
  EXPECT_EQ(theirs->bubbleRect().top(), 2);
  EXPECT_LE(mine->bubbleRect().width(), maxBubbleWidth(kWidth, 1.0));
}

TEST_F(Rows, BigEmojiStandAloneWithTheTimeBelow) {
  // Three emoji still count as big; the spaces between them do not turn the message into text.
  MessageLine* big = row(textMessage("e1", kMine, "\U0001F600 \U0001F44D \U0001F389"));
  EXPECT_TRUE(big->bare());
  EXPECT_FALSE(big->shape().tail);
  EXPECT_FALSE(big->flow()->applied().metaInline);
  EXPECT_EQ(big->flow()->contentsMargins(), QMargins());
  ASSERT_NE(find(big, "bubble-emoji"), nullptr);

  // Switched off before the next row is made; the same three emoji then make a normal bubble.
  context->bigEmoji = false;
  MessageLine* plain = row(textMessage("e2", kMine, "\U0001F600 \U0001F44D \U0001F389"));
  EXPECT_FALSE(plain->bare());
  EXPECT_EQ(find(plain, "bubble-emoji"), nullptr);
  // Four emoji are text.
  context->bigEmoji = true;
  EXPECT_FALSE(row(textMessage("e3", kMine, "\U0001F600\U0001F600\U0001F600\U0001F600"))->bare());
}

TEST_F(Rows, MetaSaysEditedTimeAndTick) {
  struct Case {
    const char* name;
    std::function<void(ChatMessage&)> change;
    bool bare;
    bool tick;
    bool failed;
    std::optional<TickMark> mark;
    QColor colour;  // invalid: the faded text colour
  };
  const QColor ink(Qt::white);
  const QColor readTick(0x11, 0x22, 0x33);
  // A pending message waits, a sent one has one tick, delivered and read have two, and a failure
  // replaces the tick altogether. Read differs from delivered by colour alone: on a bubble it is
  // the colour passed in, on a bare message a fixed green that ignores it.
  const std::vector<Case> cases{
      {"Sent", [](ChatMessage&) {}, false, true, false, TickMark::one, {}},
      {"Pending", [](ChatMessage& m) { m.pending = true; }, false, true, false, TickMark::wait, {}},
      {"Delivered",
       [](ChatMessage& m) { m.message.status = {"delivered"}; },
       false,
       true,
       false,
       TickMark::two,
       {}},
      {"Read", [](ChatMessage& m) { m.message.status = {"read"}; }, false, true, false,
       TickMark::two, readTick},
      {"ReadBare", [](ChatMessage& m) { m.message.status = {"read"}; }, true, true, false,
       TickMark::two, QColor(0x0A, 0xA4, 0x83)},
      {"Failed", [](ChatMessage& m) { m.failed = true; }, false, false, true, std::nullopt, {}},
  };
  for (const Case& c : cases) {
    ChatMessage m = textMessage("k", kMine, "x");
    c.change(m);
    BubbleMeta meta;
    // The three flags are mine, held back from the other person, and bare.
    meta.set(m, true, false, c.bare, ink, readTick, Qt::red);
    // Asks isHidden() because this meta is never shown: isVisible() would be false for every part,
    // whatever set() decided.
    EXPECT_EQ(!meta.tick()->isHidden(), c.tick) << c.name;
    EXPECT_EQ(!meta.failed()->isHidden(), c.failed) << c.name;
    if (c.mark) {
      EXPECT_EQ(meta.tick()->mark(), *c.mark) << c.name;
      // The faded text colour is the ink at alpha 173, about 68 percent of 255.
      const QColor expected = c.colour.isValid() ? c.colour : QColor(255, 255, 255, 173);
      // Compared as 8-bit values, so that two colours equal on screen do not differ in QColor's
      // finer internal components.
      EXPECT_EQ(meta.tick()->colour().rgba(), expected.rgba()) << c.name;
    }
  }
  // Held back from them: neither tick nor failure; theirs: only the time.
  BubbleMeta held;
  held.set(textMessage("k", kMine, "x"), true, true, false, ink, readTick, Qt::red);
  EXPECT_TRUE(held.tick()->isHidden());
  EXPECT_TRUE(held.failed()->isHidden());

  // An edit is told before the time of writing, not of the edit.
  ChatMessage edited = textMessage("k", kTheirs, "x");
  // Half past five is the moment of the edit, so neither spelling of that hour may turn up in the
  // text checked below.
  edited.message.editedAt = "2024-01-01T05:30:00.000Z";
  BubbleMeta meta;
  meta.set(edited, false, false, false, ink, readTick, Qt::red);
  const QString time = meta.time()->text();
  EXPECT_TRUE(time.startsWith("edited · ")) << time.toStdString();
  EXPECT_FALSE(time.contains("5:30") || time.contains("05:30")) << time.toStdString();
}

TEST_F(Rows, MetaWrapsTheTickBelowTheTimeWhenNarrow) {
  // The window owns this widget and deletes it; the reference only saves writing a pointer.
  auto& meta = *new BubbleMeta(&window);
  meta.show();
  meta.set(textMessage("k", kMine, "x"), true, false, false, Qt::white, Qt::green, Qt::red);
  test::flushEvents();  // the window's font reaches the parts
  const QSize oneRun = meta.sizeHint();
  // At the width of its own hint everything fits on one line, which gives the height that the
  // narrow case is measured against.
  EXPECT_EQ(meta.heightForWidth(oneRun.width()), oneRun.height());
  meta.resize(oneRun);
  test::flushEvents();
  EXPECT_EQ(meta.tick()->geometry().right(), oneRun.width() - 1);
  // Adding 1 to right() gives the first column after the time; the remaining 3 is the gap before
  // the tick.
  EXPECT_EQ(meta.tick()->geometry().left(), meta.time()->geometry().right() + 1 + 3);

  // One pixel less than the hint is already too narrow, so this checks the exact point at which
  // the tick wraps.
  const int narrow = oneRun.width() - 1;
  meta.resize(narrow, meta.heightForWidth(narrow));
  test::flushEvents();
  EXPECT_GT(meta.height(), oneRun.height());
  EXPECT_GE(meta.tick()->geometry().top(), meta.time()->geometry().bottom() + 1);
  EXPECT_EQ(meta.tick()->geometry().right(), narrow - 1) << "at the end";
  EXPECT_EQ(meta.time()->geometry().right(), narrow - 1);

  // Back at the full width there is one line again, now mirrored: the end of the line is the left
  // edge, so the tick starts at column 0.
  meta.setLayoutDirection(Qt::RightToLeft);
  meta.resize(oneRun);
  test::flushEvents();
  EXPECT_EQ(meta.tick()->geometry().left(), 0) << "the end of a right-to-left line";
}

TEST_F(Rows, LinksAreTheirOwnSpansAndOpenThroughTheActions) {
  MessageLine* plain = row(textMessage("p", kTheirs, "no links here"));
  EXPECT_TRUE(find<BubbleText>(plain, "bubble-body")->links().empty());

  MessageLine* two =
      row(textMessage("l", kTheirs, "see https://a.example/x and http://b.example."));
  auto* body = find<BubbleText>(two, "bubble-body");
  // The full stop that ends the sentence is not part of the second link.
  ASSERT_EQ(body->links(), (std::vector<QString>{"https://a.example/x", "http://b.example"}));
  // Find a point on the first link and click it.
  std::optional<QPoint> onLink;
  // The link's position depends on the font, so it is searched for column by column at a height
  // inside the first line, stopping at the first hit.
  for (int x = 0; x < body->width() && !onLink; ++x) {
    if (body->linkAt({x, 5}) == "https://a.example/x") onLink = QPoint(x, 5);
  }
  ASSERT_TRUE(onLink);
  QTest::mouseClick(body, Qt::LeftButton, {}, *onLink);
  EXPECT_EQ(recorded.links, (std::vector<QString>{"https://a.example/x"}));
  QTest::mouseClick(body, Qt::LeftButton, {}, QPoint(2, 5));  // "see": nothing opens
  // Still one entry, the earlier link: the click on the plain word added nothing.
  EXPECT_EQ(recorded.links.size(), 1u);
}

TEST_F(Rows, GesturesGoThroughTheActions) {
  MessageLine* text = row(textMessage("g1", kTheirs, "double me"));
  QWidget* area = text->gestureArea();
  const QPoint inside = area->rect().center();

  QTest::mouseClick(area, Qt::RightButton, {}, inside);
  ASSERT_EQ(recorded.menus.size(), 1u);
  // A right click hands over the pointer's place in screen coordinates; the long press below hands
  // over none.
  EXPECT_EQ(recorded.menus[0].second, area->mapToGlobal(inside));

  QTest::mouseDClick(area, Qt::LeftButton, {}, inside);
  EXPECT_EQ(recorded.hearts, (std::vector<std::string>{"g1"}));

  QTest::mousePress(area, Qt::LeftButton, {}, inside);
  // The event loop has to run with the button still down for the long press to fire, so the
  // release comes only afterwards.
  ASSERT_TRUE(QTest::qWaitFor([&] { return recorded.menus.size() == 2; }));
  EXPECT_EQ(recorded.menus[1].second, std::nullopt);
  QTest::mouseRelease(area, Qt::LeftButton, {}, inside);

  // A pending message takes no double click; a file takes none either.
  ChatMessage pending = textMessage("g2", kMine, "sending");
  pending.pending = true;
  ChatMessage file = textMessage("g3", kTheirs, "");
  file.message.kind = {"file"};
  for (const ChatMessage& m : {pending, file}) {
    QWidget* other = row(m)->gestureArea();
    QTest::mouseDClick(other, Qt::LeftButton, {}, other->rect().center());
  }
  // The single heart is the one given to g1 above, so neither of the two double clicks added
  // another.
  EXPECT_EQ(recorded.hearts.size(), 1u);
}

// A press on a control inside the bubble is the control's: holding it opens no menu, a double
// click gives no heart.
TEST_F(Rows, ControlsInsideTheBubbleKeepTheirPresses) {
  QStyleHints* hints = QGuiApplication::styleHints();
  // The hold interval belongs to the whole application. The guard copies the old value now and
  // puts it back on every way out, including the early return of a failed assertion.
  const auto restore =
      qScopeGuard([hints, hold = hints->mousePressAndHoldInterval()] {
        hints->setMousePressAndHoldInterval(hold);
      });
  // Short enough that a long press which wrongly reached the bubble would open its menu well
  // within the 300 ms waited below.
  hints->setMousePressAndHoldInterval(50);
  ChatMessage quoted = textMessage("k0", kMine, "the first words");
  // Stored before the row is made, so that the quote finds its message and is a live control.
  context->byId["k0"] = quoted;
  ChatMessage m = textMessage("k1", kTheirs, "see https://a.example/x");
  m.message.replyTo = "k0";
  m.message.translationStatus = {"failed"};
  MessageLine* line = row(m);
  auto* body = find<BubbleText>(line, "bubble-body");
  std::optional<QPoint> onLink;
  for (int x = 0; x < body->width() && !onLink; ++x) {
    if (body->linkAt({x, 5})) onLink = QPoint(x, 5);
  }
  ASSERT_TRUE(onLink);
  auto* note = find<RetryNote>(line, "retry-note");
  ASSERT_NE(note, nullptr);
  recorded.retrySends = false;  // the note stays offered
  auto* quote = find<BubbleQuote>(line, "bubble-quote");
  ASSERT_NE(quote, nullptr);

  // Holds the control past the long press interval and expects the wait to run out, then releases
  // and double clicks. The record is not cleared between controls, so a menu or heart caused by
  // one would also fail those after it.
  const auto holdOn = [&](QWidget* control, QPoint at, const char* what) {
    SCOPED_TRACE(what);
    QTest::mousePress(control, Qt::LeftButton, {}, at);
    EXPECT_FALSE(QTest::qWaitFor([&] { return !recorded.menus.empty(); }, 300));
    QTest::mouseRelease(control, Qt::LeftButton, {}, at);
    QTest::mouseDClick(control, Qt::LeftButton, {}, at);
    test::flushEvents();
    EXPECT_TRUE(recorded.hearts.empty());
  };
  holdOn(body, *onLink, "link");
  holdOn(quote, quote->rect().center(), "quote");
  holdOn(note, note->rect().center(), "retry note");
  // Beside them the bubble still answers.
  QWidget* area = line->gestureArea();
  // Four pixels in from the bottom corner is still the bubble but none of its controls. The one
  // heart recorded shows that the bubble was listening all along.
  QTest::mouseDClick(area, Qt::LeftButton, {}, QPoint(area->width() - 4, area->height() - 4));
  EXPECT_EQ(recorded.hearts, (std::vector<std::string>{"k1"}));
}

TEST_F(Rows, HoverShowsTheButtonsExceptWhilePending) {
  MessageLine* stored = row(textMessage("h1", kTheirs, "hover me"));
  // Called directly, so the test does not depend on where the real pointer is. The buttons exist
  // only between entering and leaving, and the accessor gives null outside that time.
  stored->frame()->onEnter();
  ASSERT_NE(stored->frame()->buttons(), nullptr);
  EXPECT_NE(find(stored, "hover-reply"), nullptr);
  auto* menu = find<QAbstractButton>(stored, "hover-menu");
  ASSERT_NE(menu, nullptr);
  // Beside the bubble, towards the middle: theirs on the left, so the buttons on its right.
  EXPECT_GE(menu->mapTo(stored, QPoint(0, 0)).x(), stored->bubbleRect().right());
  menu->click();
  ASSERT_EQ(recorded.menus.size(), 1u);
  // Opened from the button, the menu gets no pointer position, just as after a long press.
  EXPECT_EQ(recorded.menus[0].second, std::nullopt);
  find<QAbstractButton>(stored, "hover-reply")->click();
  EXPECT_EQ(recorded.replies, (std::vector<std::string>{"h1"}));
  stored->frame()->onExit();
  EXPECT_EQ(stored->frame()->buttons(), nullptr);

  ChatMessage pending = textMessage("h2", kMine, "on its way");
  pending.pending = true;
  MessageLine* waiting = row(pending);
  waiting->frame()->onEnter();
  // A pending message gets no buttons at all on entering, rather than disabled ones.
  EXPECT_EQ(waiting->frame()->buttons(), nullptr);
}

TEST_F(Rows, OverdueTranslationShowsTheRetryNoteAfterTenSeconds) {
  ChatMessage m = textMessage("o1", kTheirs, "hola");
  m.message.translationStatus = {"pending"};
  MessageLine* line = row(m);
  // One millisecond short of the limit, then exactly on it: the note appears at 10000 ms, not
  // after it. Advancing the clock is enough; the row is not set again.
  clock.advance(9999);
  EXPECT_FALSE(line->stale());
  EXPECT_EQ(find(line, "retry-note"), nullptr);
  clock.advance(1);
  EXPECT_TRUE(line->stale());
  EXPECT_NE(find(line, "retry-note"), nullptr);

  // An edit starts the ten seconds again from the edit.
  m.message.editedAt = "2024-01-01T00:00:20.000Z";
  clock.advance(5000);  // now 15 s
  line->set(m, context, false, false, false);
  EXPECT_FALSE(line->stale());
  clock.advance(14999);
  EXPECT_FALSE(line->stale());
  clock.advance(1);
  EXPECT_TRUE(line->stale());

  // Done at last: the note goes.
  m.message.translationStatus = {"done"};
  line->set(m, context, false, false, false);
  EXPECT_FALSE(line->stale());
  test::flushEvents();
  EXPECT_EQ(find(line, "retry-note"), nullptr);

  // Mine never.
  ChatMessage mine = textMessage("o2", kMine, "hello");
  mine.message.translationStatus = {"pending"};
  MessageLine* own = row(mine);
  // Far past the limit, and still not stale: the sender of the message is not offered a new
  // translation.
  clock.advance(60000);
  EXPECT_FALSE(own->stale());
}

TEST_F(Rows, RetryLocksForTwentySecondsOrUntilANewRevision) {
  ChatMessage m = textMessage("r1", kTheirs, "hola");
  m.message.translationStatus = {"failed"};
  MessageLine* line = row(m);
  auto* note = find<RetryNote>(line, "retry-note");
  ASSERT_NE(note, nullptr);
  EXPECT_EQ(note->text(), "Translation failed. Try again");

  // Makes the action report that nothing was sent. The note must then stay enabled, or a refused
  // attempt would lock the reader out for nothing.
  recorded.retrySends = false;
  note->click();
  EXPECT_TRUE(note->isEnabled()) << "not sent: still offered";

  recorded.retrySends = true;
  // Kept so that the wording after the lock can be compared with the one before it.
  const QString failure = note->text();
  note->click();
  EXPECT_FALSE(note->isEnabled());
  EXPECT_EQ(note->text(), "Trying again…");
  note->click();
  // Two attempts are recorded: the refused one and the one that was sent. The third click met a
  // disabled button.
  EXPECT_EQ(recorded.retries.size(), 2u) << "a locked note does not send";

  // The lock survives a rebuild of the row for the same revision.
  line->set(m, context, false, false, false);
  // Looked up again, because setting the row may replace its pieces and leave the old pointer
  // dangling.
  note = find<RetryNote>(line, "retry-note");
  ASSERT_NE(note, nullptr);
  EXPECT_FALSE(note->isEnabled());
  // Counted from the click that was sent: rebuilding the row in between neither ends the lock nor
  // starts it again.
  clock.advance(19999);
  EXPECT_FALSE(note->isEnabled());
  clock.advance(1);
  EXPECT_TRUE(note->isEnabled());
  EXPECT_EQ(note->text(), failure);

  // A new revision ends the lock before the 20 s.
  note->click();
  ASSERT_FALSE(note->isEnabled());
  // The clock has not moved since the last click, so only the changed revision can have freed the
  // note.
  m.message.rev = 2;
  line->set(m, context, false, false, false);
  EXPECT_TRUE(find<RetryNote>(line, "retry-note")->isEnabled());
}

TEST_F(Rows, QuoteOfAKnownMessageShowsItsLabelAndTakesTheClick) {
  ChatMessage quoted = textMessage("q0", kMine, "the first words");
  // The quote takes its words from this map, so the entry is made before the row that refers to
  // it.
  context->byId["q0"] = quoted;
  ChatMessage reply = textMessage("q1", kTheirs, "an answer");
  reply.message.replyTo = "q0";
  MessageLine* line = row(reply);
  auto* quote = find<BubbleQuote>(line, "bubble-quote");
  ASSERT_NE(quote, nullptr);
  EXPECT_EQ(quote->label()->text(), "the first words");
  // The label is far shorter than the bubble may be, so an unstretched quote would leave part of
  // the width that does not take the click.
  EXPECT_EQ(quote->width(), line->flow()->applied().size.width()) << "stretched to the bubble";
  QTest::mouseClick(quote, Qt::LeftButton, {}, quote->rect().center());
  EXPECT_EQ(recorded.shown, (std::vector<std::string>{"q0"}));

  // Unknown, with no live state to ask: loading, and a click is the bubble's.
  ChatMessage lost = textMessage("q2", kTheirs, "about what?");
  lost.message.replyTo = "nowhere";
  MessageLine* other = row(lost);
  auto* missing = find<BubbleQuote>(other, "bubble-quote");
  EXPECT_FALSE(missing->quoted());
  QTest::mouseClick(missing, Qt::LeftButton, {}, missing->rect().center());
  // Still the one entry from the known quote: a click on a quote without a message leads nowhere.
  EXPECT_EQ(recorded.shown.size(), 1u);
}

// A megabyte in one unbroken run lays out (wrapped anywhere) in the time its length takes, as
// the same megabyte with spaces does; the bubble keeps all of it to copy.
TEST_F(Rows, AMegabyteWithoutSpacesLaysOutAndKeepsAllItsText) {
  // Round brackets are needed: in braces the two values would be read as a list of characters. The
  // length is 1048576.
  const std::string run(std::size_t(1) << 20, 'w');
  MessageLine* line = row(textMessage("mb", kTheirs, run));
  auto* body = find<BubbleText>(line, "bubble-body");
  ASSERT_NE(body, nullptr);
  // Each letter is one byte in UTF-8 and one unit in a QString, so the two lengths can be compared
  // directly.
  EXPECT_EQ(body->text().size(), qsizetype(run.size()));
  // Many lines, each as wide as the text's room at most.
  const QRect piece = line->flow()->applied().pieces.front();
  // More than a thousand line heights proves that the run was really broken into lines and not cut
  // off at the edge.
  EXPECT_GT(piece.height(), 1000 * body->fontMetrics().height());
  EXPECT_LE(piece.width(), maxBubbleWidth(line->width(), 1.0));
  line->grab(QRect(0, 0, line->width(), 200));  // drawing the top costs no more than its lines
}

TEST_F(Rows, RightToLeftTextRunsRightToLeftInALeftToRightInterface) {
  MessageLine* line = row(textMessage("a1", kTheirs, "مرحبا، كيف حالك اليوم؟"));
  // The direction comes from the message's own text; the interface is left in English.
  EXPECT_EQ(line->flow()->flowDirection(), Qt::RightToLeft);
  const FlowArrangement& a = line->flow()->applied();
  // The arrangement is mirrored: the time sits at the left edge and the text ends at the last
  // column, width minus one.
  EXPECT_EQ(a.meta.left(), 0);
  EXPECT_EQ(a.pieces[0].right(), a.size.width() - 1);
}

TEST_F(Rows, HardInputLaysOutWithoutOverlap) {
  std::vector<std::pair<std::string, ChatMessage>> cases;
  cases.emplace_back("unbroken", textMessage("x1", kTheirs, std::string(4096, 'w')));
  // Thirty combining accents with no letter to carry them, so nothing in the text has an ordinary
  // width.
  cases.emplace_back("combining",
                     textMessage("x2", kMine, QString(30, QChar(0x0301)).toStdString()));
  cases.emplace_back("mixed",
                     textMessage("x3", kTheirs, "abc שלום def مرحبا 123 https://x.example"));
  ChatMessage bare = textMessage("x4", kTheirs, "");
  // No kind, no text and a time that cannot be parsed: the row must still lay out instead of
  // relying on any of them.
  bare.message.kind = {""};
  bare.message.createdAt = "not a time";
  cases.emplace_back("nothing", bare);
  ChatMessage full = textMessage("x5", kTheirs, "a reply with everything");
  // No message has this key in the map, so the quote is laid out without the words it refers to.
  full.message.replyTo = "gone";
  full.message.reaction.mine = "\u2764\ufe0f";
  full.message.reaction.theirs = "\u2764\ufe0f";
  full.message.translationStatus = {"failed"};
  full.message.original = "una respuesta con todo";
  // Marked before the row is made, so that the original is laid out together with the quote, the
  // retry note and the reactions.
  context->shownOriginals.insert("x5");
  cases.emplace_back("everything", full);
  ChatMessage media = textMessage("x6", kTheirs, "caption");
  media.message.kind = {"photo"};
  cases.emplace_back("media", media);
  for (const auto& [what, message] : cases) {
    MessageLine* line = row(message);
    // The case name goes along so that a failure tells which input broke the layout.
    test::expectLaidOutCleanly(*line, what);
  }
}

}  // namespace
}  // namespace mirelvoss
