/*
 * Checks where the app keeps its local files and how a wipe removes them, against real folders
 * under temporary directories. The folder tests call the functions and providers directly, and
 * look at what is on disk before and after. The wipe tests share a fixture whose container points
 * the data, temporary and media folders at its own directories, so a wipe reaches no real user
 * data. Results arrive as futures, which await turns into plain values or rethrown exceptions.
 * Checks that need a folder owned by another user come last in their tests, because they skip
 * unless run as root.
 */
#include "app/core/db/providers.h"

#include <stdexcept>

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <unistd.h>

#include "tests/app/core/db/store_log.h"
#include "tests/support/async_wait.h"
#include "tests/support/qt_printers.h"
#include "tests/support/scoped_env.h"

namespace mirelvoss {
namespace {

using test::await;

// Makes the missing parents first, since opening a file for writing does not create folders. A
// failed assertion returns only from this helper, so the calling test goes on with the failure
// recorded.
void touch(const QString& path) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
  file.write("x");
}

FolderFunction folderAt(const QString& path) {
  return [path] { return SharedFuture<QString>::ready(path); };
}

// Every permission bit except the owner's. A folder's permissions masked with this are empty
// exactly when group and others have no access: 0700 gives nothing, 0750 leaves the group's read
// and execute bits.
QFile::Permissions others() {
  return QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther |
         QFile::WriteOther | QFile::ExeOther;
}

TEST(Folders, TheMediaCacheIsEmptiedOnceAndThenKept) {
  QTemporaryDir temp;
  const QString media = temp.filePath("mirelvoss-media");
  touch(media + "/from-the-last-run/old.jpg");

  MediaCacheFolder folder(folderAt(temp.path()));
  EXPECT_EQ(await(folder.directory()), QDir::toNativeSeparators(media));
  EXPECT_TRUE(QDir(media).isEmpty());
  EXPECT_EQ(QFile::permissions(media) & others(), QFile::Permissions());
  // The second call on the same object must leave this file alone: emptying belongs to the first
  // call, not to each lookup.
  touch(media + "/voice/new.ogg");
  EXPECT_EQ(await(folder.directory()), QDir::toNativeSeparators(media));
  EXPECT_TRUE(QFileInfo::exists(media + "/voice/new.ogg"));

  // Missing parents are made.
  MediaCacheFolder deeper(folderAt(temp.filePath("a/b")));
  EXPECT_TRUE(QFileInfo(await(deeper.directory())).isDir());
}

// A link planted where the cache folder goes is not followed: it is replaced by a folder of
// our own, and what it pointed at is left as it was.
TEST(Folders, ALinkInPlaceOfTheMediaCacheIsReplacedNotFollowed) {
  QTemporaryDir temp;
  const QString elsewhere = temp.filePath("elsewhere");
  touch(elsewhere + "/precious.txt");
  const QString media = temp.filePath("mirelvoss-media");
  ASSERT_TRUE(QFile::link(elsewhere, media));

  MediaCacheFolder folder(folderAt(temp.path()));
  EXPECT_EQ(await(folder.directory()), QDir::toNativeSeparators(media));
  // Checked apart from isDir, which follows links and would also be true for a link to a folder.
  EXPECT_FALSE(QFileInfo(media).isSymLink());
  EXPECT_TRUE(QFileInfo(media).isDir());
  EXPECT_EQ(QFile::permissions(media) & others(), QFile::Permissions());
  EXPECT_TRUE(QFileInfo::exists(elsewhere + "/precious.txt"));
}

// Never in the shared temporary folder, where another user could make them first and
// receive this user's media.
TEST(Folders, TheMediaCacheAndTheSendCopiesLiveInTheUsersOwnPrivateCacheFolder) {
  QTemporaryDir home;
  // Must be set before any path is looked up, as QStandardPaths reads the variable when asked.
  test::ScopedEnv cache("XDG_CACHE_HOME", home.filePath("cache"));
  const QString own =
      QDir::toNativeSeparators(QStandardPaths::writableLocation(QStandardPaths::CacheLocation));
  // Stops the test if the override did not take effect, because the chown below would otherwise
  // hit the real cache folder.
  ASSERT_TRUE(own.startsWith(QDir::toNativeSeparators(home.path())));

  ProviderContainer container;
  EXPECT_EQ(await(container.read(temporaryFolderProvider)()), own) << "the send copies' folder";
  EXPECT_EQ(await(container.read(mediaCacheFolderProvider)()), joinPath(own, "mirelvoss-media"));
  EXPECT_EQ(QFile::permissions(own) & others(), QFile::Permissions());

  if (::geteuid() != 0) GTEST_SKIP() << "making another user's folder needs root";
  // Root can still write to a folder it does not own, so the exceptions below come from a check of
  // the owner, not from a denied write.
  ASSERT_EQ(::chown(QFile::encodeName(own).constData(), 65534, 65534), 0);
  EXPECT_THROW(await(container.read(temporaryFolderProvider)()), std::filesystem::filesystem_error);
  MediaCacheFolder media(privateCacheFolder);
  EXPECT_THROW(await(media.directory()), std::filesystem::filesystem_error);
}

// An earlier version's media and send copies, readable by every local user, go from the shared
// temporary folder; a link in their place is not followed, another user's folder stays.
TEST(Folders, TheEarlierCopiesInTheSharedTemporaryFolderGo) {
  QTemporaryDir temp;
  const QString media = temp.filePath("mirelvoss-media");
  const QString send = temp.filePath("mirelvoss-send");
  touch(media + "/ab/photo.jpg");
  touch(send + "/1/clip.mp4");
  touch(temp.filePath("mirelvoss-else/kept.txt"));
  dropSharedTemporaryCopies(temp.path());
  EXPECT_FALSE(QFileInfo::exists(media));
  EXPECT_FALSE(QFileInfo::exists(send));
  EXPECT_TRUE(QFileInfo::exists(temp.filePath("mirelvoss-else/kept.txt")));

  // The first call removed the media folder, so its name is free for a link.
  const QString elsewhere = temp.filePath("elsewhere");
  touch(elsewhere + "/precious.txt");
  ASSERT_TRUE(QFile::link(elsewhere, media));
  dropSharedTemporaryCopies(temp.path());
  EXPECT_TRUE(QFileInfo::exists(elsewhere + "/precious.txt"));

  if (::geteuid() != 0) GTEST_SKIP() << "making another user's folder needs root";
  touch(send + "/theirs.jpg");
  // Only the folder changes owner; the file inside stays root's. Root could delete both, so the
  // file surviving shows that the folder's owner decides.
  ASSERT_EQ(::chown(QFile::encodeName(send).constData(), 65534, 65534), 0);
  dropSharedTemporaryCopies(temp.path());
  EXPECT_TRUE(QFileInfo::exists(send + "/theirs.jpg"));
}

TEST(Folders, ThePendingFolderIsNamedButNotMade) {
  QTemporaryDir cache;
  const QString pending = pendingFilesDirectory(cache.path());
  EXPECT_EQ(pending, QDir::toNativeSeparators(cache.filePath("pending")));
  EXPECT_FALSE(QFileInfo::exists(pending));
}

TEST(Folders, SessionCopiesAreTheSendFolderWhenItExists) {
  QTemporaryDir temp;
  EXPECT_EQ(sessionCopiesIn(temp.path()), QStringList());
  touch(temp.filePath("mirelvoss-send"));  // a file of that name is not the folder
  EXPECT_EQ(sessionCopiesIn(temp.path()), QStringList());
  // The plain file has to go first, or the next touch could not make a folder of the same name.
  QFile::remove(temp.filePath("mirelvoss-send"));
  touch(temp.filePath("mirelvoss-send/photo.jpg"));
  EXPECT_EQ(sessionCopiesIn(temp.path()),
            QStringList({QDir::toNativeSeparators(temp.filePath("mirelvoss-send"))}));
}

class WipeLocalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    container_.overrideWithValue(dataFolderProvider, cache_.path());
    container_.overrideWithValue(temporaryFolderProvider, folderAt(temp_.path()));
    // Goes through media_ rather than a fixed path, so fill and the wipe share one object and its
    // first-call emptying happens once per test.
    container_.overrideWithValue(mediaCacheFolderProvider,
                                 FolderFunction([this] { return media_.directory(); }));
  }
  void TearDown() override {
    // Disposing closes the database; let the close finish while the folders exist.
    auto db = container_.read(appDatabaseProvider);
    // The database is read before this, so that there is still something to wait on once the
    // provider has let go of it.
    container_.invalidate(appDatabaseProvider);
    test::await(db->close());
    test::flushEvents();
  }

  QString databaseFile() const { return cache_.filePath("mirelvoss.sqlite"); }

  // Local data of every kind, as a signed-in run leaves it.
  void fill() {
    auto db = container_.read(appDatabaseProvider);
    await(db->setMeta("u1"));
    touch(cache_.filePath("pending/k1"));
    touch(await(media_.directory()) + "/voice/a.ogg");
    touch(temp_.filePath("mirelvoss-send/photo.jpg"));
  }

  QTemporaryDir cache_;
  QTemporaryDir temp_;
  // Built from temp_, so it must be declared after it. Members are destroyed in reverse order, so
  // the container goes before the folders its overrides refer to.
  MediaCacheFolder media_{folderAt(temp_.path())};
  ProviderContainer container_;
};

