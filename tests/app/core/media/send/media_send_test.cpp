/*
 * Sends picked files through MediaSend and checks the draft that reaches the store, then tries
 * renamedPhoto and SendFolder by themselves. The fixture gives MediaSend a store lambda that
 * records each draft in handed, a folder lambda that makes the directory for re-encoded copies,
 * and deps that answer for videos. A test awaits send.call and then reads the recorded drafts.
 */
#include "app/core/media/send/media_send.h"

#include <filesystem>

#include <gtest/gtest.h>
#include <QDir>
#include <QTest>

#include "localservice/media_samples.h"
#include "tests/app/core/media/send/send_files.h"
#include "tests/support/async_wait.h"

namespace mirelvoss {
namespace {

using test::pictureBytes;
using test::writeFile;

constexpr const char* kChat = "0b0e6a4e-8d3c-4f6e-9a51-6f6b8c2d1e01";

// Answers for videos with fixed numbers and ignores the path, so a video that is not on disk can
// be sent. loads tells whether MediaSend measured the video or used a probe it was given.
struct CountingDeps : ProbeDeps {
  int loads = 0;
  QCoro::Task<VideoInfo> loadVideo(QString) override {
    ++loads;
    VideoInfo info;
    info.width = 10;
    info.height = 20;
    info.durationMs = 30;
    co_return info;
  }
  QCoro::Task<std::optional<QByteArray>> videoFrame(QString) override {
    std::optional<QByteArray> none;
    co_return none;
  }
};

// A store that keeps what it was handed, and whether the file was there at the time.
struct Handed {
  std::vector<MediaDraft> drafts;
  std::vector<bool> present;
  bool refuse = false;
};

struct MediaSendTest : ::testing::Test {
  QTemporaryDir dir;
  QString folder = QDir(dir.path()).filePath("send");
  Handed handed;
  CountingDeps deps;
  MediaSend send{[this](std::string, MediaDraft draft) -> QCoro::Task<std::string> {
                   // Noted during the store call, because a re-encoded copy is deleted before the
                   // test can look for it.
                   handed.present.push_back(QFile::exists(draft.path));
                   handed.drafts.push_back(draft);
                   // Thrown after the draft is recorded, so a refused send can still be inspected
                   // through handed.drafts.
                   if (handed.refuse) throw DraftRefused(DraftProblem::tooLong);
                   co_return "client-1";
                 },
                 [this] {
                   QDir().mkpath(folder);
                   return SharedFuture<QString>::ready(folder);
                 },
                 deps};

