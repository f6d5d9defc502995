// Looping GIFs: at most three play at once, a place that frees goes to the next GIF in view,
// nothing plays while the window is hidden or motion is off, and a failed start asks once for
// a new address and then gives up. The players are real, over a small MP4 on disk.
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "app/features/chat/media/gif_boxes.h"
#include "app/features/chat/media/gif_slots.h"
#include "app/features/chat/media/looping_gif.h"
#include "app/features/common/in_view.h"
#include "localservice/media_samples.h"
#include "tests/support/async_wait.h"

namespace mirelvoss {
namespace {

constexpr int kGifHeight = 150;

class LoopingGifTest : public ::testing::Test {
 protected:
  LoopingGifTest() {
    clip = localservice::writeSample(localservice::Sample::mp4, dir.path()).value_or(QString());
    container.overrideWithValue(windowVisibilityProvider, &visibility);
    container.overrideWithValue(appLifecycleProvider, lifecycle);
  }
  ~LoopingGifTest() override {
    delete area;
    test::flushEvents();
  }

  LoopingGifSpec spec(int i, bool motion = true) {
    LoopingGifSpec s;
    s.key = "g" + std::to_string(i);
    s.label = "GIF";
    s.video = QStringLiteral("clip-%1").arg(i);
    s.motion = motion;
    const QString file = clip;
    s.open = [file]() -> QCoro::Task<GifOpened> {
      GifOpened opened;
      opened.player = std::make_unique<VideoPlayer>(QUrl::fromLocalFile(file));
      co_return opened;
    };
    return s;
  }

  // Four GIFs stacked in a list that shows them all.
  void showFour() {
    area = new QScrollArea;
    auto* column = new QWidget;
    auto* layout = new QVBoxLayout(column);
    layout->setSpacing(10);
    for (int i = 0; i < 4; ++i) {
      auto* gif = new LoopingGif(&container, spec(i));
      gif->setFixedSize(200, kGifHeight);
      gifs.push_back(gif);
      layout->addWidget(gif);
    }
    layout->addSpacing(800);
    area->setWidget(column);
    area->resize(260, 4 * (kGifHeight + 10) + 20);
    area->show();
  }

  int playing() const {
    int n = 0;
    for (const LoopingGif* gif : gifs) n += gif->playing() ? 1 : 0;
    return n;
  }

