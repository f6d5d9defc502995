#pragma once
// The local folders of the store, and the helpers that name paths in them.
//
//   database        "mirelvoss.sqlite" in the application data folder (kept: unsent messages
//                   live there, and cleaners empty cache folders as disposable)
//   pending files   "pending" in the application data folder (created on first use by the
//                   file sending, not here)
//   media cache     "mirelvoss-media" in the application's private cache folder, emptied
//                   once per process
//   send copies     "mirelvoss-send" in the same folder (made by the media subsystem)
//
// The data folder and the private cache folder are this user's alone (0700); they are never
// in the shared temporary folder, where another user could make them first.

#include <filesystem>
#include <functional>

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include "base/async.h"
#include "base/shared_future.h"

namespace mirelvoss {

inline constexpr const char* kPendingFolderName = "pending";
inline constexpr const char* kMediaCacheFolderName = "mirelvoss-media";
inline constexpr const char* kSendCopiesFolderName = "mirelvoss-send";

// A function that answers, asynchronously, a folder's path.
using FolderFunction = std::function<SharedFuture<QString>()>;

// Runs fn on the thread pool (file work that must not hold the event loop up); the future
// completes on the event loop, with fn's exception when it threw.
SharedFuture<void> offTheLoop(std::function<void()> fn);

// folder/name with the platform's separators.
QString joinPath(const QString& folder, const QString& name);
// A path for std::filesystem, whose errors name what failed.
std::filesystem::path fsPath(const QString& path);

// The application's data folder, where the database file and the pending files live.
QString appDataFolder();
// The application's cache folder; an earlier version kept the store there too.
QString appCacheFolder();
// The application's cache folder made private (base/private_folder.h); the future fails when it
// cannot be, or when another user owns it.
SharedFuture<QString> privateCacheFolder();
// "pending" in the data folder; not created here.
QString pendingFilesDirectory(const QString& dataFolder);
// The folders named "mirelvoss-send" in folder: that one when it exists, else none. Throws
// std::filesystem::filesystem_error when the folder cannot be looked at.
QStringList sessionCopiesIn(const QString& folder);

// An earlier version kept the media cache and the send copies in the shared temporary folder,
// open to every local user: deletes both there, each only when it is a folder of this user's
// own. A link in their place is not followed, and another user's folder is left alone.
// Failures are logged; file work, so off the event loop.
void dropSharedTemporaryCopies(const QString& temporaryFolder);

// The media cache folder, "mirelvoss-media" in the folder that parent gives: the first
// directory() empties it (ignoring what cannot be deleted) and makes it again, private, off
// the event loop; every later call gives the same future without looking at the disk again.
class MediaCacheFolder {
 public:
  explicit MediaCacheFolder(FolderFunction parent) : parent_(std::move(parent)) {}
  SharedFuture<QString> directory();

 private:
  QCoro::Task<QString> prepare();

  FolderFunction parent_;
  Once<QString> once_;
};

// The media cache folder of this process, in the private cache folder.
SharedFuture<QString> mediaCacheDirectory();

}  // namespace mirelvoss
