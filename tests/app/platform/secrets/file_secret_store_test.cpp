/*
 * Exercises FileSecretStore against real files in a temporary folder, with a fake vault supplying
 * the key. Values pass from the store through SealedCipher to secrets.dat, and the tests look at
 * that file both sealed and opened to see what a call left behind. Building another store over the
 * same folders plays a restart, and replacing cipher_ as well makes that run ask the vault for its
 * key again. Operations are queued, so several tests start a few before awaiting any. Other cases
 * cover damaged files, a locked or lost key, and moving a store out of its old folder.
 */
#include "app/platform/secrets/file_secret_store.h"

#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "app/platform/secrets/sealed_cipher.h"
#include "app/platform/secrets/secret_device_key_store.h"
#include "tests/app/platform/secrets/vault_fakes.h"
#include "tests/support/async_wait.h"
#include "tests/support/log_capture.h"
#include "tests/support/qt_printers.h"

namespace mirelvoss {
namespace {

using test::await;

class FileSecretStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(root_.isValid());
    vault_ = std::make_shared<test::FakeVault>();
    // The vault is shared with the fixture, so a test can lock it or take its key away after the
    // cipher is built.
    cipher_ = std::make_shared<SealedCipher>(std::vector<std::shared_ptr<KeyVault>>{vault_});
  }

  QString cacheDir() const { return root_.filePath("cache"); }
  QString supportDir() const { return root_.filePath("roaming/Mirelvoss/app"); }
  QString storeFile() const { return cacheDir() + "/secrets.dat"; }
  QString oldFile() const { return supportDir() + "/old.dat"; }

  // A store object over the test's folders, as a new run of the application makes it.
  std::shared_ptr<FileSecretStore> open(bool withSupport = false) {
    SecretFolders folders;
    // The folders are given as functions that capture the fixture, so a store must not outlive the
    // test that opened it.
    folders.cache = [this] { return cacheDir(); };
    // Without a support folder the store has no old file to look for, so tests that do not concern
    // the move leave it out.
    if (withSupport) {
      folders.support = [this]() -> std::optional<QString> { return supportDir(); };
      folders.oldFileName = "old.dat";
    }
    return FileSecretStore::create(folders, cipher_);
  }

  // Seals text with the test's cipher and writes it as a store file.
  void plant(const QString& path, const QByteArray& plain) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    // Sealing uses whatever cipher_ is at this moment, so files have to be planted before a test
    // locks the vault.
    QByteArray sealed = await(cipher_->protect(plain));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(sealed);
  }

  // Opens the file with the current cipher_, bypassing the store, so it shows what was really
  // saved. A missing file gives an empty array.
  QByteArray contentOf(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return await(cipher_->unprotect(file.readAll()));
  }

  // The bytes as they lie on disk, still sealed; a missing file reads as empty.
  static QByteArray bytesOf(const QString& path) {
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
  }

  QTemporaryDir root_;
  std::shared_ptr<test::FakeVault> vault_;
  std::shared_ptr<SealedCipher> cipher_;
};

TEST_F(FileSecretStoreTest, KeepsValuesAcrossARestartSealedOnDisk) {
  auto store = open();
  EXPECT_EQ(await(store->read("pc_session")), std::nullopt);
  EXPECT_FALSE(QFile::exists(storeFile())) << "an empty store has no file";

  await(store->write("pc_session", "c00kie-value"));
  await(store->write("me", "{\"id\":\"u1\"}"));
  EXPECT_FALSE(bytesOf(storeFile()).contains("c00kie-value"));
  EXPECT_EQ(QFileInfo(storeFile()).permissions() & (QFile::ReadOther | QFile::ReadGroup), 0);

  // This store shares no values with the first one, so what it returns must have come from the
  // file.
  auto restarted = open();
  EXPECT_EQ(await(restarted->read("pc_session")), QString("c00kie-value"));
  EXPECT_EQ(await(restarted->read("me")), QString("{\"id\":\"u1\"}"));
  // Members keep the order in which they were written, pc_session before me, rather than being
  // sorted. The value of me is itself JSON but is stored as an escaped text.
  EXPECT_EQ(contentOf(storeFile()), R"({"pc_session":"c00kie-value","me":"{\"id\":\"u1\"}"})");
}

