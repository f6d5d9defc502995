/*
 * Defines the store's providers and the task that wipes local data. The pending files folder and
 * the database both watch the data folder, so reading either one settles first where the store
 * lives. The wipe clears the database before it touches a folder, then invalidates the provider
 * and deletes the pending files, media and send copies in turn, each guarded so that one failure
 * does not stop the rest.
 */
#include "app/core/db/providers.h"

#include <exception>
#include <filesystem>

#include "app/core/db/store_move.h"
#include "app/core/log/log.h"
#include "base/async.h"

namespace mirelvoss {

namespace {

void logFailure(const char* what, const std::exception_ptr& error) {
  appLog(logarea::kStore, QStringLiteral("%1 (%2)").arg(
                              QLatin1String(what), QString::fromStdString(errorTypeName(error))));
}

// Deletes folder with all it holds, when it exists.
void deleteFolder(const QString& folder) {
  const std::filesystem::path path = fsPath(folder);
  if (std::filesystem::exists(path)) std::filesystem::remove_all(path);
}

// Takes the pointer by value, so the coroutine's frame keeps the database alive until the close
// ends. The onDispose callback does not await the task, so errors have to be caught here.
QCoro::Task<void> closeLogged(std::shared_ptr<AppDatabase> db) {
  try {
    co_await db->close();
  } catch (...) {
    logFailure("could not close the database", std::current_exception());
  }
}

QCoro::Task<void> wipeLocalData(Ref ref) {
  const FolderFunction pending = ref.read(pendingFilesFolderProvider);
  const FolderFunction media = ref.read(mediaCacheFolderProvider);
  const FolderFunction temporary = ref.read(temporaryFolderProvider);

  // Not guarded: an error here ends the task before the provider is invalidated or a folder is
  // deleted.
  co_await ref.read(appDatabaseProvider)->wipe();
  ref.invalidate(appDatabaseProvider);

  try {
    deleteFolder(co_await pending());
  } catch (...) {
    logFailure("could not delete the pending files", std::current_exception());
  }

  try {
    deleteFolder(co_await media());
  } catch (...) {
    logFailure("could not delete the saved media", std::current_exception());
  }

  try {
    for (const QString& copies : sessionCopiesIn(co_await temporary())) {
      // A copy that cannot be deleted is logged and the loop goes on; other kinds of error reach
      // the outer catch and end it.
      try {
        deleteFolder(copies);
      } catch (const std::filesystem::filesystem_error&) {
        logFailure("could not delete a copy of a send", std::current_exception());
      }
    }
  } catch (...) {
    logFailure("could not look for the copies of sends", std::current_exception());
  }
}

}  // namespace

const Provider<QString> dataFolderProvider("dataFolder", [](Ref) { return storeFolder(); });

const Provider<FolderFunction> temporaryFolderProvider("temporaryFolder", [](Ref) {
  return FolderFunction(privateCacheFolder);
});

const Provider<FolderFunction> mediaCacheFolderProvider("mediaCacheFolder", [](Ref) {
  return FolderFunction(mediaCacheDirectory);
});

const Provider<FolderFunction> pendingFilesFolderProvider("pendingFilesFolder", [](Ref ref) {
  const QString folder = pendingFilesDirectory(ref.watch(dataFolderProvider));
  return FolderFunction([folder] { return SharedFuture<QString>::ready(folder); });
});

const Provider<std::shared_ptr<AppDatabase>> appDatabaseProvider("appDatabase", [](Ref ref) {
  auto db = AppDatabase::app(ref.watch(dataFolderProvider));
  ref.onDispose([db] { closeLogged(db); });
  return db;
});

const Provider<WipeLocal> wipeLocalProvider("wipeLocal", [](Ref ref) {
  return WipeLocal([ref] { return wipeLocalData(ref); });
});

}  // namespace mirelvoss
