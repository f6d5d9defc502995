// Bubble text laid out once: a layout is kept for the same text, width and look and made anew
// for anything else; a row made again for a message it showed lays nothing out; a text far
// longer than a message shows its text wherever it is scrolled to while laying out only the
// parts that are drawn.
#include <functional>
#include <memory>
#include <string>

#include <QImage>

#include <gtest/gtest.h>

#include "app/core/i18n/t.h"
#include "app/core/theme/fonts.h"
#include "app/features/chat/bubble/bubble_text.h"
#include "app/features/chat/bubble/text_layouts.h"
#include "tests/app/features/chat/bubble/bubble_fixture.h"
#include "tests/support/async_wait.h"

namespace mirelvoss {
namespace {

using test::kTheirs;
using test::textMessage;

const QString kText = "We walked along the river for an hour and then found a small café";

std::int64_t made() {
  return TextLayouts::shared().made();
}

// The pixels the text draws in a band of its own coordinates.
int inkIn(BubbleText& text, int top, int height) {
  QImage image(text.width(), height, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  text.render(&image, QPoint(0, 0), QRegion(0, top, text.width(), height),
              QWidget::DrawChildren);
  int ink = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) ink += qAlpha(image.pixel(x, y)) > 0 ? 1 : 0;
  }
  return ink;
}

// Words of two to ten letters that never repeat a stretch, length units long.
QString words(qsizetype length) {
  QString text;
  text.reserve(length);
  std::uint32_t state = 7;
  while (text.size() < length) {
    state = state * 1664525u + 1013904223u;
    const int letters = 2 + int((state >> 8) % 9);
    for (int i = 0; i < letters; ++i) text += QChar('a' + (state >> (i + 3)) % 26);
    text += ' ';
  }
  text.truncate(length);
  return text;
}

class BubbleTexts : public ::testing::Test {
 protected:
  void SetUp() override {
    Fonts::load();
    TextLayouts::shared().clear();
  }
  void TearDown() override { TextLayouts::shared().clear(); }
};

TEST_F(BubbleTexts, AKeptLayoutServesOnlyTheSameTextWidthAndLook) {
  struct Case {
    const char* what;
    std::function<void(BubbleText&)> change;
    int width;
    bool laidAnew;
  };
  QFont bold;
  bold.setBold(true);
  const std::vector<Case> cases = {
      {"the same", [](BubbleText&) {}, 200, false},
      {"edited", [](BubbleText& t) { t.setText(kText + " and stayed"); }, 200, true},
      {"wider", [](BubbleText&) {}, 320, true},
      {"bold", [&](BubbleText& t) { t.setFont(bold); }, 200, true},
      {"right to left", [](BubbleText& t) { t.setTextDirection(Qt::RightToLeft); }, 200, true},
      {"taller lines", [](BubbleText& t) { t.setLineHeight(1.6); }, 200, true},
      {"a link in it",
       [](BubbleText& t) { t.setSpans({{"We walked "}, {"https://river.example", true}}); }, 200,
       true},
  };
  for (const Case& c : cases) {
    TextLayouts::shared().clear();
    BubbleText shown;
    shown.setText(kText);
    shown.heightForWidth(200);
    BubbleText again;
    again.setText(kText);
    c.change(again);
    const std::int64_t before = made();
    const int height = again.heightForWidth(c.width);
    const QRectF last = again.lastLineAt(c.width);
    EXPECT_EQ(made() > before, c.laidAnew) << c.what;
    // What was kept or made is what the text laid out afresh gives.
    TextLayouts::shared().clear();
    BubbleText fresh;
    fresh.setText(kText);
    c.change(fresh);
    EXPECT_EQ(fresh.text(), again.text()) << c.what;
    EXPECT_EQ(fresh.heightForWidth(c.width), height) << c.what;
    EXPECT_EQ(fresh.lastLineAt(c.width), last) << c.what;
  }
}

TEST_F(BubbleTexts, ARowMadeAgainLaysNothingOutUntilItsMessageChanges) {
  setAppTexts(Texts::load());
  auto context = std::make_shared<BubbleContext>();
  context->myId = test::kMine;
  ChatMessage message = textMessage("k1", kTheirs, kText.toStdString());
  message.message.original = "Wir sind eine Stunde am Fluss entlang gelaufen";
  context->shownOriginals.insert("k1");
  constexpr int kWidth = 420;
  {
    MessageLine first(message, context, false, false, false);
    first.heightForWidth(kWidth);
  }
  const std::int64_t before = made();
  MessageLine again(message, context, false, false, false);
  const int height = again.heightForWidth(kWidth);
  EXPECT_EQ(made(), before);

  message.message.body = kText.toStdString() + ", and we talked about everything for a while";
  message.message.editedAt = "2024-01-01T00:05:00.000Z";
  again.set(message, context, false, false, false);
  EXPECT_GT(again.heightForWidth(kWidth), height);
  EXPECT_GT(made(), before);
  auto* body = again.findChild<BubbleText*>("bubble-body");
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(body->text().toStdString(), message.message.body);
}

TEST_F(BubbleTexts, AMegabyteShowsItsTextWhereverItIsScrolledTo) {
  const QString text = words(qsizetype(1) << 20);
  BubbleText big;
  big.setText(text);
  constexpr int kWidth = 300;
  const std::int64_t before = made();
  const int height = big.heightForWidth(kWidth);
  // The first and the last part only; the rest is guessed until drawn.
  EXPECT_LE(made() - before, 2);
  EXPECT_GT(height, 1000 * big.fontMetrics().height());
  big.resize(kWidth, height);
  EXPECT_EQ(big.text(), text);

  // The height corrects itself as guessed parts are drawn; the row follows it.
  for (const double at : {0.0, 0.33, 0.5, 1.0}) {
    const int now = big.heightForWidth(kWidth);
    big.resize(kWidth, now);
    const int top = std::min(int(at * now), now - 120);
    EXPECT_GT(inkIn(big, top, 100), 200) << "at " << top << " of " << now;
  }
  // Only what was drawn was laid out, and drawing it again settles nothing more.
  EXPECT_LE(made() - before, 12);
  const int measured = big.heightForWidth(kWidth);
  inkIn(big, height / 2, 100);
  EXPECT_EQ(big.heightForWidth(kWidth), measured);
  // The last line, where the time goes, ends inside the text's height.
  const QRectF last = big.lastLineAt(kWidth);
  EXPECT_GT(last.top(), measured - 3 * big.fontMetrics().height());
  EXPECT_LE(last.bottom(), measured);
}

}  // namespace
}  // namespace mirelvoss
