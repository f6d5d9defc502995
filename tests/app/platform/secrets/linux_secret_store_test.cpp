#include "app/platform/secrets/linux_secret_store.h"

#include <gtest/gtest.h>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "app/platform/secrets/key_file_vault.h"
#include "app/platform/secrets/sealed_cipher.h"
#include "app/platform/secrets/secret_service_vault.h"
#include "tests/app/platform/secrets/vault_fakes.h"
#include "tests/support/async_wait.h"
#include "tests/support/log_capture.h"
#include "tests/support/qt_printers.h"

namespace mirelvoss {
namespace {

using test::await;

// Every file under a folder, read whole.
QByteArray everythingUnder(const QString& folder) {
  QByteArray all;
  QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    QFile file(it.next());
    if (file.open(QIODevice::ReadOnly)) all += file.readAll();
  }
  return all;
}

TEST(LinuxSecretStore, WithoutASecretServiceTheKeyLivesInAPrivateFile) {
  // No session bus: the Secret Service cannot answer.
  qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
  QTemporaryDir root;
  QString cache = root.filePath("cache");
  QString config = root.filePath("config");
  test::LogCapture log;
  {
    auto store = newLinuxSecretStore(cache, config);
    await(store->write("pc_session", "s3cr3t-cookie"), 30000);
  }
  EXPECT_TRUE(log.has("mirelvoss secrets: the secret store key is kept in a private key file"));
  QFileInfo key(config + "/secrets.key");
  ASSERT_TRUE(key.exists());
  EXPECT_EQ(key.size(), SealedCipher::kKeySize);
  EXPECT_EQ(key.permissions() &
                ~(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser),
            0)
      << "mode 0600";
  EXPECT_FALSE(everythingUnder(cache).contains("s3cr3t-cookie"));

  auto restarted = newLinuxSecretStore(cache, config);
  EXPECT_EQ(await(restarted->read("pc_session"), 30000), QString("s3cr3t-cookie"));
}

TEST(SealedCipher, AFileOpensWithTheKeyOfTheVaultThatSealedIt) {
  auto service = std::make_shared<test::FakeVault>(1);
  auto file = std::make_shared<test::FakeVault>(2);
  service->answering = false;
  SealedCipher first({service, file});
  QByteArray sealed = await(first.protect("{\"a\":\"1\"}"));
  EXPECT_EQ(sealed.left(5), QByteArray("MVS1\x02", 5));
  ASSERT_TRUE(file->key.has_value());

  // A later run where the service answers: the old file still opens, new saves use it.
  service->answering = true;
  SealedCipher later({service, file});
  EXPECT_EQ(await(later.unprotect(sealed)), QByteArray("{\"a\":\"1\"}"));
  QByteArray resealed = await(later.protect("{}"));
  EXPECT_EQ(resealed[4], '\x01');
  EXPECT_NE(*service->key, *file->key);

  // And a run where the service is locked cannot open what it sealed, but does not say
  // the file is bad.
  service->locked = true;
  SealedCipher locked({service, file});
  EXPECT_THROW(await(locked.unprotect(resealed)), SecretKeyUnavailable);
  EXPECT_EQ(await(locked.unprotect(sealed)), QByteArray("{\"a\":\"1\"}"));
}

TEST(SealedCipher, NothingUsableToKeepAKeyInIsAnUnavailableKey) {
  auto service = std::make_shared<test::FakeVault>(1);
  service->answering = false;
  SealedCipher cipher({service});
  EXPECT_THROW(await(cipher.protect("{}")), SecretKeyUnavailable);
}

TEST(KeyFileVault, KeepsOneKeyThatALaterRunReads) {
  QTemporaryDir root;
  KeyFileVault vault(root.filePath("config"));
  EXPECT_EQ(await(vault.fetch()), std::nullopt);
  QByteArray key(SealedCipher::kKeySize, 'k');
  await(vault.keep(key));
  EXPECT_EQ(await(KeyFileVault(root.filePath("config")).fetch()), key);

  QFile damaged(vault.path());
  ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
  damaged.write("short");
  damaged.close();
  EXPECT_EQ(await(vault.fetch()), std::nullopt) << "a file that holds no key holds none";
}

TEST(SecretServiceVault, DoesNotAnswerWithoutASessionBus) {
  qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
  SecretServiceVault vault;
  EXPECT_FALSE(await(vault.answers(), 30000));
  EXPECT_THROW(await(vault.fetch(), 30000), SecretKeyUnavailable);
}

}  // namespace
}  // namespace mirelvoss
