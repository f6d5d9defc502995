/*
 * Names the store's folders, prepares the media cache and removes copies left in the temporary
 * folder. Slow file work goes through offTheLoop(), which runs it on a pool thread and reports
 * back on the event loop. mediaCacheDirectory() chains these: the private cache folder is made
 * first, then the media folder inside it is emptied and made again.
 */
#include "app/core/db/folders.h"

#include <exception>
#include <system_error>

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QThreadPool>

#include "app/core/log/log.h"
#include "base/private_folder.h"

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace mirelvoss {

SharedFuture<void> offTheLoop(std::function<void()> fn) {
  Completer<void> done;
  QThreadPool::globalInstance()->start([fn = std::move(fn), done]() mutable {
    // An exception must not leave the pool's thread, so it is carried to the event loop and fails
    // the future there.
    std::exception_ptr error;
    try {
      fn();
    } catch (...) {
      error = std::current_exception();
    }
    detail::postToLoop([done, error]() mutable {
      if (error) {
        done.fail(error);
      } else {
        done.complete();
      }
    });
  });
  return done.future();
}

QString joinPath(const QString& folder, const QString& name) {
  return QDir::toNativeSeparators(QDir(folder).filePath(name));
}

std::filesystem::path fsPath(const QString& path) {
  // Goes through UTF-16, so names outside ASCII do not depend on the system's narrow code page.
  return std::filesystem::path(path.toStdU16String());
}

QString appDataFolder() {
  return QDir::toNativeSeparators(
      QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation));
}

QString appCacheFolder() {
  return QDir::toNativeSeparators(QStandardPaths::writableLocation(QStandardPaths::CacheLocation));
}

SharedFuture<QString> privateCacheFolder() {
  const QString folder = appCacheFolder();
  try {
    makePrivateFolder(folder);
  } catch (...) {
    // The folder is made on the calling thread, yet a failure still arrives through the future, so
    // callers have one place to handle errors.
    return SharedFuture<QString>::failed(std::current_exception());
  }
  return SharedFuture<QString>::ready(folder);
}

QString pendingFilesDirectory(const QString& dataFolder) {
  return joinPath(dataFolder, QString::fromLatin1(kPendingFolderName));
}

QStringList sessionCopiesIn(const QString& folder) {
  const QString copies = joinPath(folder, QString::fromLatin1(kSendCopiesFolderName));
  if (std::filesystem::is_directory(fsPath(copies))) return {copies};
  return {};
}

void dropSharedTemporaryCopies(const QString& temporaryFolder) {
  for (const char* name : {kMediaCacheFolderName, kSendCopiesFolderName}) {
    const QString folder = joinPath(temporaryFolder, QString::fromLatin1(name));
#ifdef Q_OS_UNIX
    // lstat: a link is not a folder here. The temporary folder is sticky, so what this user
    // owns there cannot be swapped by another user before it is deleted.
    struct stat entry {};
    if (::lstat(QFile::encodeName(folder).constData(), &entry) != 0) continue;
    if (!S_ISDIR(entry.st_mode) || entry.st_uid != ::geteuid()) continue;
#else
    std::error_code missing;
    // symlink_status looks at the entry itself, so a link is not taken for a folder; a missing
    // entry is no directory either and is skipped.
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(fsPath(folder), missing)))
      continue;
#endif
    std::error_code error;
    // The error_code form does not throw for a failed deletion, so the loop still gets to the
    // other folder.
    std::filesystem::remove_all(fsPath(folder), error);
    if (error) {
      appLog(logarea::kStore,
             QStringLiteral("could not delete the earlier copies in the temporary folder (%1)")
                 .arg(QString::fromStdString(error.message())));
    }
  }
}

SharedFuture<QString> MediaCacheFolder::directory() {
  // Callers that arrive while the folder is still being prepared share that run; a second run
  // would delete files the first caller may already have written.
  return once_.run([this] { return prepare(); });
}

QCoro::Task<QString> MediaCacheFolder::prepare() {
  const QString parent = co_await parent_();
  const QString folder = joinPath(parent, QString::fromLatin1(kMediaCacheFolderName));
  // Made before the co_await: g++ 12 destroys a lambda made inside one twice.
  SharedFuture<void> made = offTheLoop([folder] {
    std::error_code ignored;  // what cannot be deleted stays
    // Only the deletion may fail quietly. If the folder cannot be made private afterwards, the
    // exception passes through the future and directory() fails.
    std::filesystem::remove_all(fsPath(folder), ignored);
    makePrivateFolder(folder);
  });
  co_await made;
  co_return folder;
}

SharedFuture<QString> mediaCacheDirectory() {
  // Made on the first call and kept until the process ends, which is what limits the emptying to
  // once per process.
  static MediaCacheFolder folder(privateCacheFolder);
  return folder.directory();
}

}  // namespace mirelvoss
