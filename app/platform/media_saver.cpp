#include "app/platform/media_saver.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QStandardPaths>

#include "app/platform/safe_file_name.h"

#if defined(__linux__)
#include <sys/xattr.h>
#elif defined(_WIN32)
#include "app/platform/windows/zone_mark.h"
#endif

namespace mirelvoss {
namespace {

QCoro::Task<std::optional<QString>> askWhereToSave(QString suggested) {
  // The Downloads folder is named even where it was never made; the dialog would then open
  // wherever the program was started.
  QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
  if (folder.isEmpty() || !QDir(folder).exists()) folder = QDir::homePath();
  const QString path = QFileDialog::getSaveFileName(QApplication::activeWindow(), QString(),
                                                    QDir(folder).filePath(suggested));
  std::optional<QString> chosen;
  if (!path.isEmpty()) chosen = path;
  co_return chosen;
}

}  // namespace

bool markDownloaded(const QString& path, const QString& origin) noexcept {
#if defined(__linux__)
  try {
    if (origin.isEmpty()) return false;
    const QByteArray file = QFile::encodeName(path);
    const QByteArray value = origin.toUtf8();
    return setxattr(file.constData(), "user.xdg.origin.url", value.constData(),
                    std::size_t(value.size()), 0) == 0;
  } catch (...) {
    return false;
  }
#elif defined(_WIN32)
  // Windows marks the internet zone, whatever the origin.
  (void)origin;
  return markFromInternet(path.toStdU16String());
#else
  (void)path;
  (void)origin;
  return false;
#endif
}

DesktopMediaSaver::DesktopMediaSaver(Origin origin, Chooser chooser)
    : origin_(std::move(origin)),
      chooser_(chooser ? std::move(chooser) : Chooser(askWhereToSave)) {}

const char* DesktopMediaSaver::labelKey() const {
  return "native.media.saveToComputer";
}

QCoro::Task<SaveOutcome> DesktopMediaSaver::save(CacheFolder, WriteStep write, SavedAs, QString,
                                                 QString name) {
  const std::optional<QString> path = co_await chooser_(safeFileName(name));
  if (!path) co_return SaveOutcome::cancelled;
  co_await write(*path);
  // The file is saved already: a missing mark changes nothing about that.
  markDownloaded(*path, origin_ ? origin_() : QString());
  co_return SaveOutcome::file;
}

}  // namespace mirelvoss