TEST_F(WipeLocalTest, EverythingLocalGoesAndTheNextReaderGetsANewDatabase) {
  fill();
  auto before = container_.read(appDatabaseProvider);
  // Capturing starts after fill, so only lines written by the wipe count.
  test::LogCapture log;

  await(container_.read(wipeLocalProvider)());

  EXPECT_TRUE(before->isClosed());
  EXPECT_FALSE(QFileInfo::exists(databaseFile()));
  EXPECT_FALSE(QFileInfo::exists(cache_.filePath("pending")));
  EXPECT_FALSE(QFileInfo::exists(temp_.filePath("mirelvoss-media")));
  EXPECT_FALSE(QFileInfo::exists(temp_.filePath("mirelvoss-send")));
  EXPECT_TRUE(test::storeLines(log).isEmpty()) << test::storeLines(log).join('\n').toStdString();

  auto after = container_.read(appDatabaseProvider);
  // The old database is still held here, so a new one cannot happen to have the same address.
  EXPECT_NE(after, before);
  EXPECT_EQ(await(after->metaValue()), std::nullopt);
  EXPECT_EQ(await(after->selectOne("PRAGMA user_version"))->integer(0),
            AppDatabase::kSchemaVersion);
}

TEST_F(WipeLocalTest, WithNothingToDeleteItWritesNoLogLine) {
  test::LogCapture log;
  await(container_.read(wipeLocalProvider)());
  EXPECT_TRUE(test::storeLines(log).isEmpty()) << test::storeLines(log).join('\n').toStdString();
}

