/*
 * Makes a folder and decides whether it may be used. The error_code overload does the work:
 * parents first, then the folder itself, which on Unix must pass checks of type, owner and mode.
 * The other overload turns its false result into an exception.
 */
#include "base/private_folder.h"

#include <filesystem>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>
#endif

namespace mirelvoss {

namespace {

std::filesystem::path fsPath(const QString& path) {
  return std::filesystem::path(path.toStdU16String());
}

}  // namespace

bool makePrivateFolder(const QString& path, std::error_code& error) {
  error.clear();
  const QString absolute = QFileInfo(path).absoluteFilePath();
  const QString parent = QFileInfo(absolute).absolutePath();
  if (parent != absolute) {
    std::filesystem::create_directories(fsPath(parent), error);
    if (error) return false;
  }
#ifdef Q_OS_UNIX
  const QByteArray name = QFile::encodeName(absolute);
  // An existing name is no failure yet: a folder, file or link goes on to the checks below.
  if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST) {
    error.assign(errno, std::generic_category());
    return false;
  }
  struct stat link {};
  struct stat folder {};
  // lstat reports the link's own owner, stat its target's; a dangling link fails here.
  if (::lstat(name.constData(), &link) != 0 || ::stat(name.constData(), &folder) != 0) {
    error.assign(errno, std::generic_category());
    return false;
  }
  if (!S_ISDIR(folder.st_mode)) {
    error = std::make_error_code(std::errc::not_a_directory);
    return false;
  }
  const uid_t me = ::geteuid();
  if (link.st_uid != me || folder.st_uid != me) {
    error = std::make_error_code(std::errc::operation_not_permitted);
    return false;
  }
  // The mask includes the setuid, setgid and sticky bits, so 02700 also differs from 0700 and is
  // reset.
  if ((folder.st_mode & 07777) != 0700 && ::chmod(name.constData(), 0700) != 0) {
    error.assign(errno, std::generic_category());
    return false;
  }
  return true;
#else
  std::filesystem::create_directories(fsPath(absolute), error);
  return !error;
#endif
}

void makePrivateFolder(const QString& path) {
  std::error_code error;
  if (!makePrivateFolder(path, error)) {
    throw std::filesystem::filesystem_error("cannot make a private folder", fsPath(path), error);
  }
}

}  // namespace mirelvoss