  QTemporaryDir dir;
  QString clip;
  ProviderContainer container;
  BoolNotifier visibility{true};
  std::shared_ptr<LifecycleNotifier> lifecycle =
      std::make_shared<LifecycleNotifier>(AppLifecycle::resumed);
  QScrollArea* area = nullptr;
  std::vector<LoopingGif*> gifs;
};

TEST_F(LoopingGifTest, ThreePlayAtOnceAndAFreedPlaceGoesToTheNextInView) {
  ASSERT_FALSE(clip.isEmpty());
  showFour();
  ASSERT_TRUE(QTest::qWaitFor([&] { return playing() == 3; }, 15000));
  EXPECT_FALSE(gifs[3]->playing());
  EXPECT_TRUE(gifs[3]->wantsToPlay());
  EXPECT_EQ(GifSlots::instance().playing(), 3);
  EXPECT_TRUE(gifs[0]->player()->value().initialized);

  // The first scrolls out of view: it stops, and the fourth takes its place.
  const int firstBottom = gifs[0]->geometry().bottom() + 1;
  area->verticalScrollBar()->setValue(firstBottom + 20);
  ASSERT_TRUE(QTest::qWaitFor([&] { return gifs[3]->playing(); }, 15000));
  EXPECT_FALSE(gifs[0]->playing());
  EXPECT_FALSE(gifs[0]->visibleInList());
  EXPECT_EQ(GifSlots::instance().playing(), 3);

  // Touching the viewport's edge is not being in view.
  area->verticalScrollBar()->setValue(firstBottom);  // the first's bottom on the top edge
  test::flushEvents();
  EXPECT_FALSE(gifs[0]->visibleInList());
}

TEST_F(LoopingGifTest, HidingTheWindowOrTurningMotionOffStopsThemAll) {
  showFour();
  ASSERT_TRUE(QTest::qWaitFor([&] { return playing() == 3; }, 15000));

  visibility.set(false);
  // A GIF told later may take a place freed meanwhile; it lets go once its start ends.
  ASSERT_TRUE(QTest::qWaitFor([&] { return playing() == 0 && GifSlots::instance().playing() == 0; },
                              15000));
  visibility.set(true);
  ASSERT_TRUE(QTest::qWaitFor([&] { return playing() == 3; }, 15000));

  for (int i = 0; i < 4; ++i) gifs[i]->setSpec(spec(i, /*motion=*/false));
  ASSERT_TRUE(QTest::qWaitFor([&] { return playing() == 0 && GifSlots::instance().playing() == 0; },
                              15000));
  for (const LoopingGif* gif : gifs) EXPECT_FALSE(gif->wantsToPlay());
}

TEST_F(LoopingGifTest, AFailedStartAsksOnceForANewAddressThenGivesUp) {
  int reported = 0;
  const auto failing = [&](const QString& video) {
    LoopingGifSpec s = spec(0);
    s.video = video;
    s.open = []() -> QCoro::Task<GifOpened> {
      throw VideoInitTimeout();
      co_return GifOpened{};
    };
    s.failed = [&reported] { ++reported; };
    return s;
  };
  auto* gif = new LoopingGif(&container, failing("expired-1"));
  gif->resize(200, kGifHeight);
  gif->show();
  ASSERT_TRUE(QTest::qWaitFor([&] { return reported == 1; }, 5000));
  test::flushEvents();
  EXPECT_FALSE(gif->wantsToPlay());  // not the address that just failed
  EXPECT_FALSE(gif->gaveUp());
  EXPECT_EQ(GifSlots::instance().playing(), 0);

  gif->setSpec(failing("renewed-2"));  // the renewed address arrives and is tried
  ASSERT_TRUE(QTest::qWaitFor([&] { return gif->gaveUp(); }, 5000));
  test::flushEvents();
  EXPECT_EQ(reported, 1);
  EXPECT_EQ(GifSlots::instance().playing(), 0);

  gif->setSpec(failing("renewed-3"));  // given up for the life of the element
  test::flushEvents();
  EXPECT_FALSE(gif->wantsToPlay());
  EXPECT_EQ(reported, 1);
  delete gif;
}

TEST_F(LoopingGifTest, AGiphyRenditionOffTheListOrOverHttpNeverPlaysNorLoads) {
  container.overrideWithValue(giphyHostsProvider, std::vector<QString>{"127.0.0.1"});
  GiphyRef ref;
  ref.title = "Dancing cat";
  ref.preview = {"https://127.0.0.1:9/preview.gif", 200, 150, std::nullopt};
  ref.mp4 = {"https://127.0.0.1:9/clip.mp4", 300, 100, std::nullopt};
  LoopingGifSpec allowed = giphyBoxSpec(&container, "k", ref, true, "GIF");
  EXPECT_EQ(allowed.video, "https://127.0.0.1:9/clip.mp4");
  EXPECT_TRUE(allowed.open);
  ASSERT_TRUE(allowed.poster);
  EXPECT_EQ(allowed.title, "Dancing cat");
  EXPECT_DOUBLE_EQ(allowed.ratio, 2.0);
  EXPECT_FALSE(allowed.failed);  // nobody to ask for a new address

  ref.mp4.url = "http://127.0.0.1:9/clip.mp4";
  ref.preview.url = "https://media.giphy.com/preview.gif";  // not on this list
  LoopingGifSpec refused = giphyBoxSpec(&container, "k", ref, true, "GIF");
  EXPECT_FALSE(refused.video);
  EXPECT_FALSE(refused.open);
  EXPECT_FALSE(refused.poster);
}

}  // namespace
}  // namespace mirelvoss
