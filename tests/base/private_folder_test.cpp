/*
 * Makes folders that only their owner may enter and checks what is refused: a file, a folder of
 * another user, and a link owned by another user. The refusals are tested mainly through the
 * error_code form, and once through the throwing one. The ownership cases need root and come last,
 * so a skip loses none of the checks before them.
 */
#include "base/private_folder.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <unistd.h>

namespace mirelvoss {
namespace {

// Stands for an owner other than the user running the test.
constexpr uid_t kSomeoneElse = 65534;

mode_t modeOf(const QString& path) {
  struct stat info {};
  // lstat looks at a link itself and not at its target. A path that cannot be examined gives 0.
  if (::lstat(QFile::encodeName(path).constData(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

TEST(PrivateFolder, IsMadeForThisUserAloneWithItsParents) {
  QTemporaryDir root;
  const QString folder = root.filePath("a/b/mine");
  makePrivateFolder(folder);
  EXPECT_TRUE(QFileInfo(folder).isDir());
  EXPECT_EQ(modeOf(folder), 0700u);

  // One of ours that others can enter is closed to them.
  ::chmod(QFile::encodeName(folder).constData(), 0755);
  makePrivateFolder(folder);
  EXPECT_EQ(modeOf(folder), 0700u);
}

// In a shared place anyone could have made the folder, or a link of that name, first.
TEST(PrivateFolder, WhatIsNotOurOwnFolderIsRefusedAndLeftAlone) {
  QTemporaryDir root;
  std::error_code error;

  const QString file = root.filePath("file");
  // The temporary QFile closes at the end of the statement and leaves an empty file under the
  // name.
  QFile(file).open(QIODevice::WriteOnly);
  EXPECT_FALSE(makePrivateFolder(file, error));
  EXPECT_EQ(error, std::errc::not_a_directory);
  EXPECT_THROW(makePrivateFolder(file), std::filesystem::filesystem_error);

  // Only root may give a file away with chown; otherwise the test ends here as skipped.
  if (::geteuid() != 0) GTEST_SKIP() << "making another user's folder needs root";
  const QString theirs = root.filePath("theirs");
  ASSERT_TRUE(QDir().mkdir(theirs));
  ::chmod(QFile::encodeName(theirs).constData(), 0777);
  ASSERT_EQ(::chown(QFile::encodeName(theirs).constData(), kSomeoneElse, kSomeoneElse), 0);
  EXPECT_FALSE(makePrivateFolder(theirs, error));
  EXPECT_EQ(error, std::errc::operation_not_permitted);
  // The mode is still 0777, so the refusal did not tighten the folder on the way.
  EXPECT_EQ(modeOf(theirs), 0777u);

  const QString mine = root.filePath("mine");
  const QString link = root.filePath("link");
  makePrivateFolder(mine);
  ASSERT_TRUE(QFile::link(mine, link));
  // lchown changes the owner of the link alone. Its target is a proper folder of ours, so a check
  // that followed the link would wrongly accept it.
  ASSERT_EQ(::lchown(QFile::encodeName(link).constData(), kSomeoneElse, kSomeoneElse), 0);
  EXPECT_FALSE(makePrivateFolder(link, error));
  EXPECT_EQ(error, std::errc::operation_not_permitted);
}

}  // namespace
}  // namespace mirelvoss
