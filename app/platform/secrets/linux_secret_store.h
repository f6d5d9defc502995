#pragma once
// The secret store of a Linux desktop: "secrets.dat" in the application cache folder, sealed
// under a per-user key that the desktop's Secret Service keeps when one answers, else the
// private file "secrets.key" in the application configuration folder. There is no earlier
// version to move from.

#include <memory>

#include <QString>

#include "app/platform/secrets/secret_store.h"

namespace mirelvoss {

// With the folders of the application (QStandardPaths), or the given ones.
std::shared_ptr<SecretStore> newLinuxSecretStore();
std::shared_ptr<SecretStore> newLinuxSecretStore(QString cacheFolder, QString configFolder);

}  // namespace mirelvoss
