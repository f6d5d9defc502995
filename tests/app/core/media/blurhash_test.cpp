#include "app/core/media/blurhash.h"

#include <QColor>
#include <QImage>

#include <gtest/gtest.h>

#include "base/strict_json.h"

namespace mirelvoss {
namespace {

// A landscape: sky blue above, grass green below, a warm sun in the top right corner.
QImage landscape(int width, int height) {
  QImage image(width, height, QImage::Format_RGBA8888);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      QColor c = y < height / 2 ? QColor(70, 130, 220) : QColor(60, 160, 60);
      if (y < height / 3 && x >= width * 3 / 4) c = QColor(250, 200, 40);
      image.setPixelColor(x, y, c);
    }
  }
  return image;
}

QByteArray bytesOf(const QImage& image) {
  return QByteArray(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes());
}

// The mean colour of a region of straight RGBA pixels, rows width pixels long.
QColor meanOf(const QByteArray& rgba, int width, QRect region) {
  qint64 r = 0, g = 0, b = 0;
  for (int y = region.top(); y <= region.bottom(); ++y) {
    for (int x = region.left(); x <= region.right(); ++x) {
      const auto* p =
          reinterpret_cast<const unsigned char*>(rgba.constData()) + (y * width + x) * 4;
      r += p[0];
      g += p[1];
      b += p[2];
    }
  }
  const qint64 n = qint64(region.width()) * region.height();
  return QColor(int(r / n), int(g / n), int(b / n));
}

TEST(Blurhash, APictureComesBackCloseToItsColours) {
  const QImage picture = landscape(32, 18);
  const std::string hash = blurhashEncode(bytesOf(picture), 32, 18);
  ASSERT_EQ(hash.size(), 28u);
  EXPECT_EQ(hash[0], 'L');  // 4 across, 3 down
  ASSERT_TRUE(blurhashValid(hash));

  const QByteArray decoded = blurhashDecode(hash);
  // Sky and grass, region by region, scaled from 32 x 18 to 32 x 32.
  const struct {
    QRect source;
    QRect decoded;
  } regions[] = {
      {QRect(0, 0, 16, 6), QRect(0, 0, 16, 10)},    // sky, left
      {QRect(0, 12, 32, 6), QRect(0, 22, 32, 10)},  // grass
  };
  for (const auto& region : regions) {
    const QColor want = meanOf(bytesOf(picture), 32, region.source);
    const QColor got = meanOf(decoded, 32, region.decoded);
    EXPECT_NEAR(got.red(), want.red(), 45) << region.source.x() << "," << region.source.y();
    EXPECT_NEAR(got.green(), want.green(), 45) << region.source.x() << "," << region.source.y();
    EXPECT_NEAR(got.blue(), want.blue(), 45) << region.source.x() << "," << region.source.y();
  }
  // The blue sky stays bluer than the grass, the grass greener than the sky.
  const QColor sky = meanOf(decoded, 32, QRect(0, 0, 20, 8));
  const QColor grass = meanOf(decoded, 32, QRect(0, 24, 32, 8));
  EXPECT_GT(sky.blue(), grass.blue() + 60);
  EXPECT_GT(grass.green(), sky.green());
  // Four components across cannot draw the small sun, but its corner is warmer than the sky's.
  EXPECT_GT(meanOf(decoded, 32, QRect(24, 0, 8, 8)).red(), sky.red() + 30);
}

TEST(Blurhash, EncodingChecksThePixelCount) {
  EXPECT_EQ(blurhashEncode(QByteArray(2304, '\x40'), 32, 18).size(), 28u);
  try {
    blurhashEncode(QByteArray(2300, '\x40'), 32, 18);
    FAIL() << "no error";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "the pixels do not match the size");
  }
}

TEST(Blurhash, ValidityTable) {
  const std::string of28 = "LEHV6nWB2yk8pyo0adR*.7kCMdnj";  // the algorithm's own sample
  const struct {
    std::optional<std::string> text;
    bool valid;
  } cases[] = {
      {std::nullopt, false},
      {"", false},
      {"00000", false},  // five characters
      {"0AbC~#", true},  // one component each way
      {"0AbC~", false},
      {of28, true},
      {of28 + "0", false},                            // one too many
      {of28.substr(0, 27), false},                    // one too few
      {"LEHV6nWB2yk8 yo0adR*.7kCMdnj", false},        // a space inside
      {"LEHV6nWB2yk8\xC3\xA9o0adR*.7kCMdnj", false},  // a letter outside the alphabet
      {" AbC~#", false},                              // no size at all
      {"|" + std::string(165, '0'), true},            // 9 by 9 components
  };
  for (const auto& c : cases) {
    EXPECT_EQ(blurhashValid(c.text), c.valid) << c.text.value_or("<none>");
  }
}

TEST(Blurhash, DecodesEveryComponentCountToThirtyTwoSquareOpaquePixels) {
  for (int across = 1; across <= 9; ++across) {
    for (int down = 1; down <= 9; ++down) {
      const int size = (across - 1) + (down - 1) * 9;
      const char digits[] =
          "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz#$%*+,-.:;=?@[]^_{|}~";
      std::string hash(1, digits[size]);
      hash += "9";     // maximum AC value
      hash += "LKO2";  // a mid grey
      for (int k = 1; k < across * down; ++k)
        hash += digits[(k * 37) % 83] + std::string(1, digits[(k * 11) % 83]);
      ASSERT_TRUE(blurhashValid(hash)) << hash;
      const QByteArray pixels = blurhashDecode(hash);
      ASSERT_EQ(pixels.size(), 4096) << across << "x" << down;
      for (int i = 3; i < pixels.size(); i += 4) {
        ASSERT_EQ(static_cast<unsigned char>(pixels[i]), 255) << across << "x" << down;
      }
    }
  }
}

TEST(Blurhash, DecodingAnInvalidTextIsAFormatError) {
  for (const char* text : {"LEHV6nWB2yk8 yo0adR*.7kCMdnj", "", "LEHV6"}) {
    try {
      blurhashDecode(text);
      FAIL() << text;
    } catch (const json::FormatError& e) {
      EXPECT_STREQ(e.what(), "not a blurhash");
    }
  }
}

}  // namespace
}  // namespace mirelvoss
