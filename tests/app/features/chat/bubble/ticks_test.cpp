// The delivery mark: drawn on its grid with each axis scaled on its own, and repainted only
// when what it draws changed.
#include <QImage>
#include <QPainter>
#include <QTest>

#include <gtest/gtest.h>

#include "app/features/chat/bubble/ticks.h"
#include "tests/support/async_wait.h"

namespace mirelvoss {
namespace {

// The bounding box of the pixels a mark paints.
QRect inked(QSize size, TickMark mark) {
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  {
    QPainter painter(&image);
    paintTick(painter, size, mark, Qt::black);
  }
  QRect box;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (qAlpha(image.pixel(x, y)) > 64) box |= QRect(x, y, 1, 1);
    }
  }
  return box;
}

TEST(TickPainter, ScalesEachAxisOnItsOwn) {
  for (TickMark mark : {TickMark::wait, TickMark::one, TickMark::two}) {
    const QRect grid = inked({16, 11}, mark);
    const QRect wide = inked({64, 11}, mark);
    const QRect tall = inked({16, 44}, mark);
    ASSERT_FALSE(grid.isEmpty());
    EXPECT_NEAR(wide.width(), grid.width() * 4, 6) << int(mark);
    EXPECT_NEAR(wide.height(), grid.height(), 2) << int(mark);
    EXPECT_NEAR(tall.height(), grid.height() * 4, 6) << int(mark);
    EXPECT_NEAR(tall.width(), grid.width(), 2) << int(mark);
  }
  // The three drawings differ: the clock is round, two checks reach further left than one.
  EXPECT_LT(inked({16, 11}, TickMark::two).left(), inked({16, 11}, TickMark::one).left());
  EXPECT_LT(inked({16, 11}, TickMark::wait).top(), inked({16, 11}, TickMark::one).top());
}

// Counts the paints a widget receives.
class PaintCounter : public QObject {
 public:
  int paints = 0;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return false;
  }
};

TEST(Tick, RepaintsOnlyWhenTheDrawingChanges) {
  QWidget window;
  auto* tick = new Tick(TickMark::wait, Qt::gray, &window);
  // Painted in the same pass as the tick: once it has painted, a dirty tick would have too.
  auto* sentinel = new QWidget(&window);
  sentinel->setGeometry(20, 0, 10, 10);
  PaintCounter tickPaints;
  PaintCounter sentinelPaints;
  tick->installEventFilter(&tickPaints);
  sentinel->installEventFilter(&sentinelPaints);
  window.show();
  ASSERT_TRUE(QTest::qWaitFor([&] { return tickPaints.paints > 0 && sentinelPaints.paints > 0; }));

  struct Step {
    const char* what;
    std::function<void()> change;
    bool repaints;
  };
  const std::vector<Step> steps{
      {"same mark", [&] { tick->setMark(TickMark::wait); }, false},
      {"label only", [&] { tick->setLabel("Read"); }, false},
      {"same colour", [&] { tick->setColour(Qt::gray); }, false},
      {"new mark", [&] { tick->setMark(TickMark::two); }, true},
      {"new colour", [&] { tick->setColour(Qt::green); }, true},
  };
  for (const Step& step : steps) {
    const int before = tickPaints.paints;
    const int sentinelBefore = sentinelPaints.paints;
    step.change();
    sentinel->update();
    ASSERT_TRUE(QTest::qWaitFor([&] { return sentinelPaints.paints > sentinelBefore; }));
    EXPECT_EQ(tickPaints.paints > before, step.repaints) << step.what;
  }
  EXPECT_EQ(tick->accessibleName(), "Read");
}

}  // namespace
}  // namespace mirelvoss
