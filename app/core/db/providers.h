#pragma once
// The store's providers: the one database, its folders, and the wipe of local data.
//
//   auto db = container.read(appDatabaseProvider);           // made on first read
//   co_await container.read(wipeLocalProvider)();            // sign-out: everything local goes

#include <functional>
#include <memory>

#include <QCoro/QCoroTask>
#include <QString>

#include "app/core/db/database.h"
#include "app/core/db/folders.h"
#include "base/provider.h"

namespace mirelvoss {

// The folder that holds the database and the pending files: the application data folder,
// where the store moves from the cache folder once (storeFolder).
extern const Provider<QString> dataFolderProvider;
// The application's own temporary folder, where the send copies live: the private cache
// folder, never the shared temporary folder.
extern const Provider<FolderFunction> temporaryFolderProvider;
// mediaCacheDirectory.
extern const Provider<FolderFunction> mediaCacheFolderProvider;
// pendingFilesDirectory of the data folder.
extern const Provider<FolderFunction> pendingFilesFolderProvider;
// The one AppDatabase; closed when the provider is disposed.
extern const Provider<std::shared_ptr<AppDatabase>> appDatabaseProvider;

// Wipes all local data: the database file (the next read of appDatabaseProvider starts a new
// one), the pending files, the media cache and the copies of sends. Each folder's failure is
// logged and the wipe goes on; a failure to close the database ends it with that error.
using WipeLocal = std::function<QCoro::Task<void>()>;
extern const Provider<WipeLocal> wipeLocalProvider;

}  // namespace mirelvoss
