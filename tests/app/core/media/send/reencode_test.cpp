/*
 * Checks that reencoding a photo gives a new upright file of limited size whose mime, name ending,
 * format and size agree. Pictures are made in memory, written into a temporary folder and
 * reencoded into the same folder. The result is read back with QImageReader, so the file itself is
 * checked and not just the returned values.
 */
#include "app/core/media/send/reencode.h"

#include <filesystem>
#include <set>

#include <gtest/gtest.h>
#include <QImageReader>

#include "tests/app/core/media/send/send_files.h"
#include "tests/support/async_wait.h"

namespace mirelvoss {
namespace {

using test::pictureBytes;
using test::writeFile;

TEST(ReencodePhoto, FitsTheLongerSideAndPicksTheFormatByTransparency) {
  QTemporaryDir dir;
  struct Case {
    const char* name;
    QByteArray bytes;
    QString mime;
    QSize size;
  };
  // The longer side is limited to 4096: 4000 * 4096 / 6000 is 2730.67, which gives 2731. One pixel
  // of alpha 254 is enough to keep a PNG, while a PNG with no transparency becomes a JPEG.
  const Case cases[] = {
      {"big.jpg", pictureBytes({6000, 4000}, "jpeg"), "image/jpeg", {4096, 2731}},
      {"phone.jpg", pictureBytes({4032, 3024}, "jpeg"), "image/jpeg", {4032, 3024}},
      {"opaque.png", pictureBytes({1000, 800}, "png"), "image/jpeg", {1000, 800}},
      {"one-pixel.png", pictureBytes({1000, 800}, "png", {}, 254), "image/png", {1000, 800}},
  };
  for (const Case& c : cases) {
    const QString source = writeFile(dir, c.name, c.bytes);
    const Reencoded r = test::await(reencodePhoto(source, dir.path()), 30000);
    EXPECT_EQ(r.mime, c.mime) << c.name;
    EXPECT_EQ(QSize(r.width, r.height), c.size) << c.name;
    EXPECT_NE(r.path, source);
    QImageReader written(r.path);
    EXPECT_EQ(written.format(), c.mime == "image/png" ? "png" : "jpeg") << c.name;
    EXPECT_EQ(written.size(), c.size) << c.name;
    EXPECT_TRUE(r.path.endsWith(c.mime == "image/png" ? ".png" : ".jpg")) << c.name;
  }
}

TEST(ReencodePhoto, APhotoTakenSidewaysArrivesUprightWithoutItsOrientation) {
  QTemporaryDir dir;
  const QString source = writeFile(
      dir, "turned.jpg", pictureBytes({400, 200}, "jpeg", QImageIOHandler::TransformationRotate90));
  const Reencoded r = test::await(reencodePhoto(source, dir.path()));
  EXPECT_EQ(QSize(r.width, r.height), QSize(200, 400));
  QImageReader written(r.path);
  written.setAutoTransform(false);  // what a receiver that ignores EXIF shows
  const QImage image = written.read();
  ASSERT_EQ(image.size(), QSize(200, 400));
  // Turned a quarter clockwise, the red left half is now on top.
  EXPECT_GT(image.pixelColor(100, 50).red(), 200);
  // Row 350 of 400 lies in the lower half, where the blue right half ends up. The threshold of 200
  // leaves room for JPEG loss.
  EXPECT_GT(image.pixelColor(100, 350).blue(), 200);
}

TEST(ReencodePhoto, RefusesWhatIsNoPictureAndPassesFileErrorsOn) {
  QTemporaryDir dir;
  // Three JPEG start bytes and ten characters make the 13: it begins like a JPEG but cannot be
  // decoded.
  const QString junk = writeFile(dir, "junk.jpg", QByteArray("\xFF\xD8\xFFnot really", 13));
  EXPECT_THROW(test::await(reencodePhoto(junk, dir.path())), PhotoUnreadable);
  EXPECT_THROW(test::await(reencodePhoto(dir.filePath("missing.jpg"), dir.path())),
               std::filesystem::filesystem_error);
}

TEST(ReencodedName, DiffersForCallsInTheSameMicrosecond) {
  std::set<QString> names;
  // The set drops duplicates, so 100 names left means that no two calls agreed.
  for (int i = 0; i < 100; ++i) names.insert(reencodedName("jpg"));
  EXPECT_EQ(names.size(), 100u);
  EXPECT_TRUE(names.begin()->endsWith(".jpg"));
}

}  // namespace
}  // namespace mirelvoss
