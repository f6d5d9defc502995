/*
 * Gives DesktopPhotoPicker files of an exact size and a preset choice in place of a dialog, then
 * checks the bytes, the type or the exception that comes out. A reported image type is used as it
 * stands; when the report is empty, the extension decides.
 */
#include "app/platform/photo_picker.h"

#include <gtest/gtest.h>
#include <QFile>
#include <QTemporaryDir>

#include "tests/support/async_wait.h"

namespace mirelvoss {
namespace {

TEST(PhotoMimeOfName, TheExtensionDecidesInAnyCase) {
  const std::pair<const char*, const char*> cases[] = {
      {"C:\\Users\\ana\\HOLIDAY.JPG", "image/jpeg"},
      {"/home/ana/a.jpeg", "image/jpeg"},
      {"shot.Png", "image/png"},
      {"x.heif", "image/heif"},
      {"clip.mp4", "application/octet-stream"},
      {"noextension", "application/octet-stream"},
      {"C:\\dir.png\\file", "application/octet-stream"},
  };
  // The last name has its dot in a folder: only the part after the final backslash counts, so
  // "file" has no extension.
  for (const auto& [name, mime] : cases) EXPECT_EQ(photoMimeOfName(name), mime) << name;
}

class DesktopPhotoPickerTest : public ::testing::Test {
 protected:
  QString file(const QString& name, qint64 size) {
    QFile f(dir_.filePath(name));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    // resize() sets the length without writing any data, which keeps a file at the limit cheap to
    // make.
    EXPECT_TRUE(f.resize(size));
    return f.fileName();
  }
  DesktopPhotoPicker pickerOf(std::optional<DesktopPhotoPicker::Chosen> chosen) {
    return DesktopPhotoPicker(
        [chosen](QString label) -> QCoro::Task<std::optional<DesktopPhotoPicker::Chosen>> {
          EXPECT_EQ(label, "Photo");
          co_return chosen;
        });
  }
  QTemporaryDir dir_;
};

TEST_F(DesktopPhotoPickerTest, ReadsAPhotoUpToTheLimitAndRefusesOneByteMore) {
  const QString atLimit = file("big.JPG", DesktopPhotoPicker::kMaxBytes);
  // The temporary picker lives until the end of the full expression, so it outlasts the await.
  std::optional<PickedPhoto> photo = test::await(pickerOf({{atLimit, ""}}).pick("Photo"));
  ASSERT_TRUE(photo);
  EXPECT_EQ(photo->bytes.size(), DesktopPhotoPicker::kMaxBytes);
  EXPECT_EQ(photo->mime, "image/jpeg");

  const QString over = file("over.png", DesktopPhotoPicker::kMaxBytes + 1);
  // The limit itself is allowed: kMaxBytes is read whole, kMaxBytes + 1 throws.
  EXPECT_THROW(test::await(pickerOf({{over, ""}}).pick("Photo")), PhotoTooLarge);
}

TEST_F(DesktopPhotoPickerTest, AReportedImageTypeWinsAndCancellingGivesNothing) {
  const QString path = file("photo.bin", 10);
  EXPECT_EQ(test::await(pickerOf({{path, "image/webp"}}).pick("Photo"))->mime, "image/webp");
  // A reported type that is no image is not passed on; the result is the general binary type.
  EXPECT_EQ(test::await(pickerOf({{path, "text/plain"}}).pick("Photo"))->mime,
            "application/octet-stream");
  EXPECT_FALSE(test::await(pickerOf(std::nullopt).pick("Photo")).has_value());
}

}  // namespace
}  // namespace mirelvoss
