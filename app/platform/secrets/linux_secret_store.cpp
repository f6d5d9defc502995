#include "app/platform/secrets/linux_secret_store.h"

#include <stdexcept>

#include <QStandardPaths>

#include "app/platform/secrets/file_secret_store.h"
#include "app/platform/secrets/key_file_vault.h"
#include "app/platform/secrets/sealed_cipher.h"
#include "app/platform/secrets/secret_service_vault.h"

namespace mirelvoss {

namespace {

QString folderOf(QStandardPaths::StandardLocation location) {
  QString folder = QStandardPaths::writableLocation(location);
  if (folder.isEmpty()) throw SecretFileError("no folder for the secret store");
  return folder;
}

}  // namespace

std::shared_ptr<SecretStore> newLinuxSecretStore() {
  return newLinuxSecretStore(folderOf(QStandardPaths::CacheLocation),
                             folderOf(QStandardPaths::AppConfigLocation));
}

std::shared_ptr<SecretStore> newLinuxSecretStore(QString cacheFolder, QString configFolder) {
  auto cipher = std::make_shared<SealedCipher>(std::vector<std::shared_ptr<KeyVault>>{
      std::make_shared<SecretServiceVault>(), std::make_shared<KeyFileVault>(configFolder)});
  SecretFolders folders{.cache = [cacheFolder] { return cacheFolder; }, .support = {}};
  return FileSecretStore::create(std::move(folders), std::move(cipher));
}

}  // namespace mirelvoss
