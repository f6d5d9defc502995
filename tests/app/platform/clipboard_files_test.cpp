/*
 * Checks which clipboard contents count as files to attach and what reading them yields. Each test
 * puts MIME data on the clipboard, asks hasFiles and, where it goes on, awaits read with a
 * temporary folder. Pictures are written into that folder as new files, while copied local files
 * are returned at their own paths. Text decides the mixed cases: it wins over a picture, but not
 * over local files.
 */
#include "app/platform/clipboard_files.h"

#include <gtest/gtest.h>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QMimeData>
#include <QTemporaryDir>
#include <QUrl>

#include "tests/support/async_wait.h"

namespace mirelvoss {
namespace {

// Puts data on the clipboard (the offscreen platform keeps it in the process).
void offer(QMimeData* data) {
  // The clipboard takes ownership of the data, so the tests allocate it with new and do not delete
  // it.
  QGuiApplication::clipboard()->setMimeData(data);
}

QImage picture() {
  // The uneven size, 30 by 20, lets the first test notice swapped sides in the written file.
  QImage image(30, 20, QImage::Format_RGBA8888);
  image.fill(QColor(10, 200, 30, 128));
  return image;
}

TEST(QtClipboardFiles, APictureBecomesTheApplicationsOwnPng) {
  QTemporaryDir folder;
  QtClipboardFiles clipboard;
  auto* data = new QMimeData;
  data->setImageData(picture());
  offer(data);
  ASSERT_TRUE(clipboard.hasFiles());
  const auto files = test::await(clipboard.read(folder.path()));
  // An ASSERT, because the lines below index the first entry.
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].name, "image.png");
  EXPECT_EQ(files[0].mime, "image/png");
  // Set for a file the application made itself; the copied files in the next tests have it false.
  EXPECT_TRUE(files[0].copy);
  EXPECT_TRUE(QFileInfo(files[0].path).fileName().startsWith("pasted-"));
  EXPECT_EQ(QFileInfo(files[0].path).dir(), QDir(folder.path()));
  QImageReader written(files[0].path);
  EXPECT_EQ(written.format(), "png");
  EXPECT_EQ(written.size(), QSize(30, 20));
}

TEST(QtClipboardFiles, CopiedFilesStayTheUsersAndFoldersAreSkipped) {
  QTemporaryDir folder;
  const QString report = folder.filePath("report.pdf");
  // Opening for writing is enough to create an empty file, and the temporary object closes it at
  // the end of the statement.
  QFile(report).open(QIODevice::WriteOnly);
  QtClipboardFiles clipboard;
  auto* data = new QMimeData;
  // One real file, one folder and one path that does not exist: only the first may come back.
  data->setUrls({QUrl::fromLocalFile(report), QUrl::fromLocalFile(folder.path()),
                 QUrl::fromLocalFile(folder.filePath("gone.png"))});
  offer(data);
  ASSERT_TRUE(clipboard.hasFiles());
  const auto files = test::await(clipboard.read(folder.path()));
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].path, report);
  EXPECT_EQ(files[0].name, "report.pdf");
  EXPECT_FALSE(files[0].copy);
}

// What a file manager puts on the clipboard for copied files: their addresses, with the same
// as plain text beside them.
TEST(QtClipboardFiles, FilesCopiedInAFileManagerAreAttachedNotPastedAsText) {
  QTemporaryDir folder;
  const QString photo = folder.filePath("photo.jpg");
  QFile(photo).open(QIODevice::WriteOnly);
  QtClipboardFiles clipboard;
  auto* data = new QMimeData;
  // Raw formats are set here instead of setUrls, so the addresses have to be found in the encoded
  // list.
  data->setData("text/uri-list", QUrl::fromLocalFile(photo).toEncoded() + "\r\n");
  data->setData("text/plain;charset=utf-8", photo.toUtf8());
  data->setData("x-special/gnome-copied-files", "copy\n" + QUrl::fromLocalFile(photo).toEncoded());
  offer(data);
  ASSERT_TRUE(clipboard.hasFiles());
  const auto files = test::await(clipboard.read(folder.path()));
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].path, photo);
  EXPECT_FALSE(files[0].copy);

  // Addresses on the web beside text are the text's, as a copied link is.
  data = new QMimeData;
  data->setUrls({QUrl("https://example.test/a.png")});
  data->setText("https://example.test/a.png");
  offer(data);
  EXPECT_FALSE(clipboard.hasFiles());
}

TEST(QtClipboardFiles, TextBesideAPictureIsPastedAsText) {
  QTemporaryDir folder;
  QtClipboardFiles clipboard;
  auto* data = new QMimeData;
  data->setImageData(picture());
  data->setText("a caption");
  offer(data);
  EXPECT_FALSE(clipboard.hasFiles());
  // Reading agrees with hasFiles, and the next line makes sure that no picture was written on the
  // way.
  EXPECT_TRUE(test::await(clipboard.read(folder.path())).empty());
  EXPECT_TRUE(QDir(folder.path()).isEmpty());
}

}  // namespace
}  // namespace mirelvoss
