/*
 * Checks how a store, meaning a database with an outbox and a folder of pending file copies, goes
 * from a cache folder to a data folder. The fixture tests plant a store with plantStore, call
 * moveStoreInto and read both folders back through outboxIn, read and entriesOf. The call returns
 * the folder that holds the store afterwards: the data folder when the move worked, the cache
 * folder when it failed. The last test goes through storeFolder instead, with the folders set by
 * environment variables.
 */
#include "app/core/db/store_move.h"

#include <filesystem>

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "app/core/db/database.h"
#include "app/core/db/folders.h"
#include "base/private_folder.h"
#include "tests/app/core/db/store_log.h"
#include "tests/support/async_wait.h"
#include "tests/support/qt_printers.h"
#include "tests/support/scoped_env.h"

namespace mirelvoss {
namespace {

using test::await;

// Makes the parent folders first, because QFile::open does not. A failed ASSERT_TRUE leaves just
// this helper, so the calling test still goes on.
void write(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
  file.write(bytes);
}

// A file that cannot be opened reads as "(none)", which keeps it apart from an empty one.
QByteArray read(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(none)");
}

// What a run of an earlier version leaves in its cache folder: an unsent message in the
// outbox, and the copy of the file it sends.
void plantStore(const QString& folder) {
  auto db = AppDatabase::app(folder);
  await(db->execute("outbox",
                    "INSERT INTO outbox (client_id, chat_id, event, created) VALUES ('k1', 'c1', "
                    "'{}', '2024-01-02T03:04:05.678Z')"));
  await(db->setMeta("u1"));
  // Awaited, so that the database is closed before a test moves or copies its files.
  await(db->close());
  write(pendingFilesDirectory(folder) + "/k1", "photo bytes");
}

// The client ids of the outbox in a folder's database, or "(no database)".
QStringList outboxIn(const QString& folder) {
  // Checked before opening, because AppDatabase::app makes a database where there is none, as
  // plantStore relies on.
  if (!QFileInfo::exists(AppDatabase::fileIn(folder))) return {"(no database)"};
  auto db = AppDatabase::app(folder);
  QStringList ids;
  for (const OutboxRow& row : await(db->outboxRows())) ids << QString::fromStdString(row.clientId);
  await(db->close());
  return ids;
}

// Hidden entries count too, so leftovers with a dot name show up. The order is by name, to compare
// with fixed lists. A folder that does not exist also gives an empty list.
QStringList entriesOf(const QString& folder) {
  return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
}

// root_ must stay the first member: cache_ and data_ are built from its path, and members are
// initialised in the order they are declared.
class StoreMoveTest : public ::testing::Test {
 protected:
  void SetUp() override { makePrivateFolder(data_); }

