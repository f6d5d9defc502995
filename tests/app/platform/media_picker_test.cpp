/*
 * Drives DesktopMediaPicker with a chooser that answers at once, so no dialog opens. The chooser
 * notes the label and filter it was given and hands back a path fixed beforehand; the tests then
 * compare the picked media with that path.
 */
#include "app/platform/media_picker.h"

#include <gtest/gtest.h>

#include "tests/support/async_wait.h"

namespace mirelvoss {
namespace {

struct Asked {
  QString label;
  QString filter;
};

DesktopMediaPicker pickerOf(std::optional<QString> chosen, Asked& asked) {
  // Holds asked by reference, so it must outlive the picker; chosen is copied.
  return DesktopMediaPicker([chosen, &asked](QString label, QString filter) {
    asked = Asked{label, filter};
    // The path is a parameter, so it is copied into the coroutine; a capture would die with this
    // temporary lambda.
    return [](std::optional<QString> path) -> QCoro::Task<std::optional<QString>> {
      co_return path;
    }(chosen);
  });
}

TEST(DesktopMediaPicker, OffersOneGroupOfPhotosAndVideosOrEveryFile) {
  Asked asked;
  DesktopMediaPicker picker = pickerOf(QStringLiteral("/home/ana/Clips/a b.MOV"), asked);
  const auto media = test::await(picker.photoOrVideo("Gallery"));
  ASSERT_TRUE(media);
  EXPECT_EQ(media->path, "/home/ana/Clips/a b.MOV");
  EXPECT_EQ(media->name, "a b.MOV");
  EXPECT_FALSE(media->copy);  // the user's own file
  EXPECT_FALSE(media->mime);
  EXPECT_EQ(asked.filter,
            "Gallery (*.jpg *.jpeg *.png *.webp *.heic *.heif *.avif *.gif *.bmp *.mp4 *.m4v "
            "*.mov *.webm *.3gp)");

  // This call overwrites the filter noted above, so the empty one belongs to file().
  ASSERT_TRUE(test::await(picker.file()));
  EXPECT_TRUE(asked.filter.isEmpty());
}

TEST(DesktopMediaPicker, CancellingOrACameraGivesNothing) {
  Asked asked;
  DesktopMediaPicker picker = pickerOf(std::nullopt, asked);
  EXPECT_FALSE(test::await(picker.file()));
  EXPECT_FALSE(test::await(picker.photoOrVideo("Gallery")));
  EXPECT_FALSE(test::await(picker.takePhoto()));
  EXPECT_FALSE(test::await(picker.takeVideo()));
}

}  // namespace
}  // namespace mirelvoss
