#include "app/core/db/store_move.h"

#include <exception>
#include <filesystem>
#include <system_error>
#include <vector>

#include <QFileInfo>

#include "app/core/db/database.h"
#include "app/core/db/folders.h"
#include "app/core/log/log.h"
#include "base/async.h"
#include "base/durable_file.h"
#include "base/private_folder.h"

namespace mirelvoss {

namespace fs = std::filesystem;

namespace {

// Beside the database file, moved before it: its companions and what was kept of an
// unreadable file (it holds this store's data too).
const char* const kCompanions[] = {"-wal",
                                   "-shm",
                                   "-journal",
                                   ".unreadable",
                                   ".unreadable-wal",
                                   ".unreadable-shm",
                                   ".unreadable-journal"};

struct Item {
  fs::path from;
  fs::path to;
};

fs::path movingName(const fs::path& to) {
  fs::path partial = to;
  partial += ".moving";
  return partial;
}

// What the cache folder holds of the store: the pending copies, the database file's
// companions, and the database file last.
std::vector<Item> storeIn(const QString& cacheFolder, const QString& dataFolder) {
  std::vector<Item> items;
  const fs::path oldPending = fsPath(pendingFilesDirectory(cacheFolder));
  const fs::path newPending = fsPath(pendingFilesDirectory(dataFolder));
  if (fs::is_directory(oldPending)) {
    for (const fs::directory_entry& entry : fs::directory_iterator(oldPending)) {
      if (entry.is_regular_file()) {
        items.push_back({entry.path(), newPending / entry.path().filename()});
      }
    }
  }
  const QString oldFile = AppDatabase::fileIn(cacheFolder);
  const QString newFile = AppDatabase::fileIn(dataFolder);
  for (const char* suffix : kCompanions) {
    const fs::path from = fsPath(oldFile + QString::fromLatin1(suffix));
    if (fs::exists(from)) items.push_back({from, fsPath(newFile + QString::fromLatin1(suffix))});
  }
  if (fs::exists(fsPath(oldFile))) items.push_back({fsPath(oldFile), fsPath(newFile)});
  return items;
}

// After a finished move: the old names of the store go.
void dropOldStore(const QString& cacheFolder) {
  try {
    const QString oldFile = AppDatabase::fileIn(cacheFolder);
    fs::remove(fsPath(oldFile));
    for (const char* suffix : kCompanions)
      fs::remove(fsPath(oldFile + QString::fromLatin1(suffix)));
    fs::remove_all(fsPath(pendingFilesDirectory(cacheFolder)));
  } catch (...) {
    appLog(logarea::kStore,
           QStringLiteral("could not delete the store left in the cache folder (%1)")
               .arg(QString::fromStdString(errorTypeName(std::current_exception()))));
  }
}

}  // namespace

QString moveStoreInto(const QString& cacheFolder, const QString& dataFolder) {
  const QFileInfo cache(cacheFolder);
  if (cache.exists() && cache.canonicalFilePath() == QFileInfo(dataFolder).canonicalFilePath()) {
    return dataFolder;
  }
  std::error_code error;
  if (fs::exists(fsPath(AppDatabase::fileIn(dataFolder)), error)) {
    // Moved by an earlier run, which may have stopped before the old names went.
    dropOldStore(cacheFolder);
    return dataFolder;
  }
  std::vector<Item> items;
  std::size_t tried = 0;
  try {
    items = storeIn(cacheFolder, dataFolder);
    if (items.empty()) return dataFolder;
    makePrivateFolder(pendingFilesDirectory(dataFolder));
    for (const Item& item : items) {
      ++tried;
      linkOrCopyFile(item.from, movingName(item.to), item.to);
    }
  } catch (...) {
    appLog(logarea::kStore,
           QStringLiteral("the store could not move out of the cache folder (%1); it "
                          "stays there for now")
               .arg(QString::fromStdString(errorTypeName(std::current_exception()))));
    // The old names still hold everything; new ones would make a later run take a partial
    // store for a whole one.
    for (std::size_t i = 0; i < tried; ++i) {
      fs::remove(items[i].to, error);
      fs::remove(movingName(items[i].to), error);
    }
    makePrivateFolder(cacheFolder, error);
    return cacheFolder;
  }
  appLog(logarea::kStore, QStringLiteral("the store moved out of the cache folder"));
  dropOldStore(cacheFolder);
  return dataFolder;
}

QString storeFolder() {
  static const QString folder = [] {
    const QString data = appDataFolder();
    makePrivateFolder(data);
    return moveStoreInto(appCacheFolder(), data);
  }();
  return folder;
}

}  // namespace mirelvoss
