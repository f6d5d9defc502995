#include "app/platform/secrets/linux_secret_store.h"

#include <gtest/gtest.h>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "app/platform/secrets/key_file_vault.h"
#include "app/platform/secrets/sealed_cipher.h"
#include "app/platform/secrets/secret_service_vault.h"
#include "tests/app/platform/secrets/vault_fakes.h"
#include "tests/support/async_wait.h"
#include "tests/support/log_capture.h"
#include "tests/support/qt_printers.h"
#include "tests/support/scoped_env.h"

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

QByteArray bytesOf(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(none)");
}

// The cache folder is emptied by desktop cleaners, which signed the user out: the sealed
// file lives in the data folder, this user's alone.
TEST(LinuxSecretStore, TheSealedFileLivesInThePrivateDataFolder) {
  qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
  QTemporaryDir home;
  test::ScopedEnv data("XDG_DATA_HOME", home.filePath("data"));
  test::ScopedEnv cache("XDG_CACHE_HOME", home.filePath("cache"));
  test::ScopedEnv config("XDG_CONFIG_HOME", home.filePath("config"));
  await(newLinuxSecretStore()->write("pc_session", "s3cr3t-cookie"), 30000);

  const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
  ASSERT_TRUE(folder.startsWith(home.filePath("data")));
  EXPECT_TRUE(QFile::exists(folder + "/secrets.dat"));
  EXPECT_EQ(QFile::permissions(folder) & (QFile::ReadOther | QFile::ExeOther | QFile::ReadGroup),
            QFile::Permissions());
  EXPECT_FALSE(QDir(home.filePath("cache")).exists());
}

// An earlier version kept it in the cache folder. It moves as it is, before any operation and
// so without its key: a keyring locked at that start loses nothing.
TEST(LinuxSecretStore, TheSealedFileMovesOutOfTheCacheFolderOnceAndWithoutItsKey) {
  qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
  QTemporaryDir root;
  const QString cache = root.filePath("cache");
  const QString data = root.filePath("data");
  const QString config = root.filePath("config");
  await(newLinuxSecretStore(cache, config)->write("pc_session", "s3cr3t-cookie"), 30000);
  const QByteArray sealed = bytesOf(cache + "/secrets.dat");

  test::LogCapture log;
  auto store = newLinuxSecretStore(data, config, cache);
  EXPECT_EQ(bytesOf(data + "/secrets.dat"), sealed);
  EXPECT_FALSE(QFile::exists(cache + "/secrets.dat"));
  EXPECT_TRUE(log.has("mirelvoss secrets: the secret store moved out of the cache folder"));
  EXPECT_EQ(await(store->read("pc_session"), 30000), QString("s3cr3t-cookie"));

  // Later starts keep the moved file; an old one that turns up again is out of date.
  QFile stale(cache + "/secrets.dat");
  ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
  stale.write("stale");
  stale.close();
  auto later = newLinuxSecretStore(data, config, cache);
  EXPECT_FALSE(QFile::exists(cache + "/secrets.dat"));
  EXPECT_EQ(await(later->read("pc_session"), 30000), QString("s3cr3t-cookie"));
}

TEST(LinuxSecretStore, AFileThatCannotMoveIsUsedWhereItIs) {
  qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
  QTemporaryDir root;
  const QString cache = root.filePath("cache");
  const QString config = root.filePath("config");
  await(newLinuxSecretStore(cache, config)->write("pc_session", "s3cr3t-cookie"), 30000);
  QFile blocker(root.filePath("data"));  // a file where the data folder would be
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();

  test::LogCapture log;
  auto store = newLinuxSecretStore(root.filePath("data"), config, cache);
  EXPECT_TRUE(log.mentions("the secret store could not move out of the cache folder"));
  EXPECT_EQ(await(store->read("pc_session"), 30000), QString("s3cr3t-cookie"));
  EXPECT_TRUE(QFile::exists(cache + "/secrets.dat"));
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

// The keyring takes a while to answer the first look-up (it asks the person): two saves at
// once must still seal under one key, or what the first sealed can never be opened again.
TEST(SealedCipher, TwoFirstSavesAtOnceShareOneKey) {
  auto service = std::make_shared<test::FakeVault>(1);
  Completer<> answered;
  service->gate = answered.future();
  SealedCipher cipher({service});
  SharedFuture<QByteArray> first = share(cipher.protect("{\"a\":\"1\"}"));
  SharedFuture<QByteArray> second = share(cipher.protect("{\"b\":\"2\"}"));
  test::flushEvents();
  answered.complete();
  const QByteArray a = await(first);
  const QByteArray b = await(second);
  EXPECT_EQ(service->keeps, 1);
  EXPECT_EQ(service->fetches, 1);

  service->gate = {};
  SealedCipher later({service});
  EXPECT_EQ(await(later.unprotect(a)), QByteArray("{\"a\":\"1\"}"));
  EXPECT_EQ(await(later.unprotect(b)), QByteArray("{\"b\":\"2\"}"));
}

// A keyring that cannot keep a new key (its prompt dismissed, locked, gone): the next vault
// keeps it for the rest of the run, which the log says once.
TEST(SealedCipher, AVaultThatCannotKeepTheKeyIsPassedOverForTheRun) {
  auto service = std::make_shared<test::FakeVault>(1);
  auto file = std::make_shared<test::FakeVault>(2);
  service->locked = true;
  test::LogCapture log;
  SealedCipher cipher({service, file});
  const QByteArray a = await(cipher.protect("{\"a\":\"1\"}"));
  const QByteArray b = await(cipher.protect("{\"b\":\"2\"}"));
  EXPECT_EQ(a[4], '\x02');
  EXPECT_EQ(b[4], '\x02');
  EXPECT_EQ(service->fetches, 1) << "not asked again in this run";
  EXPECT_EQ(log.lines().filter("could not be had from").size(), 1)
      << log.lines().join('\n').toStdString();
  EXPECT_TRUE(
      log.has("mirelvoss secrets: the secret store key could not be had from a fake vault; "
              "it is kept in a fake vault for this run"));
  service->locked = false;
  SealedCipher later({service, file});
  EXPECT_EQ(await(later.unprotect(a)), QByteArray("{\"a\":\"1\"}"));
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
