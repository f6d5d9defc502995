/*
 * Exercises the saving of a file: cleaning the suggested name, asking where to put it, letting the
 * caller write there and marking where it came from. The fixture replaces the dialog with a
 * coroutine that records the suggested name and returns a preset path. One test lets the real Qt
 * dialog open instead and cancels it from a timer.
 */
#include "app/platform/media_saver.h"

#include <cerrno>
#include <stdexcept>

#include <gtest/gtest.h>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QTemporaryDir>
#include <QTimer>

#include "app/platform/safe_file_name.h"
#include "tests/support/async_wait.h"
#include "tests/support/scoped_env.h"

#if defined(__linux__)
#include <sys/xattr.h>
#endif

namespace mirelvoss {
namespace {

TEST(SafeFileName, CleansWhatTheOtherPersonChose) {
  struct Case {
    QString given;
    QString safe;
  };
  // In the second case the leading dots go, each slash becomes "_" and the inner ".." stays.
  // Reserved device names count up to the first dot, so "Lpt9.tar.gz" gets a "_" but "COM10.txt"
  // does not. A name with nothing left becomes "file", and a long one is not cut.
  const Case cases[] = {
      {"  ..report?.pdf. ", "report_.pdf"},
      {"../../.bashrc", "_.._.bashrc"},
      {"..\\..\\boot.ini", "_.._boot.ini"},
      // The override would show "photoexe.jpg"; without it the real extension shows.
      {QString::fromUtf8("photo\u202Egpj.exe"), "photogpj.exe"},
      {QString::fromUtf8("a\u200Bb\uFEFF\u2066c\u2069.png"), "abc.png"},
      {"COM1.txt", "_COM1.txt"},
      {"COM10.txt", "COM10.txt"},
      {"nul", "_nul"},
      {"Lpt9.tar.gz", "_Lpt9.tar.gz"},
      {"console.log", "console.log"},
      {" . . ", "file"},
      {"", "file"},
      {"a:b*c\"d<e>f|g\th\x7Fi", "a_b_c_d_e_f_g_h_i"},
      {QString(300, 'x') + ".jpg", QString(300, 'x') + ".jpg"},
  };
  for (const Case& c : cases) EXPECT_EQ(safeFileName(c.given), c.safe) << c.given.toStdString();
}

class MediaSaverTest : public ::testing::Test {
 protected:
  // The chooser writes to suggested_ through this, so the saver must not outlive the fixture. A
  // path of nullopt stands for a cancelled dialog.
  DesktopMediaSaver saverChoosing(std::optional<QString> path) {
    return DesktopMediaSaver(
        [] { return QStringLiteral("https://mirelvoss.test/"); },
        [this, path](QString suggested) -> QCoro::Task<std::optional<QString>> {
          suggested_ = suggested;
          co_return path;
        });
  }
  QTemporaryDir dir_;
  QString suggested_;
};

TEST_F(MediaSaverTest, OffersTheSafeNameAndWritesIntoTheChosenFile) {
  const QString target = dir_.filePath("chosen.jpg");
  DesktopMediaSaver saver = saverChoosing(target);
  QString written;
  auto write = [&written](QString file) -> QCoro::Task<void> {
    written = file;
    QFile out(file);
    out.open(QIODevice::WriteOnly);
    out.write("bytes");
    co_return;
  };
  EXPECT_EQ(test::await(saver.save({}, write, SavedAs::photo, "image/jpeg", "../x\u202Egpj.exe")),
            SaveOutcome::file);
  EXPECT_EQ(suggested_, "_xgpj.exe");
  EXPECT_EQ(written, target);
  EXPECT_STREQ(saver.labelKey(), "native.media.saveToComputer");
#if defined(__linux__)
  char mark[256] = {};
  // getxattr returns the value's length and adds no terminating zero, so the string below is built
  // from that length.
  const ssize_t length =
      getxattr(QFile::encodeName(target).constData(), "user.xdg.origin.url", mark, sizeof mark);
  // Only where the file system keeps user attributes.
  if (length >= 0) {
    EXPECT_EQ(std::string(mark, std::size_t(length)), "https://mirelvoss.test/");
  } else {
    // ENODATA means the file carries no such attribute; the test accepts that as well as a file
    // system without support.
    EXPECT_TRUE(errno == ENOTSUP || errno == ENODATA) << errno;
  }
#endif
}

TEST_F(MediaSaverTest, CancellingWritesNothingAndAFailedWriteReachesTheCaller) {
  DesktopMediaSaver cancelled = saverChoosing(std::nullopt);
  bool wrote = false;
  auto write = [&wrote](QString) -> QCoro::Task<void> {
    wrote = true;
    co_return;
  };
  EXPECT_EQ(test::await(cancelled.save({}, write, SavedAs::file, "x", "a.bin")),
            SaveOutcome::cancelled);
  EXPECT_FALSE(wrote);

  DesktopMediaSaver failing = saverChoosing(dir_.filePath("f.bin"));
  auto broken = [](QString) -> QCoro::Task<void> {
    throw std::runtime_error("disk full");
    // Never reached, but it makes the lambda a coroutine: the exception is then kept in the task
    // and comes out where the task is awaited.
    co_return;
  };
  EXPECT_THROW(test::await(failing.save({}, broken, SavedAs::file, "x", "a.bin")),
               std::runtime_error);
}

// The folder the real save dialog opens in, for a person whose home is home; the dialog is
// then cancelled.
QString folderTheDialogOpens(const QString& home) {
  test::ScopedEnv homeEnv("HOME", home);
  // Qt looks up the user's folders in a file under this directory, so it must point into the given
  // home too, or the real user's settings would decide.
  test::ScopedEnv dirs("XDG_CONFIG_HOME", home + "/.config");
  QString shown;
  QTimer look;
  // The timer fires while the await below runs the event loop. It repeats because the dialog may
  // not be visible at the first tick, and rejecting the dialog is what lets save() finish.
  QObject::connect(&look, &QTimer::timeout, [&] {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      auto* dialog = qobject_cast<QFileDialog*>(widget);
      if (!dialog || !dialog->isVisible()) continue;
      shown = dialog->directory().absolutePath();
      dialog->reject();
    }
  });
  look.start(20);
  DesktopMediaSaver saver([] { return QString(); });
  auto write = [](QString) -> QCoro::Task<void> { co_return; };
  EXPECT_EQ(test::await(saver.save({}, write, SavedAs::file, "text/plain", "notes.txt")),
            SaveOutcome::cancelled);
  return shown;
}

TEST(DesktopMediaSaver, TheDialogOpensInDownloadsOrElseAtHomeNeverWhereTheProgramRuns) {
  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  EXPECT_EQ(folderTheDialogOpens(home.path()), QDir(home.path()).absolutePath())
      << "no Downloads folder yet, as for a new user";
  // Made only after the first check, which needs a home without this folder.
  ASSERT_TRUE(QDir(home.path()).mkdir("Downloads"));
  EXPECT_EQ(folderTheDialogOpens(home.path()), QDir(home.filePath("Downloads")).absolutePath());
}

TEST(DownloadedMark, AMissingFileIsNoError) {
  EXPECT_FALSE(markDownloaded("/nonexistent/dir/file", "https://x/"));
  // An empty address gives false too, whatever the path.
  EXPECT_FALSE(markDownloaded("/tmp", QString()));
}

}  // namespace
}  // namespace mirelvoss