  Outgoing outgoing(const QString& path, SendKind kind, std::string mime, QString name = {}) {
    if (name.isEmpty()) name = QFileInfo(path).fileName();
    // The size is 1 whatever the file holds; false marks the file as not the application's own
    // copy.
    return Outgoing{PickedFile{path, name, {}, false}, kind, std::move(mime), 1};
  }
  bool sendFolderEmpty() {
    // Polls for up to five seconds, which leaves room for a deletion that ends after send.call has
    // returned.
    return QTest::qWaitFor([&] { return QDir(folder).isEmpty(); }, 5000);
  }
};

TEST_F(MediaSendTest, APhotoGoesReencodedUnderItsNewNameAndTheCopyIsDeleted) {
  // The bytes are PNG although the name and the declared type say WebP. The draft must come out as
  // image/png and IMG_1.png, so neither is taken over from the input.
  const QString source = writeFile(dir, "IMG_1.webp", pictureBytes({300, 200}, "png", {}, 254));
  const std::string id = test::await(
      send.call(kChat, outgoing(source, SendKind::photo, "image/webp"), "reply-1", "look"));
  EXPECT_EQ(id, "client-1");
  ASSERT_EQ(handed.drafts.size(), 1u);
  const MediaDraft& d = handed.drafts[0];
  EXPECT_TRUE(handed.present[0]);
  EXPECT_NE(d.path, source);
  EXPECT_TRUE(d.path.startsWith(folder));
  EXPECT_EQ(d.kind, "photo");
  EXPECT_EQ(d.mime, "image/png");
  EXPECT_EQ(d.name, "IMG_1.png");
  EXPECT_EQ(d.width, 300);
  EXPECT_EQ(d.height, 200);
  EXPECT_TRUE(d.blurhash);
  EXPECT_FALSE(d.durationMs);
  EXPECT_EQ(d.caption, "look");
  EXPECT_EQ(d.replyTo, "reply-1");
  EXPECT_TRUE(sendFolderEmpty());
  EXPECT_TRUE(QFile::exists(source));  // picked from disk: never deleted
}

TEST_F(MediaSendTest, AnUnreadablePhotoGoesAsItIsWithoutMeasures) {
  const QByteArray whole = pictureBytes({600, 400}, "jpeg");
  // The 8 bytes are a JPEG start followed by text: recognisable, but not decodable. The space
  // after \xE0 also ends the hex escape, which would otherwise take in the c.
  const QString headOnly = writeFile(dir, "broken.jpg", QByteArray("\xFF\xD8\xFF\xE0 cut", 8));
  const QString truncated = writeFile(dir, "half.jpg", whole.left(whole.size() / 2));
  for (const QString& source : {headOnly, truncated}) {
    handed.drafts.clear();
    test::await(send.call(kChat, outgoing(source, SendKind::photo, "image/jpeg"), std::nullopt));
    const MediaDraft& d = handed.drafts.at(0);
    EXPECT_EQ(d.path, source);
    EXPECT_EQ(d.mime, "image/jpeg");
    EXPECT_EQ(d.name, QFileInfo(source).fileName().toStdString());
    EXPECT_FALSE(d.width || d.height || d.blurhash) << source.toStdString();
  }
}

TEST_F(MediaSendTest, ARefusedDraftStillDeletesTheReencodedCopy) {
  handed.refuse = true;
  const QString source = writeFile(dir, "a.jpg", pictureBytes({64, 64}, "jpeg"));
  EXPECT_THROW(
      test::await(send.call(kChat, outgoing(source, SendKind::photo, "image/jpeg"), std::nullopt)),
      DraftRefused);
  EXPECT_EQ(handed.drafts.at(0).name, "a.jpg");
  EXPECT_TRUE(sendFolderEmpty());
}

TEST_F(MediaSendTest, GifsVideosAndFilesGoUnchangedWithTheirMeasures) {
  const QString gif = *localservice::writeSample(localservice::Sample::gif, dir.path());
  test::await(send.call(kChat, outgoing(gif, SendKind::gif, "image/gif"), std::nullopt));
  Probe given;
  given.width = 1;
  given.height = 2;
  // 3 here against 30 from loadVideo shows which source was used: drafts[1] must carry 3, and
  // drafts[2], sent without a probe, 30.
  given.durationMs = 3;
  test::await(
      send.call(kChat, outgoing("v.mp4", SendKind::video, "video/mp4"), std::nullopt, "", given));
  test::await(send.call(kChat, outgoing("v.mp4", SendKind::video, "video/mp4"), std::nullopt));
  test::await(send.call(kChat, outgoing("doc.pdf", SendKind::file, "application/pdf"), std::nullopt,
                        "see"));
  ASSERT_EQ(handed.drafts.size(), 4u);
  EXPECT_EQ(handed.drafts[0].kind, "gif");
  EXPECT_EQ(handed.drafts[0].path, gif);
  EXPECT_EQ(handed.drafts[0].width, 64);
  EXPECT_EQ(handed.drafts[1].durationMs, 3);
  EXPECT_EQ(handed.drafts[2].durationMs, 30);
  EXPECT_EQ(deps.loads, 1);  // the given probe was not measured again
  const MediaDraft& file = handed.drafts[3];
  EXPECT_EQ(file.kind, "file");
  EXPECT_EQ(file.name, "doc.pdf");
  EXPECT_EQ(file.caption, "see");
  EXPECT_FALSE(file.width || file.blurhash || file.durationMs);
}

// A leading dot does not start an extension, so .hidden is kept whole, and an empty name falls
// back to image.
TEST(RenamedPhoto, KeepsTheStemAndTakesTheNewExtension) {
  EXPECT_EQ(renamedPhoto("holiday.WEBP", "image/jpeg"), "holiday.jpg");
  EXPECT_EQ(renamedPhoto("scan", "image/jpeg"), "scan.jpg");
  EXPECT_EQ(renamedPhoto(".hidden", "image/png"), ".hidden.png");
  EXPECT_EQ(renamedPhoto("", "image/jpeg"), "image.jpg");
}

TEST(SendFolder, IsEmptiedOncePerRunWithoutFollowingALink) {
  QTemporaryDir parent;
  QTemporaryDir elsewhere;
  const QString kept = writeFile(elsewhere, "kept.txt", "x");
  const QString link = QDir(parent.path()).filePath("mirelvoss-send");
  // The link sits where SendFolder wants its directory. Emptying through it would delete kept.txt,
  // so the first folder() call must replace the link itself with a real directory.
  std::filesystem::create_directory_symlink(elsewhere.path().toStdString(), link.toStdString());
  SendFolder sendFolder([&] { return SharedFuture<QString>::ready(parent.path()); });

  const QString first = test::await(sendFolder.folder());
  EXPECT_EQ(first, link);
  EXPECT_TRUE(QFile::exists(kept));
  // isDir() is also true for a link to a directory, so a link has to be ruled out separately.
  EXPECT_FALSE(QFileInfo(first).isSymLink());
  EXPECT_TRUE(QFileInfo(first).isDir());

  const QString later = QDir(first).filePath("later.png");
  // Made between the two calls: if the second folder() emptied the directory again, this file
  // would vanish.
  QFile(later).open(QIODevice::WriteOnly);
  EXPECT_EQ(test::await(sendFolder.folder()), first);
  EXPECT_TRUE(QFile::exists(later));
}

}  // namespace
}  // namespace mirelvoss
