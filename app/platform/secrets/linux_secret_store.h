#pragma once
// The secret store of a Linux desktop: "secrets.dat" in the application data folder (private,
// 0700), sealed under a per-user key that the desktop's Secret Service keeps when one
// answers, else the private file "secrets.key" in the application configuration folder.
//
// An earlier version kept the sealed file in the cache folder, which desktop cleaners empty:
// it moves once, as it is, when the store is made. Moving it needs no key, so a locked
// keyring at that start does not look like a signed-out user. When it cannot move, the store
// works on it where it is for this run.

#include <memory>

#include <QString>

#include "app/platform/secrets/secret_store.h"

namespace mirelvoss {

// With the folders of the application (QStandardPaths).
std::shared_ptr<SecretStore> newLinuxSecretStore();
// With the given folders; the file moves from oldFolder first when one is given.
std::shared_ptr<SecretStore> newLinuxSecretStore(QString dataFolder, QString configFolder,
                                                 QString oldFolder = {});

}  // namespace mirelvoss