TEST_F(WipeLocalTest, AFolderThatFailsIsLoggedAndTheWipeGoesOn) {
  container_.overrideWithValue(pendingFilesFolderProvider, FolderFunction([] {
                                 return SharedFuture<QString>::failed(
                                     std::make_exception_ptr(std::runtime_error("no disk")));
                               }));
  container_.overrideWithValue(
      temporaryFolderProvider, FolderFunction([] {
        return SharedFuture<QString>::failed(std::make_exception_ptr(std::invalid_argument("bad")));
      }));
  // Fill writes through cache_ and temp_ directly, so the failing overrides do not disturb it.
  fill();
  test::LogCapture log;
  await(container_.read(wipeLocalProvider)());
  // The log names the exception's type and not its text: "no disk" shows up as runtime_error.
  // Comparing whole lists also fixes the order, pending files before send copies.
  EXPECT_EQ(test::storeLines(log),
            QStringList({"could not delete the pending files (runtime_error)",
                         "could not look for the copies of sends (invalid_argument)"}));
  EXPECT_FALSE(QFileInfo::exists(databaseFile()));
  EXPECT_FALSE(QFileInfo::exists(temp_.filePath("mirelvoss-media")));
}

TEST_F(WipeLocalTest, DisposingTheProviderClosesTheDatabase) {
  auto db = container_.read(appDatabaseProvider);
  await(db->setMeta("u1"));
  container_.invalidate(appDatabaseProvider);
  // Already true before anything is awaited: invalidating marks the database closed at once, while
  // the close itself may still be running.
  EXPECT_TRUE(db->isClosed());
  await(db->close());  // the same close, finished
  test::flushEvents();
  EXPECT_NE(container_.read(appDatabaseProvider), db);
}

}  // namespace
}  // namespace mirelvoss
