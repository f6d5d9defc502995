/*
 * Checks how a picked file is typed, sized or refused before sending, and when discarding deletes
 * it. checkPicked gets a PickedFile and where it came from, and either returns an Outgoing or
 * throws; two tables run it over real files in a temporary directory, one for refusals and one for
 * the chosen kind and type.
 */
#include "app/core/media/send/outgoing.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "localservice/media_samples.h"
#include "tests/app/core/media/send/send_files.h"
#include "tests/support/async_wait.h"

namespace mirelvoss {
namespace {

using test::writeFile;

QString sparseFile(const QTemporaryDir& dir, const QString& name, const QByteArray& head,
                   qint64 size) {
  // The head is written first so the type can still be recognised; resize then stretches the file
  // without writing the bytes in between.
  const QString path = writeFile(dir, name, head);
  QFile file(path);
  // EXPECT, since a failing ASSERT returns no value and so does not compile in a function that
  // returns one.
  EXPECT_TRUE(file.resize(size));
  return path;
}

PickedFile picked(const QString& path, QString name = {}, std::optional<QString> mime = {}) {
  if (name.isEmpty()) name = QFileInfo(path).fileName();
  return PickedFile{path, name, std::move(mime), false};
}

TEST(CheckPicked, RefusesWhatIsTooLargeEmptyOrNoMediaFromTheGallery) {
  QTemporaryDir dir;
  const QString pdf = *localservice::writeSample(localservice::Sample::pdf, dir.path());
  // The limit is inclusive: kMaxSendBytes passes and one more byte is refused.
  const QString exact = sparseFile(dir, "exact.pdf", "%PDF-1.4\n", kMaxSendBytes);
  const QString over = sparseFile(dir, "over.pdf", "%PDF-1.4\n", kMaxSendBytes + 1);
  const QString empty = writeFile(dir, "empty.jpg", {});
  struct Case {
    const char* name;
    QString path;
    PickedFrom from;
    std::optional<MediaRefusal> refusal;
  };
  const Case cases[] = {
      {"exactly the limit", exact, PickedFrom::file, std::nullopt},
      {"one byte over, files tab", over, PickedFrom::file, MediaRefusal::tooLarge},
      {"one byte over, dropped", over, PickedFrom::elsewhere, MediaRefusal::tooLarge},
      {"empty from the gallery", empty, PickedFrom::media, MediaRefusal::notAllowed},
      {"empty from the files tab", empty, PickedFrom::file, MediaRefusal::notAllowed},
      {"empty dropped", empty, PickedFrom::elsewhere, MediaRefusal::notAllowed},
      {"pdf from the gallery", pdf, PickedFrom::media, MediaRefusal::notAllowed},
      {"pdf from the files tab", pdf, PickedFrom::file, std::nullopt},
      {"pdf dropped", pdf, PickedFrom::elsewhere, std::nullopt},
  };
  for (const Case& c : cases) {
    // Both ways out are checked against refusal: a file that passes needs it empty, a thrown
    // refusal has to equal it. The rows that pass are all PDFs, so kind and mime can be fixed.
    try {
      const Outgoing out = test::await(checkPicked(picked(c.path), c.from));
      EXPECT_FALSE(c.refusal) << c.name;
      EXPECT_EQ(out.kind, SendKind::file) << c.name;
      EXPECT_EQ(out.mime, "application/pdf") << c.name;
    } catch (const MediaRefused& e) {
      EXPECT_EQ(std::optional(e.refusal()), c.refusal) << c.name;
    }
  }
  // A directory gives a file system error and not a MediaRefused, so it cannot be a row of the
  // table.
  EXPECT_THROW(test::await(checkPicked(picked(dir.path()), PickedFrom::elsewhere)),
               std::filesystem::filesystem_error);
}

TEST(CheckPicked, TypesByTheHeadThenThePickerThenTheName) {
  QTemporaryDir dir;
  const QString jpeg = *localservice::writeSample(localservice::Sample::jpeg, dir.path());
  const QString gif = *localservice::writeSample(localservice::Sample::gif, dir.path());
  const QString mp4 = *localservice::writeSample(localservice::Sample::mp4, dir.path());
  // No known head matches this content, so the type has to come from the picker or from the
  // extension, here in capitals.
  const QString unknown = writeFile(dir, "clip.MKV", "nothing known here");
  struct Case {
    const char* name;
    PickedFile file;
    PickedFrom from;
    SendKind kind;
    std::string mime;
  };
  // The head wins: the JPEG named a.pdf stays image/jpeg. Without a known head the picker's type
  // is expected in lower case, but matroska has no slash and application/octet-stream is passed
  // over, so the name decides: clip.MKV gives video/x-matroska, a.pdf gives application/pdf. The
  // kind depends on the source too: the same JPEG is a photo from the gallery and a file from the
  // files tab.
  const Case cases[] = {
      {"jpeg in the gallery", picked(jpeg), PickedFrom::media, SendKind::photo, "image/jpeg"},
      {"jpeg in the files tab", picked(jpeg), PickedFrom::file, SendKind::file, "image/jpeg"},
      {"gif", picked(gif), PickedFrom::media, SendKind::gif, "image/gif"},
      {"mp4", picked(mp4), PickedFrom::elsewhere, SendKind::video, "video/mp4"},
      {"jpeg named as a pdf", picked(jpeg, "a.pdf", "application/pdf"), PickedFrom::elsewhere,
       SendKind::photo, "image/jpeg"},
      {"unknown by name", picked(unknown), PickedFrom::elsewhere, SendKind::file,
       "video/x-matroska"},
      {"unknown by picker", picked(unknown, {}, "Video/X-Matroska"), PickedFrom::file,
       SendKind::file, "video/x-matroska"},
      {"picker without slash", picked(unknown, {}, "matroska"), PickedFrom::file, SendKind::file,
       "video/x-matroska"},
      {"picker octet-stream", picked(unknown, "a.pdf", "application/octet-stream"),
       PickedFrom::file, SendKind::file, "application/pdf"},
  };
  for (const Case& c : cases) {
    const Outgoing out = test::await(checkPicked(c.file, c.from));
    EXPECT_EQ(out.kind, c.kind) << c.name;
    EXPECT_EQ(out.mime, c.mime) << c.name;
    EXPECT_EQ(out.size, QFileInfo(c.file.path).size()) << c.name;
  }
}

TEST(DiscardPicked, DeletesOnlyTheApplicationsOwnCopies) {
  QTemporaryDir dir;
  // The last field marks ownership: true lets discardPicked delete the file, false makes it leave
  // the file alone.
  PickedFile own{writeFile(dir, "keyboard-1.png", "x"), "keyboard-1.png", {}, true};
  PickedFile users{writeFile(dir, "mine.png", "x"), "mine.png", {}, false};
  test::await(discardPicked(own));
  test::await(discardPicked(users));
  EXPECT_FALSE(QFile::exists(own.path));
  EXPECT_TRUE(QFile::exists(users.path));
  // A copy that is already gone is no error.
  test::await(discardPicked(own));
}

}  // namespace
}  // namespace mirelvoss
