// Pasting what a file manager copied, over a real X clipboard: another process of this program
// owns the selection and offers the formats a file manager offers, and this one reads them
// through the toolkit as the application does.
#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QMimeData>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

#include "app/platform/clipboard_files.h"
#include "tests/support/async_wait.h"

namespace mirelvoss {
namespace {

constexpr char kCopied[] = "MIRELVOSS_COPIED_FILE";
constexpr char kDone[] = "MIRELVOSS_COPY_DONE";

// Not a test of its own: the file manager's part, run in its own process by the test below.
// Holds the clipboard until the test has read it.
TEST(ClipboardOnX, DISABLED_FileManagerCopiesAFile) {
  const QString path = qEnvironmentVariable(kCopied);
  ASSERT_FALSE(path.isEmpty());
  const QByteArray address = QUrl::fromLocalFile(path).toEncoded();
  auto* data = new QMimeData;
  data->setData("x-special/gnome-copied-files", "copy\n" + address);
  data->setData("text/uri-list", address + "\r\n");
  data->setData("text/plain;charset=utf-8", path.toUtf8());
  QGuiApplication::clipboard()->setMimeData(data);
  std::printf("copied\n");
  std::fflush(stdout);
  EXPECT_TRUE(QTest::qWaitFor([] { return QFile::exists(qEnvironmentVariable(kDone)); }, 60000));
}

TEST(ClipboardOnX, AFileCopiedInAFileManagerIsAttached) {
  if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs an X display";
  QTemporaryDir folder;
  const QString photo = folder.filePath("photo.jpg");
  QFile(photo).open(QIODevice::WriteOnly);

  QProcess manager;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(kCopied, photo);
  env.insert(kDone, folder.filePath("done"));
  manager.setProcessEnvironment(env);
  manager.start(QCoreApplication::applicationFilePath(),
                {"--gtest_filter=ClipboardOnX.DISABLED_FileManagerCopiesAFile",
                 "--gtest_also_run_disabled_tests"});
  QByteArray said;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        said += manager.readAllStandardOutput();
        return said.contains("copied\n");
      },
      30000));
  // Another program's data: the toolkit asks the owner for it over the display.
  ASSERT_TRUE(QTest::qWaitFor(
      [] {
        const QMimeData* data = QGuiApplication::clipboard()->mimeData();
        return data && data->formats().contains("text/uri-list");
      },
      10000));
  EXPECT_TRUE(QGuiApplication::clipboard()->mimeData()->hasText());

  QtClipboardFiles clipboard;
  EXPECT_TRUE(clipboard.hasFiles());
  const auto files = test::await(clipboard.read(folder.path()));
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].path, photo);
  EXPECT_FALSE(files[0].copy);

  QFile(folder.filePath("done")).open(QIODevice::WriteOnly);
  EXPECT_TRUE(manager.waitForFinished(30000));
}

}  // namespace
}  // namespace mirelvoss
