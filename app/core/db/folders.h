#pragma once
// The local folders of the store, and the helpers that name paths in them.
//
//   pending files   "pending" in the application cache folder (created on first use by the
//                   file sending, not here)
//   media cache     "mirelvoss-media" in the temporary folder, emptied once per process
//   send copies     "mirelvoss-send" in the temporary folder (made by the media subsystem)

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

// The application's cache folder, where the database file and the pending files live.
QString appCacheFolder();
// The operating system's temporary folder.
QString systemTemporaryFolder();
// "pending" in the cache folder; not created here.
QString pendingFilesDirectory(const QString& cacheFolder);
// The folders named "mirelvoss-send" in folder: that one when it exists, else none. Throws
// std::filesystem::filesystem_error when the folder cannot be looked at.
QStringList sessionCopiesIn(const QString& folder);

// The media cache folder: the first directory() empties it (ignoring what cannot be
// deleted) and creates it with its parents, off the event loop; every later call gives the
// same future without looking at the disk again.
class MediaCacheFolder {
 public:
  explicit MediaCacheFolder(FolderFunction temporaryFolder)
      : temporaryFolder_(std::move(temporaryFolder)) {}
  SharedFuture<QString> directory();

 private:
  QCoro::Task<QString> prepare();

  FolderFunction temporaryFolder_;
  Once<QString> once_;
};

// The media cache folder of this process, in the system's temporary folder.
SharedFuture<QString> mediaCacheDirectory();

}  // namespace mirelvoss