  QTemporaryDir root_;
  const QString cache_ = root_.filePath("cache");
  const QString data_ = root_.filePath("data");
};

TEST_F(StoreMoveTest, TheStoreMovesOnceWithItsOutboxAndPendingCopies) {
  plantStore(cache_);
  // A file that is no part of the store has to stay behind in the cache folder.
  write(cache_ + "/secrets.dat", "not the store's");
  test::LogCapture log;

  EXPECT_EQ(moveStoreInto(cache_, data_), data_);
  EXPECT_EQ(outboxIn(data_), QStringList{"k1"});
  EXPECT_EQ(read(pendingFilesDirectory(data_) + "/k1"), "photo bytes");
  EXPECT_EQ(entriesOf(cache_), QStringList{"secrets.dat"});
  EXPECT_EQ(QFile::permissions(AppDatabase::fileIn(data_)) & (QFile::ReadOther | QFile::ReadGroup),
            QFile::Permissions());
  EXPECT_EQ(QFile::permissions(pendingFilesDirectory(data_)) & (QFile::ReadOther | QFile::ExeOther),
            QFile::Permissions());
  EXPECT_EQ(test::storeLines(log), QStringList{"the store moved out of the cache folder"});

  // With nothing left to move, a second call still returns the data folder but logs no second
  // line.
  EXPECT_EQ(moveStoreInto(cache_, data_), data_);
  EXPECT_EQ(test::storeLines(log).size(), 1) << "once";
}

// A run that stopped half-way, at any point: the next start ends up with the whole store.
TEST_F(StoreMoveTest, AMoveCutShortIsFinishedByTheNextStart) {
  struct Case {
    const char* name;
    std::function<void(const QString& cache, const QString& data)> leave;
  };
  const Case cases[] = {
      {"copies made, the database not yet",
       [](const QString&, const QString& data) {
         // Shorter than the planted "photo bytes", so the check below fails if the next start
         // keeps this partial copy.
         write(pendingFilesDirectory(data) + "/k1", "photo");  // cut short
         write(data + "/mirelvoss.sqlite.moving", "half a database");
       }},
      {"all moved, the old names not yet gone",
       [](const QString& cache, const QString& data) {
         // Without recursive, the pending folder and its copy would not be taken along.
         std::filesystem::copy(fsPath(cache), fsPath(data),
                               std::filesystem::copy_options::recursive |
                                   std::filesystem::copy_options::overwrite_existing);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // SetUp runs once for the whole test, so each case clears both folders and makes the data
    // folder private again.
    std::filesystem::remove_all(fsPath(cache_));
    std::filesystem::remove_all(fsPath(data_));
    makePrivateFolder(data_);
    plantStore(cache_);
    c.leave(cache_, data_);

    EXPECT_EQ(moveStoreInto(cache_, data_), data_);
    EXPECT_EQ(outboxIn(data_), QStringList{"k1"});
    EXPECT_EQ(read(pendingFilesDirectory(data_) + "/k1"), "photo bytes");
    EXPECT_EQ(entriesOf(pendingFilesDirectory(data_)), QStringList{"k1"});
    EXPECT_FALSE(QFileInfo::exists(AppDatabase::fileIn(data_) + ".moving"));
    EXPECT_EQ(entriesOf(cache_), QStringList());
  }
}

// A move that fails half-way takes back what it made: a later run must never take a part of
// the store for the whole, and this run works where the store still is.
TEST_F(StoreMoveTest, AMoveThatFailsLeavesTheWholeStoreWhereItWas) {
  plantStore(cache_);
  // No outbox row names k2, yet it must move along with k1, as the last check shows.
  write(cache_ + "/pending/k2", "more bytes");
  // The database file cannot take its new name.
  write(data_ + "/mirelvoss.sqlite.moving/in-the-way", "x");
  test::LogCapture log;

  EXPECT_EQ(moveStoreInto(cache_, data_), cache_);
  EXPECT_EQ(test::storeLines(log),
            QStringList{"the store could not move out of the cache folder (filesystem_error); "
                        "it stays there for now"});
  EXPECT_FALSE(QFileInfo::exists(AppDatabase::fileIn(data_)));
  EXPECT_EQ(entriesOf(pendingFilesDirectory(data_)), QStringList());
  EXPECT_EQ(outboxIn(cache_), QStringList{"k1"});
  EXPECT_EQ(entriesOf(pendingFilesDirectory(cache_)), QStringList({"k1", "k2"}));

  // With the obstacle gone, the same call must succeed from what the failed one left.
  std::filesystem::remove_all(fsPath(data_ + "/mirelvoss.sqlite.moving"));
  EXPECT_EQ(moveStoreInto(cache_, data_), data_);
  EXPECT_EQ(outboxIn(data_), QStringList{"k1"});
  EXPECT_EQ(entriesOf(pendingFilesDirectory(data_)), QStringList({"k1", "k2"}));
}

// The application's own folders, from the environment as the desktop sets it.
TEST(StoreFolder, IsTheDataFolderMadePrivateWithTheStoreMovedIn) {
  QTemporaryDir home;
  test::ScopedEnv data("XDG_DATA_HOME", home.filePath("data"));
  test::ScopedEnv cache("XDG_CACHE_HOME", home.filePath("cache"));
  const QString own = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
  // Stops before anything is planted if Qt does not take its folders from these variables, as on
  // platforms without the XDG rules.
  ASSERT_TRUE(own.startsWith(home.filePath("data")));
  plantStore(QStandardPaths::writableLocation(QStandardPaths::CacheLocation));

  EXPECT_EQ(QDir(storeFolder()), QDir(own));
  EXPECT_EQ(outboxIn(own), QStringList{"k1"});
  EXPECT_EQ(QFile::permissions(own) & (QFile::ReadOther | QFile::ExeOther | QFile::ReadGroup),
            QFile::Permissions());
}

}  // namespace
}  // namespace mirelvoss
