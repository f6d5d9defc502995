/*
 * Checks how a voice is named and typed for the cache, and how CachedVoiceFiles turns a voice into
 * a path on disk. The naming tests are tables run through plain functions. The CachedFiles tests
 * run a real CachedVoiceFiles over a temporary folder and a scripted download, whose counter tells
 * a download from a reuse. The downloaded bytes spell out the address, so the file itself shows
 * what was fetched.
 */
#include "app/core/media/voice/voice_files.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "app/core/media/media_fetch.h"
#include "tests/support/async_wait.h"

namespace mirelvoss {
namespace {

RemoteVoice remote(std::string url, bool speech = false, std::optional<std::int64_t> rev = {},
                   std::string id = "m1", std::string mime = "audio/mp4") {
  return RemoteVoice{.target = {.id = std::move(id), .url = std::move(url), .speech = speech},
                     .mime = std::move(mime),
                     .rev = rev};
}

TEST(VoiceNames, NameTheCachedFileByTheSignedAddress) {
  struct Case {
    RemoteVoice voice;
    QString name;
  };
  // A path of /m/ and two segments gives the segments joined with a dot, without host or query;
  // the other paths here fall back to the id, after speech- or media-. A revision is added as .r
  // and its number, so revision 3 of /m/ab/cd has a file of its own, ab.cd.r3.
  const std::vector<Case> cases = {
      {remote("/m/ab/cd?sig=1", true, 3), "ab.cd.r3"},
      {remote("https://h:1/m/ab/cd"), "ab.cd"},
      // Segments may hold "-": joined with "-", these two would share a file.
      {remote("/m/a-b/c"), "a-b.c"},
      {remote("/m/a/b-c"), "a.b-c"},
      {remote("/m/x", true, std::nullopt, "msg9"), "speech-msg9"},
      {remote("/other/m/a/b", false, 2, "med1"), "media-med1.r2"},
  };
  for (const Case& c : cases) EXPECT_EQ(voiceName(c.voice), c.name) << c.voice.target.url;
  EXPECT_EQ(voiceId(LocalVoice{"/tmp/a.m4a"}), "file /tmp/a.m4a");
  EXPECT_EQ(voiceId(remote("/m/ab/cd")), "remote ab.cd");
  EXPECT_EQ(voiceText(remote("/m/ab/cd", true)), "RemoteVoice(speech)");
}

TEST(VoiceNames, ExtensionFollowsTheType) {
  // Case and parameters do not matter, as the Ogg row shows, and an empty type falls back to m4a.
  const std::vector<std::pair<std::string, QString>> cases = {{"audio/mpeg", "mp3"},
                                                              {"audio/mp3", "mp3"},
                                                              {"audio/webm", "webm"},
                                                              {"Audio/Ogg; codecs=opus", "ogg"},
                                                              {"audio/x-wav", "wav"},
                                                              {"audio/wave", "wav"},
                                                              {"audio/wav", "wav"},
                                                              {"audio/mp4", "m4a"},
                                                              {"", "m4a"}};
  for (const auto& [mime, ext] : cases) EXPECT_EQ(voiceExtension(mime), ext) << mime;
}

class CachedFiles : public ::testing::Test {
 protected:
  CachedFiles()
      : files([this] { return SharedFuture<QString>::ready(dir.path()); },
              [this](MediaTarget target) -> QCoro::Task<QByteArray> {
                // Counted before the failure and the gate, so a download that fails counts too.
                ++fetches;
                if (failNext) {
                  failNext = false;
                  throw MediaUnavailable(404);
                }
                if (gate) co_await gate->future();
                co_return QByteArray("voice of ") + QByteArray::fromStdString(target.url);
              }) {}

  QTemporaryDir dir;
  int fetches = 0;
  bool failNext = false;
  std::optional<Completer<void>> gate;
  // Declared last: its two callbacks use the fields above, which must exist before it and outlive
  // it.
  CachedVoiceFiles files;
};

TEST_F(CachedFiles, TwoCallersOfOneFileMakeOneDownload) {
  // The gate keeps the first download under way, so the second call comes while no file is there
  // yet and has to join it.
  gate = Completer<void>();
  SharedFuture<QString> a = share(files.fileOf(remote("/m/ab/cd")));
  SharedFuture<QString> b = share(files.fileOf(remote("/m/ab/cd")));
  gate->complete();
  EXPECT_EQ(test::await(a), dir.path() + "/voice/ab.cd.m4a");
  EXPECT_EQ(test::await(b), test::await(a));
  EXPECT_EQ(fetches, 1);
  QFile file(test::await(a));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), "voice of /m/ab/cd");
  // Kept and reused while the file is there.
  test::await(files.fileOf(remote("/m/ab/cd")));
  EXPECT_EQ(fetches, 1);
}

TEST_F(CachedFiles, ADeletedOrFailedFileIsFetchedAgain) {
  const QString path = test::await(files.fileOf(remote("/m/ab/cd")));
  QFile::remove(path);
  EXPECT_EQ(test::await(files.fileOf(remote("/m/ab/cd"))), path);
  EXPECT_EQ(fetches, 2);
  failNext = true;
  EXPECT_THROW(test::await(files.fileOf(remote("/m/ef/gh"))), MediaUnavailable);
  EXPECT_EQ(test::await(files.fileOf(remote("/m/ef/gh"))), dir.path() + "/voice/ef.gh.m4a");
  // Two downloads for ab/cd, then one that failed and one that worked for ef/gh.
  EXPECT_EQ(fetches, 4);
}

TEST_F(CachedFiles, OwnRecordingsPlayFromWhereTheyAre) {
  const QString mine = dir.filePath("take.m4a");
  // The take is not written yet, and a local voice is not downloaded, so a missing file is an
  // error.
  EXPECT_THROW(test::await(files.fileOf(LocalVoice{mine})), std::exception);
  QFile file(mine);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("x");
  file.close();
  EXPECT_EQ(test::await(files.fileOf(LocalVoice{mine})), mine);
  EXPECT_EQ(fetches, 0);
}

}  // namespace
}  // namespace mirelvoss