TEST_F(FileSecretStoreTest, WritingAnEqualValueLeavesTheFileAlone) {
  auto store = open();
  await(store->write("a", "1"));
  QByteArray before = bytesOf(storeFile());  // every save seals with a fresh nonce
  await(store->write("a", "1"));
  // Saving the same text again would still change the bytes, so equal bytes prove that no save
  // took place.
  EXPECT_EQ(bytesOf(storeFile()), before);
  await(store->write("a", "2"));
  EXPECT_NE(bytesOf(storeFile()), before);
}

TEST_F(FileSecretStoreTest, RemovingTheLastKeyRemovesTheFileAndAnyLeftOver) {
  auto store = open();
  await(store->write("a", "1"));
  await(store->write("b", "2"));
  QFile leftover(storeFile() + ".new");
  ASSERT_TRUE(leftover.open(QIODevice::WriteOnly));
  leftover.close();

  // Removing a key that is not there is no error. After a goes, b still keeps the file in place;
  // only the removal of b empties the store.
  await(store->remove("missing"));
  await(store->remove("a"));
  EXPECT_TRUE(QFile::exists(storeFile()));
  await(store->remove("b"));
  EXPECT_FALSE(QFile::exists(storeFile()));
  EXPECT_FALSE(QFile::exists(storeFile() + ".new"));
}

TEST_F(FileSecretStoreTest, AFileThatDoesNotOpenIsDeletedAndTheNextOperationStartsEmpty) {
  struct Case {
    const char* name;
    QByteArray plain;  // sealed with the right key
    QByteArray raw;    // or written as it is
  };
  // A case with plain text is sealed properly and fails on its content; one with raw bytes fails
  // on opening. With both empty, the loop seals a good file and damages it.
  const Case cases[] = {
      {"a JSON list", "[\"a\"]", {}},
      {"not JSON", "{\"a\":", {}},
      {"not UTF-8", "{\"a\":\"\xff\xfe\"}", {}},
      {"bytes that are not sealed", {}, "plain text"},
      {"sealed and then damaged", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.plain.isEmpty()) {
      plant(storeFile(), c.plain);
    } else if (!c.raw.isEmpty()) {
      QFile file(storeFile());
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
      file.write(c.raw);
    } else {
      plant(storeFile(), "{\"a\":\"1\"}");
      QByteArray bytes = bytesOf(storeFile());
      // Flips the lowest bit of the third byte from the end, for example 0x41 to 0x40. The length
      // and the key stay right, so only the damage can make opening fail.
      bytes[bytes.size() - 3] = static_cast<char>(bytes[bytes.size() - 3] ^ 0x01);
      // The file closes at the end of this block, which flushes the bytes before the store reads
      // them.
      QFile file(storeFile());
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
      file.write(bytes);
    }
    test::LogCapture log;
    auto store = open();
    // Queued at once: the failure of the first does not hold up the second.
    auto first = share(store->read("a"));
    auto second = share(store->read("a"));
    try {
      await(first);
      ADD_FAILURE() << "the first read should fail";
    } catch (const SecretStoreException& e) {
      EXPECT_EQ(e.op(), "read");
      EXPECT_EQ(e.toString(), "SecretStoreException(read)");
    }
    // The failed first read deleted the file, so the second finds an empty store instead of
    // failing the same way.
    EXPECT_EQ(await(second), std::nullopt);
    EXPECT_FALSE(QFile::exists(storeFile()));
    // Only the start of the line is matched, because the reason in the brackets depends on the
    // case.
    EXPECT_TRUE(log.mentions("mirelvoss secrets: the secret store could not be read ("));
  }
}

TEST_F(FileSecretStoreTest, MembersThatAreNotTextsAreDroppedByTheNextWrite) {
  plant(storeFile(), R"({"n":3,"a":"1","o":{"x":"y"},"b":"2"})");
  auto store = open();
  // A member of another type reads as absent rather than as an error, and does not spoil the texts
  // beside it.
  EXPECT_EQ(await(store->read("n")), std::nullopt);
  EXPECT_EQ(await(store->read("a")), QString("1"));
  await(store->write("c", "3"));
  EXPECT_EQ(contentOf(storeFile()), R"({"a":"1","b":"2","c":"3"})");
}

