/*
 * Replaces a file through a temporary one beside it, where each step runs only if the one before
 * it worked.
 */
#include "app/platform/secrets/private_file.h"

#include <filesystem>
#include <system_error>

#include <QFile>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace mirelvoss {

bool replacePrivateFile(const QString& path, const QByteArray& bytes) {
  const QString temp = path + QStringLiteral(".new");
  QFile file(temp);
  bool ok = file.open(QIODevice::WriteOnly | QIODevice::Truncate,
                      QFileDevice::ReadOwner | QFileDevice::WriteOwner) &&
            file.write(bytes) == bytes.size() && file.flush();
#ifdef Q_OS_UNIX
  // flush() hands Qt's buffer to the system and fsync() sends it to the disk; both must precede
  // the rename, or a crash could leave the final name on missing bytes.
  ok = ok && ::fsync(file.handle()) == 0;
#endif
  file.close();
  if (ok) {
    std::error_code error;
    // QFile::rename() refuses an existing target, while this one replaces it.
    std::filesystem::rename(QFile::encodeName(temp).toStdString(),
                            QFile::encodeName(path).toStdString(), error);
    ok = !error;
  }
  if (!ok) QFile::remove(temp);
  return ok;
}

}  // namespace mirelvoss
