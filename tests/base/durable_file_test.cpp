/*
 * Copies and links real files in a temporary folder and then looks at bytes, permission bits and
 * remaining names. Each operation takes a source, a temporary name and a final name; the tests put
 * leftovers under the temporary name first, to show that an interrupted run does not get in the
 * way. Modes are set by hand before the copy, so the umask cannot decide the result.
 */
#include "base/durable_file.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace mirelvoss {
namespace {

namespace fs = std::filesystem;

fs::path at(const QTemporaryDir& dir, const char* name) {
  return fs::path(dir.filePath(QString::fromLatin1(name)).toStdString());
}

void write(const fs::path& path, const QByteArray& bytes) {
  QFile file(QString::fromStdString(path.string()));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(bytes);
}

// A file that cannot be opened gives "(none)", which keeps it apart from an empty one.
QByteArray read(const fs::path& path) {
  QFile file(QString::fromStdString(path.string()));
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(none)");
}

mode_t modeOf(const fs::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  // The mask drops the file type bits and leaves the permission bits.
  return info.st_mode & 07777;
}

TEST(DurableFile, ACopyIsWholeAndPrivateUnderItsNameAndTheSourceIsUntouched) {
  QTemporaryDir dir;
  const QByteArray bytes(300 * 1024 + 7, 'x');  // more than one buffer
  write(at(dir, "from"), bytes);
  ::chmod(at(dir, "from").c_str(), 0644);
  write(at(dir, "to.part"), "left over from a run cut short");
  ::chmod(at(dir, "to.part").c_str(), 0666);

  copyFileDurably(at(dir, "from"), at(dir, "to.part"), at(dir, "to"));
  EXPECT_EQ(read(at(dir, "to")), bytes);
  // 0600 comes neither from the source, which has 0644, nor from the leftover part, which had
  // 0666.
  EXPECT_EQ(modeOf(at(dir, "to")), 0600u);
  EXPECT_FALSE(fs::exists(at(dir, "to.part")));
  EXPECT_EQ(modeOf(at(dir, "from")), 0644u);

  // A failure leaves neither name behind.
  EXPECT_THROW(copyFileDurably(at(dir, "missing"), at(dir, "b.part"), at(dir, "b")),
               fs::filesystem_error);
  // A folder with a file in it holds the final name, so the copy cannot take its place; the part
  // file must still be cleared away.
  fs::create_directory(at(dir, "c"));
  write(at(dir, "c/inside"), "x");
  EXPECT_THROW(copyFileDurably(at(dir, "from"), at(dir, "c.part"), at(dir, "c")),
               fs::filesystem_error);
  EXPECT_FALSE(fs::exists(at(dir, "b")));
  EXPECT_FALSE(fs::exists(at(dir, "b.part")));
  EXPECT_FALSE(fs::exists(at(dir, "c.part")));
}

TEST(DurableFile, ALinkGivesTheSameBytesASecondPrivateNameOnceOnly) {
  QTemporaryDir dir;
  write(at(dir, "from"), "store");
  write(at(dir, "to.moving"), "left over");
  linkOrCopyFile(at(dir, "from"), at(dir, "to.moving"), at(dir, "to"));
  // Equivalent means one file under two names, not equal content. The mode belongs to that file,
  // so the source becomes 0600 as well.
  EXPECT_TRUE(fs::equivalent(at(dir, "from"), at(dir, "to")));
  EXPECT_EQ(modeOf(at(dir, "to")), 0600u);
  EXPECT_FALSE(fs::exists(at(dir, "to.moving")));

  // Again, as a run that was cut short after the link does: nothing is left beside it.
  linkOrCopyFile(at(dir, "from"), at(dir, "to.moving"), at(dir, "to"));
  // POSIX rename() does nothing when both names already belong to the same file, which could leave
  // "to.moving" behind; the listing shows it is gone.
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files, QDir::Name), QStringList({"from", "to"}));
}

}  // namespace
}  // namespace mirelvoss
