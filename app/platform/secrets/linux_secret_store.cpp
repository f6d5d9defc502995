/*
 * Puts the Linux store together from its parts. The folder is settled first, moving an older
 * sealed file if there is one, because the store is then bound to that folder for its whole life.
 * The cipher gets its vaults in order of preference, and FileSecretStore does the rest.
 */
#include "app/platform/secrets/linux_secret_store.h"

#include <exception>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include <QDir>
#include <QStandardPaths>

#include "app/core/log/log.h"
#include "app/platform/secrets/file_secret_store.h"
#include "app/platform/secrets/key_file_vault.h"
#include "app/platform/secrets/sealed_cipher.h"
#include "app/platform/secrets/secret_service_vault.h"
#include "base/async.h"
#include "base/durable_file.h"
#include "base/private_folder.h"

namespace mirelvoss {

namespace fs = std::filesystem;

namespace {

QString folderOf(QStandardPaths::StandardLocation location) {
  QString folder = QStandardPaths::writableLocation(location);
  // An empty path would make the file name relative to the working directory.
  if (folder.isEmpty()) throw SecretFileError("no folder for the secret store");
  return folder;
}

fs::path pathIn(const QString& folder, const QString& suffix = {}) {
  return fs::path(QDir(folder)
                      .filePath(QString::fromLatin1(FileSecretStore::kFileName) + suffix)
                      .toStdU16String());
}

// The folder that holds the sealed file for this run: dataFolder once it is there.
QString moveSealedFile(const QString& oldFolder, const QString& dataFolder) {
  const fs::path from = pathIn(oldFolder);
  const fs::path to = pathIn(dataFolder);
  std::error_code error;
  try {
    if (!fs::exists(to)) {
      // Neither folder has a file, so there is nothing to move; save() makes the folder when it
      // first writes.
      if (!fs::exists(from)) return dataFolder;
      makePrivateFolder(dataFolder);
      linkOrCopyFile(from, pathIn(dataFolder, QStringLiteral(".moving")), to);
      appLog(logarea::kSecrets, QStringLiteral("the secret store moved out of the cache folder"));
    }
    // Moved by this run or an earlier one; the old file would only be out of date.
    fs::remove(from);
    fs::remove(pathIn(oldFolder, QString::fromLatin1(FileSecretStore::kNewSuffix)));
  } catch (...) {
    appLog(logarea::kSecrets,
           QStringLiteral("the secret store could not move out of the cache folder (") +
               QString::fromStdString(errorTypeName(std::current_exception())) +
               QStringLiteral(")"));
  }
  // Decided by what is on disk and not by whether an error was caught: if the move worked and just
  // the removal of the old file failed, the answer is still dataFolder. The overload with an error
  // code keeps this last check from throwing.
  return fs::exists(to, error) ? dataFolder : oldFolder;
}

}  // namespace

std::shared_ptr<SecretStore> newLinuxSecretStore() {
  return newLinuxSecretStore(folderOf(QStandardPaths::AppLocalDataLocation),
                             folderOf(QStandardPaths::AppConfigLocation),
                             folderOf(QStandardPaths::CacheLocation));
}

std::shared_ptr<SecretStore> newLinuxSecretStore(QString dataFolder, QString configFolder,
                                                 QString oldFolder) {
  const QString folder = oldFolder.isEmpty() ? dataFolder : moveSealedFile(oldFolder, dataFolder);
  auto cipher = std::make_shared<SealedCipher>(std::vector<std::shared_ptr<KeyVault>>{
      std::make_shared<SecretServiceVault>(), std::make_shared<KeyFileVault>(configFolder)});
  // The cache callback returns the folder settled above, whichever it is. With support unset,
  // moveOldStore() returns at once.
  SecretFolders folders{.cache = [folder] { return folder; }, .support = {}};
  return FileSecretStore::create(std::move(folders), std::move(cipher));
}

}  // namespace mirelvoss
