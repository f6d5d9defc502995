#include "app/core/media/decode_picture.h"

#include <gtest/gtest.h>
#include <QBuffer>
#include <QImageWriter>

namespace mirelvoss {
namespace {

// A picture whose left half is red and right half blue, encoded with the orientation given.
QByteArray encoded(QSize size, const char* format,
                   QImageIOHandler::Transformations turn = QImageIOHandler::TransformationNone) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(Qt::blue);
  for (int y = 0; y < size.height(); ++y) {
    for (int x = 0; x < size.width() / 2; ++x) image.setPixelColor(x, y, Qt::red);
  }
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, format);
  writer.setTransformation(turn);
  EXPECT_TRUE(writer.write(image)) << writer.errorString().toStdString();
  return bytes;
}

bool reddish(QColor c) {
  return c.red() > 200 && c.blue() < 60;
}

TEST(DecodePicture, FitsTheLargestSideKeepingProportionsAndNeverEnlarges) {
  struct Case {
    QSize size;
    int largest;
    QSize pixels;
  };
  const Case cases[] = {
      {{400, 200}, 32, {32, 16}},
      {{200, 400}, 32, {16, 32}},
      {{1000, 3}, 32, {32, 1}},  // never below one pixel
      {{20, 10}, 32, {20, 10}},  // never enlarged
  };
  for (const Case& c : cases) {
    Picture picture = decodePicture(encoded(c.size, "png"), c.largest);
    EXPECT_EQ(QSize(picture.width, picture.height), c.size);
    EXPECT_EQ(QSize(picture.pixelWidth(), picture.pixelHeight()), c.pixels) << c.size.width();
    EXPECT_EQ(picture.pixels.format(), QImage::Format_RGBA8888);
  }
}

TEST(DecodePicture, TurnsAPhotoUprightByItsOrientation) {
  // Stored 40 x 20 with the order to turn it a quarter clockwise: upright it is 20 x 40 with
  // the red half on top.
  const QByteArray jpeg = encoded({40, 20}, "jpeg", QImageIOHandler::TransformationRotate90);
  for (int largest : {1000, 10}) {
    Picture picture = decodePicture(jpeg, largest);
    EXPECT_EQ(QSize(picture.width, picture.height), QSize(20, 40));
    const QImage& p = picture.pixels;
    EXPECT_GT(p.height(), p.width()) << largest;
    EXPECT_TRUE(reddish(p.pixelColor(p.width() / 2, p.height() / 5))) << largest;
    EXPECT_FALSE(reddish(p.pixelColor(p.width() / 2, p.height() * 4 / 5))) << largest;
  }
}

TEST(DecodePicture, BytesThatAreNoPictureThrow) {
  EXPECT_THROW(decodePicture(QByteArray("not a picture"), 32), PictureError);
  EXPECT_THROW(decodePicture(QByteArray(), 32), PictureError);
}

}  // namespace
}  // namespace mirelvoss
