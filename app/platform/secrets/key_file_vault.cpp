#include "app/platform/secrets/key_file_vault.h"

#include <filesystem>
#include <system_error>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

#include "app/core/log/log.h"
#include "app/platform/secrets/sealed_cipher.h"
#include "app/platform/secrets/secret_store.h"

namespace mirelvoss {

namespace {

constexpr char kArea[] = "secrets";

[[noreturn]] void unavailable(const QString& why) {
  appLog(kArea, why);
  throw SecretKeyUnavailable(QStringLiteral("key"));
}

}  // namespace

QString KeyFileVault::path() const {
  return QDir(folder_).filePath(QString::fromLatin1(kFileName));
}

QCoro::Task<std::optional<QByteArray>> KeyFileVault::fetch() {
  QFile file(path());
  if (!file.exists()) co_return std::nullopt;
  if (!file.open(QIODevice::ReadOnly))
    unavailable(QStringLiteral("the key file could not be read"));
  QByteArray key = file.read(SealedCipher::kKeySize + 1);
  if (file.error() != QFileDevice::NoError) {
    unavailable(QStringLiteral("the key file could not be read"));
  }
  if (key.size() != SealedCipher::kKeySize) {
    appLog(kArea, QStringLiteral("the key file does not hold a key"));
    co_return std::nullopt;
  }
  co_return key;
}

QCoro::Task<void> KeyFileVault::keep(QByteArray key) {
  QString target = path();
  QString temp = target + QStringLiteral(".new");
  if (!QDir().mkpath(folder_))
    unavailable(QStringLiteral("the key file's folder could not be made"));
  QFile file(temp);
  bool ok = file.open(QIODevice::WriteOnly | QIODevice::Truncate,
                      QFileDevice::ReadOwner | QFileDevice::WriteOwner) &&
            file.write(key) == key.size() && file.flush();
#ifdef Q_OS_UNIX
  ok = ok && ::fsync(file.handle()) == 0;
#endif
  file.close();
  std::error_code error;
  if (ok) {
    std::filesystem::rename(QFile::encodeName(temp).toStdString(),
                            QFile::encodeName(target).toStdString(), error);
  }
  if (!ok || error) {
    QFile::remove(temp);
    unavailable(QStringLiteral("the key file could not be written"));
  }
  co_return;
}

}  // namespace mirelvoss
