/*
 * Keeps the key as the bare bytes of one file. Disk errors are logged and become
 * SecretKeyUnavailable, while a missing file or one of the wrong size counts as holding no key.
 */
#include "app/platform/secrets/key_file_vault.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "app/core/log/log.h"
#include "app/platform/secrets/private_file.h"
#include "app/platform/secrets/sealed_cipher.h"
#include "app/platform/secrets/secret_store.h"

namespace mirelvoss {

namespace {

[[noreturn]] void unavailable(const QString& why) {
  appLog(logarea::kSecrets, why);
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
  // Asks for 33 bytes where a key has 32, so that a longer file shows up as the wrong size and is
  // not silently cut to a key.
  QByteArray key = file.read(SealedCipher::kKeySize + 1);
  if (file.error() != QFileDevice::NoError) {
    unavailable(QStringLiteral("the key file could not be read"));
  }
  if (key.size() != SealedCipher::kKeySize) {
    appLog(logarea::kSecrets, QStringLiteral("the key file does not hold a key"));
    co_return std::nullopt;
  }
  co_return key;
}

QCoro::Task<void> KeyFileVault::keep(QByteArray key) {
  // mkpath() also succeeds when the folder is already there.
  if (!QDir().mkpath(folder_) || !replacePrivateFile(path(), key)) {
    unavailable(QStringLiteral("the key file could not be written"));
  }
  co_return;
}

}  // namespace mirelvoss