TEST_F(FileSecretStoreTest, OperationsRunInTheOrderTheyWereAsked) {
  auto store = open();
  // None of the five is awaited before the next is asked, so only the store's own queue can order
  // them. The first read must see 2, the second must come after the removal.
  auto w1 = share(store->write("a", "1"));
  auto w2 = share(store->write("a", "2"));
  auto r = share(store->read("a"));
  auto d = share(store->remove("a"));
  auto r2 = share(store->read("a"));
  EXPECT_EQ(await(r), QString("2"));
  EXPECT_EQ(await(r2), std::nullopt);
  // The last read has finished, so everything queued before it must have finished too, though
  // nobody awaited it.
  EXPECT_TRUE(w1.isFinished() && w2.isFinished() && d.isFinished());
}

TEST_F(FileSecretStoreTest, ALockedKeyKeepsTheFileAndALostKeyDoesNot) {
  auto store = open();
  await(store->write("pc_session", "abc"));

  // A new run: the keyring is locked.
  vault_->locked = true;
  // The earlier cipher already had the key, and locking the vault would not show through it. A new
  // one has to fetch.
  auto cipher = std::make_shared<SealedCipher>(std::vector<std::shared_ptr<KeyVault>>{vault_});
  cipher_ = cipher;
  auto locked = open();
  // Three operations fail below, yet the count may rise by one only.
  const int asked = vault_->fetches;
  EXPECT_THROW(await(locked->read("pc_session")), SecretKeyUnavailable);
  EXPECT_THROW(await(locked->write("other", "x")), SecretKeyUnavailable);
  EXPECT_THROW(await(locked->remove("pc_session")), SecretKeyUnavailable);
  EXPECT_TRUE(QFile::exists(storeFile()));
  EXPECT_EQ(vault_->fetches, asked + 1) << "the refusal holds: asked once";

  // Unlocked later in the same run, the person tries again.
  vault_->locked = false;
  // Unlocking the vault is not enough: the refusal is remembered until askAgain() clears it.
  EXPECT_THROW(await(locked->read("pc_session")), SecretKeyUnavailable);
  locked->askAgain();
  EXPECT_EQ(await(locked->read("pc_session")), QString("abc"));

  // A run whose vault answers without a key: the file can never open again.
  vault_->key.reset();
  cipher_ = std::make_shared<SealedCipher>(std::vector<std::shared_ptr<KeyVault>>{vault_});
  auto lost = open();
  // Here the vault does answer, but has no key, so waiting cannot help and the file is deleted. A
  // locked key above gives SecretKeyUnavailable and leaves the file.
  EXPECT_THROW(await(lost->read("pc_session")), SecretStoreException);
  EXPECT_FALSE(QFile::exists(storeFile()));
}

// Removing everything reads nothing, so a locked key does not stop it; an earlier version's
// file goes too, or the next start would move it back in.
TEST_F(FileSecretStoreTest, RemovingEverythingNeedsNoKey) {
  plant(storeFile(), R"({"pc_session":"abc"})");
  plant(storeFile() + ".new", R"({"pc_session":"abc"})");
  plant(oldFile(), R"({"pc_session":"old"})");
  vault_->locked = true;
  cipher_ = std::make_shared<SealedCipher>(std::vector<std::shared_ptr<KeyVault>>{vault_});
  auto store = open(true);
  // Removing one key has to open the file to keep the others, so it fails where removeAll() does
  // not.
  EXPECT_THROW(await(store->remove("pc_session")), SecretKeyUnavailable);
  await(store->removeAll());
  EXPECT_FALSE(QFile::exists(storeFile()));
  EXPECT_FALSE(QFile::exists(storeFile() + ".new"));
  EXPECT_FALSE(QFile::exists(oldFile()));

  vault_->locked = false;
  // With all three files gone, there is nothing to open or to move in, even though the vault would
  // now answer.
  EXPECT_EQ(await(open(true)->read("pc_session")), std::nullopt);
}

