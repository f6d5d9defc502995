#include "app/core/db/folders.h"

#include <exception>
#include <system_error>

#include <QDir>
#include <QStandardPaths>
#include <QThreadPool>

#include "base/private_folder.h"

namespace mirelvoss {

SharedFuture<void> offTheLoop(std::function<void()> fn) {
  Completer<void> done;
  QThreadPool::globalInstance()->start([fn = std::move(fn), done]() mutable {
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

SharedFuture<QString> MediaCacheFolder::directory() {
  return once_.run([this] { return prepare(); });
}

QCoro::Task<QString> MediaCacheFolder::prepare() {
  const QString parent = co_await parent_();
  const QString folder = joinPath(parent, QString::fromLatin1(kMediaCacheFolderName));
  // Made before the co_await: g++ 12 destroys a lambda made inside one twice.
  SharedFuture<void> made = offTheLoop([folder] {
    std::error_code ignored;  // what cannot be deleted stays
    std::filesystem::remove_all(fsPath(folder), ignored);
    makePrivateFolder(folder);
  });
  co_await made;
  co_return folder;
}

SharedFuture<QString> mediaCacheDirectory() {
  static MediaCacheFolder folder(privateCacheFolder);
  return folder.directory();
}

}  // namespace mirelvoss
