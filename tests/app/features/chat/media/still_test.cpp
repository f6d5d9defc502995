// Placeholders and stills: the BlurHash colour cache and its bound, the blurred cells, and a
// picture that fades its placeholder out only when it arrives later, keeping the old picture
// while a new source loads.
#include <QBuffer>
#include <QImage>
#include <QTest>

#include <gtest/gtest.h>

#include "app/core/media/blurhash.h"
#include "app/features/chat/media/blur.h"
#include "app/features/chat/media/still.h"
#include "tests/support/async_wait.h"

namespace mirelvoss {
namespace {

constexpr char kHash[] = "LEHV6nWB2yk8pyo0adR*.7kCMdnj";

// A valid hash of one component, whose colour is the number given.
std::string plainHash(int n) {
  static const char digits[] =
      "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz#$%*+,-.:;=?@[]^_{|}~";
  std::string hash = "00";
  for (int i = 3; i >= 0; --i) {
    int p = 1;
    for (int k = 0; k < i; ++k) p *= 83;
    hash += digits[(n / p) % 83];
  }
  return hash;
}

PicturePtr pictureOf(QColor colour) {
  QImage image(40, 30, QImage::Format_RGB32);
  image.fill(colour);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return MediaPicture::read(bytes);
}

TEST(Blur, TheColourCacheEmptiesItselfPastTwoHundredHashes) {
  clearBlurCache();
  EXPECT_EQ(blurColours(std::nullopt), nullptr);
  EXPECT_EQ(blurColours(std::string("not a hash")), nullptr);
  EXPECT_EQ(blurCacheSize(), 0);
  for (int i = 0; i < 201; ++i) ASSERT_NE(blurColours(plainHash(i * 997)), nullptr);
  EXPECT_EQ(blurCacheSize(), 201);
  const auto again = blurColours(plainHash(0));  // held already: no change
  EXPECT_EQ(blurCacheSize(), 201);
  EXPECT_EQ(again, blurColours(plainHash(0)));
  ASSERT_NE(blurColours(std::string(kHash)), nullptr);  // a new one starts over
  EXPECT_EQ(blurCacheSize(), 1);
}

TEST(Blur, CellsAreBlurredOverTheWholeBoxWithoutChangingAPlainColour) {
  const auto colours = blurColours(plainHash(0x336699));
  ASSERT_NE(colours, nullptr);
  const QImage blurred = blurredCells(*colours, QSize(224, 168), 6);
  ASSERT_EQ(blurred.size(), QSize(224, 168));
  const QColor corner = blurred.pixelColor(0, 0);
  const QColor middle = blurred.pixelColor(112, 84);
  EXPECT_NEAR(corner.red(), 0x33, 1);
  EXPECT_NEAR(middle.blue(), 0x99, 1);

  // Two halves: the edge between them is soft, far from it the colours stay.
  QImage halves(32, 32, QImage::Format_RGB32);
  halves.fill(Qt::black);
  for (int y = 0; y < 32; ++y) {
    for (int x = 16; x < 32; ++x) halves.setPixelColor(x, y, Qt::white);
  }
  const QImage soft = blurredCells(halves, QSize(320, 32), 6);
  EXPECT_LT(soft.pixelColor(10, 16).red(), 5);
  EXPECT_GT(soft.pixelColor(310, 16).red(), 250);
  EXPECT_GT(soft.pixelColor(160, 16).red(), 90);
  EXPECT_LT(soft.pixelColor(160, 16).red(), 165);
}

TEST(Still, APictureThatArrivesLaterFadesThePlaceholderOutAndOneFromMemoryDoesNot) {
  Completer<PicturePtr> arriving;
  StillSource later{"later", [future = arriving.future()] { return future; }};
  Still still(later, Still::cover, "Photo", std::string(kHash));
  still.resize(200, 150);
  EXPECT_EQ(still.picture(), nullptr);
  EXPECT_EQ(still.placeholderOpacity(), 1.0);
  EXPECT_EQ(still.accessibleName(), "Photo");

  arriving.complete(pictureOf(Qt::red));
  ASSERT_TRUE(QTest::qWaitFor([&] { return still.picture() != nullptr; }));
  EXPECT_GT(still.placeholderOpacity(), 0.5);  // just began to fade
  ASSERT_TRUE(QTest::qWaitFor([&] { return still.placeholderOpacity() == 0.0; }, 2000));

  // A new source: the old picture stays until the new one is in.
  const PicturePtr first = still.picture();
  Completer<PicturePtr> renewed;
  still.setSource(StillSource{"renewed", [future = renewed.future()] { return future; }});
  test::flushEvents();
  EXPECT_EQ(still.picture(), first);
  renewed.fail(std::make_exception_ptr(std::runtime_error("404")));
  test::flushEvents();
  EXPECT_EQ(still.picture(), first);  // a failed load leaves what was shown

  Still fromMemory(
      StillSource{"mem", [] { return SharedFuture<PicturePtr>::ready(pictureOf(Qt::blue)); }},
      Still::cover, "Photo", std::string(kHash));
  EXPECT_NE(fromMemory.picture(), nullptr);
  EXPECT_EQ(fromMemory.placeholderOpacity(), 0.0);
}

}  // namespace
}  // namespace mirelvoss