TEST_F(FileSecretStoreTest, AnOldStoreMovesOnceIntoTheCacheFolder) {
  plant(oldFile(), R"({"pc_session":"old"})");
  test::LogCapture log;
  auto store = open(true);
  EXPECT_EQ(await(store->read("pc_session")), QString("old"));
  EXPECT_TRUE(log.has("mirelvoss secrets: the secret store moved out of the roaming AppData"));
  EXPECT_FALSE(QFile::exists(oldFile()));
  EXPECT_FALSE(QDir(supportDir()).exists());
  EXPECT_FALSE(QDir(root_.filePath("roaming/Mirelvoss")).exists());
  EXPECT_TRUE(QDir(root_.filePath("roaming")).exists()) << "only the two levels go";
}

TEST_F(FileSecretStoreTest, AnOldStoreNeverOverwritesTheCurrentOne) {
  plant(storeFile(), R"({"pc_session":"new"})");
  plant(oldFile(), R"({"pc_session":"old","me":"x"})");
  auto store = open(true);
  EXPECT_EQ(await(store->read("pc_session")), QString("new"));
  // The two stores are not merged: me exists only in the old file and is dropped with it.
  EXPECT_EQ(await(store->read("me")), std::nullopt);
  EXPECT_FALSE(QFile::exists(oldFile()));
}

TEST_F(FileSecretStoreTest, AnEmptyOrUnreadableOldStoreIsDroppedWithoutAFile) {
  struct Case {
    QByteArray plain;
    const char* line;
  };
  // An empty object is a valid store, so it counts as moved though no new file is made. A list is
  // not a store, and is logged as unreadable.
  const Case cases[] = {
      {"{}", "mirelvoss secrets: the secret store moved out of the roaming AppData"},
      {"[]",
       "mirelvoss secrets: the roaming secret store could not be read (FormatError); "
       "dropped"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    plant(oldFile(), c.plain);
    test::LogCapture log;
    auto store = open(true);
    EXPECT_EQ(await(store->read("a")), std::nullopt);
    EXPECT_TRUE(log.has(c.line));
    EXPECT_FALSE(QFile::exists(storeFile()));
    EXPECT_FALSE(QFile::exists(oldFile()));
  }
}

TEST_F(FileSecretStoreTest, ACacheFolderThatCannotBeFoundFailsEveryOperation) {
  plant(oldFile(), R"({"a":"1"})");
  SecretFolders folders;
  // Creating the store succeeds; the exception reaches the caller of each operation. The write is
  // tried after the read to show that the failure is not reported just once.
  folders.cache = []() -> QString { throw SecretFileError("no cache folder"); };
  folders.support = [this]() -> std::optional<QString> { return supportDir(); };
  folders.oldFileName = "old.dat";
  auto store = FileSecretStore::create(folders, cipher_);
  EXPECT_THROW(await(store->read("a")), SecretFileError);
  EXPECT_THROW(await(store->write("a", "2")), SecretFileError);
}

TEST_F(FileSecretStoreTest, TheDeviceKeyIsHandedOnlyToAnAction) {
  auto store = open();
  SecretDeviceKeyStore keys(store);
  int runs = 0;
  // The coroutine reaches runs through the lambda object, so the lambda is kept in a variable that
  // outlives each await.
  auto action = [&runs](QString key) -> QCoro::Task<QString> {
    ++runs;
    co_return "used " + key;
  };
  EXPECT_FALSE(await(keys.held()));
  EXPECT_EQ(await(keys.withKey<QString>(action)), std::nullopt);

  // An empty key counts as no key: held() stays false and the action is not run.
  await(keys.keep(""));
  EXPECT_FALSE(await(keys.held()));
  EXPECT_EQ(await(keys.withKey<QString>(action)), std::nullopt);
  EXPECT_EQ(runs, 0);

  await(keys.keep("dk-1"));
  EXPECT_TRUE(await(keys.held()));
  EXPECT_EQ(await(keys.withKey<QString>(action)), QString("used dk-1"));
  EXPECT_EQ(await(store->read("native_device_key")), QString("dk-1"));

  await(keys.forget());
  EXPECT_FALSE(await(keys.held()));
  // The device key was the only entry, so forgetting it empties the store and its file goes as
  // well.
  EXPECT_FALSE(QFile::exists(storeFile()));
}

}  // namespace
}  // namespace mirelvoss
