/*
 * Checks SessionStore, which keeps a cookie, its expiry and a cached account under separate keys
 * of a secret store. Most tests use an in-memory one that lists its calls and can be made to fail
 * or to stall. The generation number marks which session is current: it moves on with a new cookie
 * or a clear, and saveMe() takes one so that an account of an earlier session is dropped. Where
 * calls overlap, hold(), share() and release() fix their order. The tests on disk create a new
 * store for each run over the same folder, so a run finds only what the one before left there.
 */
#include "app/core/session/store/session_store.h"

#include <gtest/gtest.h>
#include <QDirIterator>
#include <QTemporaryDir>

#include "app/platform/secrets/file_secret_store.h"
#include "app/platform/secrets/linux_secret_store.h"
#include "app/platform/secrets/sealed_cipher.h"
#include "base/manual_clock.h"
#include "tests/app/platform/secrets/vault_fakes.h"
#include "tests/support/async_wait.h"
#include "tests/support/log_capture.h"
#include "tests/support/memory_secret_store.h"
#include "tests/support/qt_printers.h"

namespace mirelvoss {
namespace {

using test::await;
using Strings = QStringList;

class SessionStoreTest : public ::testing::Test {
 protected:
  // Created on first use, so a test can fill or replace secrets_ beforehand. A test that replaces
  // secrets_ later has to reset store_ too, or it goes on using the old one.
  std::shared_ptr<SessionStore> store() {
    if (!store_) store_ = SessionStore::create(secrets_, clock_);
    return store_;
  }
  // Counts from the manual clock, so an expiry moves only when the test advances it.
  QDateTime in(std::int64_t ms) { return QDateTime::fromMSecsSinceEpoch(clock_.nowMs() + ms); }

  ManualClock clock_;
  std::shared_ptr<test::MemorySecretStore> secrets_ = std::make_shared<test::MemorySecretStore>();
  std::shared_ptr<SessionStore> store_;
};

TEST_F(SessionStoreTest, AStoreWithoutASessionIsReadOnce) {
  EXPECT_EQ(await(store()->cookie()), std::nullopt);
  EXPECT_EQ(await(store()->cookie()), std::nullopt);
  // The absence of a cookie is remembered like a value. The expiry is not even read when there is
  // no cookie.
  EXPECT_EQ(secrets_->calls, Strings{"read pc_session"});
  EXPECT_EQ(store()->storeGeneration(), 0);
}

TEST_F(SessionStoreTest, ACookieWithoutExpiryLastsAndOneAtItsExpiryIsGone) {
  secrets_->values = {{"pc_session", "abc"}};
  EXPECT_EQ(await(store()->cookie()), QString("abc"));
  // The first factor is 64-bit because the product, 315360000000 ms, does not fit in a 32-bit int.
  clock_.advance(std::int64_t{10} * 365 * 24 * 3600 * 1000);
  EXPECT_EQ(await(store()->cookie()), QString("abc"));

  await(store()->saveCookie("abc", in(1000)));
  // The expiry is 1000 ms ahead. At 999 the cookie is still given out, at exactly 1000 it is gone,
  // so the moment of expiry no longer belongs to the session.
  clock_.advance(999);
  EXPECT_EQ(await(store()->cookie()), QString("abc"));
  clock_.advance(1);
  test::LogCapture log;
  // Taken before the read, because cookie() itself notices the expiry, clears the store and moves
  // the generation by one.
  const auto before = store()->storeGeneration();
  EXPECT_EQ(await(store()->cookie()), std::nullopt);
  EXPECT_TRUE(log.has("mirelvoss session: the session cookie expired"));
  EXPECT_EQ(store()->storeGeneration(), before + 1);
  EXPECT_TRUE(secrets_->values.empty());
}

TEST_F(SessionStoreTest, AnUnreadableStoreOrExpirySignsOut) {
  struct Case {
    const char* name;
    std::map<QString, QString> values;
    bool readFails;
    const char* line;
  };
  const Case cases[] = {
      {"expiry not a number",
       {{"pc_session", "abc"}, {"pc_session_expires", "soon"}, {"me", "{}"}},
       false,
       "mirelvoss session: the secure store could not be read (FormatError); signed out"},
      {"read fails",
       {{"pc_session", "abc"}, {"me", "{}"}},
       true,
       "mirelvoss session: the secure store could not be read (SecretStoreException); signed out"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    secrets_ = std::make_shared<test::MemorySecretStore>();
    secrets_->values = c.values;
    bool failing = c.readFails;
    // Only reads fail, so the removals that follow can succeed and leave the store empty in both
    // cases.
    secrets_->fail = [&failing](const QString& op, const QString&) {
      return failing && op == "read";
    };
    // Without this, store() would hand back the store of the previous case, with its secrets and
    // its memory of being signed out.
    store_.reset();
    test::LogCapture log;
    EXPECT_EQ(await(store()->cookie()), std::nullopt);
    EXPECT_TRUE(log.has(c.line)) << log.lines().join("\n").toStdString();
    EXPECT_TRUE(secrets_->values.empty());
    // Only the tail is compared, since the reads before it differ between the cases. The cookie
    // goes first.
    EXPECT_EQ(secrets_->calls.mid(secrets_->calls.size() - 3),
              (Strings{"remove pc_session", "remove pc_session_expires", "remove me"}));
    failing = false;
    // The store now knows it is signed out and answers from memory, so a cookie that turns up
    // underneath does not revive the session.
    secrets_->values = {{"pc_session", "late"}};
    EXPECT_EQ(await(store()->cookie()), std::nullopt) << "a clear is not read again";
  }
}

TEST_F(SessionStoreTest, ALockedStoreKeepsTheSessionAndIsReadAgainLater) {
  secrets_->values = {{"pc_session", "abc"}, {"me", "{}"}};
  bool locked = true;
  secrets_->keyUnavailable = true;
  secrets_->fail = [&locked](const QString&, const QString&) { return locked; };
  test::LogCapture log;
  EXPECT_THROW(await(store()->cookie()), SecretKeyUnavailable);
  EXPECT_TRUE(log.mentions("the secure store is locked (SecretKeyUnavailable)"));
  // Saving fails as well, but under the exception type of the store itself. The generation stays
  // at 0, which shows that the session was not given up.
  EXPECT_THROW(await(store()->saveCookie("new", std::nullopt)), SessionStorageException);
  EXPECT_EQ(secrets_->values.size(), 2u) << "nothing deleted";
  EXPECT_EQ(store()->storeGeneration(), 0);

  locked = false;
  // A failed read is not remembered, so the next call reads again. It finds "abc" and not the
  // refused "new".
  EXPECT_EQ(await(store()->cookie()), QString("abc"));
}

// A cookie write that the locked keyring refuses puts the old cookie back, but not over a
// sign-out that came while the write was pending: that cookie would be sent again.
TEST_F(SessionStoreTest, ALockedWriteOvertakenByAClearLeavesTheSessionCleared) {
  secrets_->values = {{"pc_session", "abc"}};
  EXPECT_EQ(await(store()->cookie()), QString("abc"));
  secrets_->keyUnavailable = true;
  // Every operation is refused, removeAll included, so the secrets cannot be what ends the session
  // here; the nullopt below comes from what the store remembers.
  secrets_->fail = [](const QString&, const QString&) { return true; };
  secrets_->hold();
  // Both calls are started while the secrets are held, so the clear is already known when
  // release() lets the write fail.
  auto saving = share(store()->saveCookie("xyz", std::nullopt));
  auto clearing = share(store()->clear());
  secrets_->release();
  EXPECT_THROW(await(saving), SessionStorageException);
  await(clearing);
  EXPECT_EQ(await(store()->cookie()), std::nullopt);
  EXPECT_EQ(store()->storeGeneration(), 2);
}

// Signing out while the keyring is locked deletes the store whole (that needs no key), so the
// next start does not find the session again.
TEST_F(SessionStoreTest, ASignOutWhileLockedDeletesTheWholeStore) {
  secrets_->values = {{"pc_session", "abc"}, {"me", "{}"}};
  EXPECT_EQ(await(store()->cookie()), QString("abc"));
  secrets_->keyUnavailable = true;
  secrets_->fail = [](const QString& op, const QString&) { return op != "removeAll"; };
  test::LogCapture log;
  // The cookie was loaded before the lock, so it can be handed back although the secrets can no
  // longer be read.
  EXPECT_EQ(await(store()->clearAndTake()), QString("abc"));
  EXPECT_TRUE(secrets_->values.empty());
  // The first two calls were the reads of the load. A missing key ends the removals after the
  // first attempt, since the others would need it too, and removeAll follows at once.
  EXPECT_EQ(secrets_->calls.mid(2), (Strings{"remove pc_session", "removeAll"}));
  EXPECT_TRUE(
      log.has("mirelvoss session: the secure store could not be cleared (SecretKeyUnavailable)"));

  // A store that cannot take the cookie out for another reason (a full disk) goes too.
  secrets_ = std::make_shared<test::MemorySecretStore>();
  secrets_->values = {{"pc_session", "abc"}, {"other", "x"}};
  // Every single removal fails here, and removeAll is still allowed. It takes "other" along, a key
  // that is not part of the session.
  secrets_->fail = [](const QString& op, const QString&) { return op == "remove"; };
  store_.reset();
  await(store()->clear());
  EXPECT_TRUE(secrets_->values.empty());
  EXPECT_TRUE(secrets_->calls.contains("removeAll"));

  // With the cookie gone, a key that stays is only logged, and the other keys are kept.
  secrets_ = std::make_shared<test::MemorySecretStore>();
  secrets_->values = {{"pc_session", "abc"}, {"me", "{}"}, {"other", "x"}};
  secrets_->fail = [](const QString& op, const QString& key) {
    return op == "remove" && key == "me";
  };
  store_.reset();
  await(store()->clear());
  // An account without a cookie is no session, so it does not justify deleting keys that belong to
  // others.
  EXPECT_EQ(secrets_->values, (std::map<QString, QString>{{"me", "{}"}, {"other", "x"}}));
  EXPECT_FALSE(secrets_->calls.contains("removeAll"));
}

TEST_F(SessionStoreTest, SavingTheSameCookieKeepsTheSessionAndANewOneStartsAnother) {
  secrets_->values = {{"pc_session", "abc"}, {"pc_session_expires", "1"}, {"me", "{}"}};
  // The stored expiry is 1 ms after the epoch. At time 0 it is still ahead; on a later clock the
  // load would clear the session before the save is tested.
  clock_ = ManualClock(0);
  await(store()->saveCookie("abc", std::nullopt));
  EXPECT_EQ(store()->storeGeneration(), 0);
  // The cookie is the same, so the account stays, but the old expiry goes, because the save named
  // none.
  EXPECT_EQ(secrets_->values, (std::map<QString, QString>{{"pc_session", "abc"}, {"me", "{}"}}));

  secrets_->calls.clear();
  await(store()->saveCookie("xyz", QDateTime::fromMSecsSinceEpoch(86400000, Qt::UTC)));
  EXPECT_EQ(store()->storeGeneration(), 1);
  // The old account is removed before the new cookie is written, so the two are never stored
  // together, even if the save stops halfway.
  EXPECT_EQ(secrets_->calls,
            (Strings{"remove me", "write pc_session", "write pc_session_expires"}));
  // The expiry is kept as decimal milliseconds since the epoch: one day is 86400000.
  EXPECT_EQ(secrets_->values, (std::map<QString, QString>{{"pc_session", "xyz"},
                                                          {"pc_session_expires", "86400000"}}));
}

TEST_F(SessionStoreTest, ACookieThatCannotBeWrittenSignsOut) {
  secrets_->values = {{"pc_session", "abc"}};
  await(store()->cookie());
  // Only the write of the cookie fails; removals work, so the store can clean up after it.
  secrets_->fail = [](const QString& op, const QString& key) {
    return op == "write" && key == "pc_session";
  };
  test::LogCapture log;
  EXPECT_THROW(await(store()->saveCookie("xyz", std::nullopt)), SessionStorageException);
  EXPECT_TRUE(
      log.has("mirelvoss session: the session cookie could not be stored (SecretStoreException); "
              "signed out"));
  // Neither the new cookie nor the old one is left. A locked keyring is treated differently: there
  // the session is kept.
  EXPECT_EQ(await(store()->cookie()), std::nullopt);
  EXPECT_EQ(store()->storeGeneration(), 2);
}

TEST_F(SessionStoreTest, ALoadOvertakenByAClearIsDropped) {
  secrets_->values = {{"pc_session", "abc"}};
  secrets_->hold();
  // The read is stopped before it has its value. When it goes on it finds "abc", but the clear
  // came in between, so the caller gets nothing instead of a cookie that was signed out.
  auto reading = share(store()->cookie());
  auto clearing = share(store()->clear());
  secrets_->release();
  EXPECT_EQ(await(reading), std::nullopt);
  await(clearing);
}

TEST_F(SessionStoreTest, TheAccountIsCachedOnlyForTheSessionItBelongsTo) {
  secrets_->values = {{"pc_session", "abc"}};
  const auto g = store()->storeGeneration();
  await(store()->saveMe("{\"id\":\"1\"}", g));
  EXPECT_EQ(await(store()->me()), QString("{\"id\":\"1\"}"));

  await(store()->clear());
  // The clear has moved the generation past g, so this save is dropped without an exception.
  await(store()->saveMe("{\"id\":\"2\"}", g));
  EXPECT_EQ(await(store()->me()), std::nullopt);

  // A clear while the write is under way takes the account away again.
  const auto g2 = store()->storeGeneration();
  // Here g2 is still current when the save begins, so a check at the start alone would let the
  // account through.
  secrets_->hold();
  auto saving = share(store()->saveMe("{\"id\":\"3\"}", g2));
  auto clearing = share(store()->clear());
  secrets_->release();
  await(saving);
  await(clearing);
  EXPECT_EQ(await(store()->me()), std::nullopt);
}

TEST_F(SessionStoreTest, ClearAndTakeHandsBackTheCookieItCleared) {
  secrets_->values = {{"pc_session", "abc"}, {"me", "{}"}};
  // Nothing has read the cookie yet, so it has to be loaded before it is cleared, or there would
  // be nothing to hand back.
  EXPECT_EQ(await(store()->clearAndTake()), QString("abc"));
  // Two steps from 0, so callers must compare generations for equality and not count sessions by
  // them.
  EXPECT_EQ(store()->storeGeneration(), 2);
  EXPECT_TRUE(secrets_->values.empty());
  EXPECT_EQ(await(store()->cookie()), std::nullopt);
}

TEST_F(SessionStoreTest, ACookieThatCannotBeDeletedTakesTheWholeStoreWithIt) {
  secrets_->values = {{"pc_session", "abc"}, {"pc_session_expires", "9"}, {"me", "{}"}};
  secrets_->fail = [](const QString& op, const QString& key) {
    return op == "remove" && key == "pc_session";
  };
  test::LogCapture log;
  await(store()->clear());
  EXPECT_TRUE(
      log.has("mirelvoss session: the secure store could not be cleared (SecretStoreException)"));
  // After an ordinary failure the other two keys are still tried, unlike with a missing key, and
  // then the whole store goes because the cookie is still in it.
  EXPECT_EQ(secrets_->calls,
            (Strings{"remove pc_session", "remove pc_session_expires", "remove me", "removeAll"}));
  EXPECT_TRUE(secrets_->values.empty());
}

TEST(SessionStoreOnDisk, TheSessionSurvivesARestartAndIsNeverOnDiskInClear) {
  // This address leads nowhere, so no keyring on the session bus of the machine running the test
  // can be reached. It has to be set before the store is created.
  qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
  QTemporaryDir root;
  const QString cache = root.filePath("cache");
  {
    auto store = SessionStore::create(newLinuxSecretStore(cache, root.filePath("config")));
    await(store->saveCookie("pc-cookie-value-123", std::nullopt), 30000);
    // The generation is asked for after the cookie is saved, because the save moved it; an earlier
    // number would drop the account.
    await(store->saveMe("{\"id\":\"u1\"}", store->storeGeneration()), 30000);
  }
  auto store = SessionStore::create(newLinuxSecretStore(cache, root.filePath("config")));
  EXPECT_EQ(await(store->cookie(), 30000), QString("pc-cookie-value-123"));
  EXPECT_EQ(await(store->me(), 30000), QString("{\"id\":\"u1\"}"));

  // Hidden files are searched too, so a file whose name starts with a dot cannot escape the check.
  QDirIterator it(cache, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  int files = 0;
  while (it.hasNext()) {
    QFile file(it.next());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_FALSE(file.readAll().contains("pc-cookie-value-123")) << file.fileName().toStdString();
    ++files;
  }
  // Shows that the loop did look at something, and that no second file was left beside the store.
  EXPECT_EQ(files, 1);
}

// The same over a sealed file, in a run that starts with the keyring locked and signs out.
TEST(SessionStoreOnDisk, ASignOutWhileTheKeyringIsLockedIsNotUndoneByARestart) {
  QTemporaryDir root;
  auto vault = std::make_shared<test::FakeVault>();
  // A new run: a cipher that has not had the key yet.
  auto run = [&] {
    // The vault outlives the runs and the cipher does not, so each run has to ask the vault for
    // the key again, as after a restart.
    auto cipher = std::make_shared<SealedCipher>(std::vector<std::shared_ptr<KeyVault>>{vault});
    SecretFolders folders;
    folders.cache = [path = root.path()] { return path; };
    return SessionStore::create(FileSecretStore::create(folders, cipher));
  };
  await(run()->saveCookie("pc-cookie", std::nullopt));
  ASSERT_TRUE(QFile::exists(root.filePath("secrets.dat")));

  vault->locked = true;
  auto locked = run();
  EXPECT_THROW(await(locked->cookie()), SecretKeyUnavailable);
  // This run never got to read the cookie. The sign-out still works, because deleting the file
  // needs no key.
  await(locked->clearAndTake());
  EXPECT_FALSE(QFile::exists(root.filePath("secrets.dat")));

  // Unlocked again, so the empty answer means that the session is gone and not that it cannot be
  // read.
  vault->locked = false;
  EXPECT_EQ(await(run()->cookie()), std::nullopt);
}

// A sign-out on a full disk: the store's file cannot be rewritten without the cookie.
TEST(SessionStoreOnDisk, ASignOutOnAFullDiskIsNotUndoneByARestart) {
  QTemporaryDir root;
  auto vault = std::make_shared<test::FakeVault>();
  auto run = [&] {
    auto cipher = std::make_shared<SealedCipher>(std::vector<std::shared_ptr<KeyVault>>{vault});
    SecretFolders folders;
    folders.cache = [path = root.path()] { return path; };
    return SessionStore::create(FileSecretStore::create(folders, cipher));
  };
  {
    auto signingIn = run();
    // Both entries are written before the link is put in place, since these writes go through the
    // same temporary name.
    await(signingIn->saveCookie("pc-cookie", std::nullopt));
    await(signingIn->saveMe("{\"id\":\"u1\"}", signingIn->storeGeneration()));
  }
  ASSERT_TRUE(QFile::exists(root.filePath("secrets.dat")));

  // Every rewrite goes through "secrets.dat.new"; here it lands on a device that is full.
  ASSERT_TRUE(QFile::link("/dev/full", root.filePath("secrets.dat.new")));
  auto signingOut = run();
  // Reading needs no rewrite, so the full disk does not disturb it, and the run knows the session
  // it is about to end.
  EXPECT_EQ(await(signingOut->cookie()), QString("pc-cookie"));
  // Taking out the cookie alone would mean writing the file anew, which fails on /dev/full. The
  // clear then falls back to deleting the whole file, the account included.
  await(signingOut->clear());
  EXPECT_FALSE(QFile::exists(root.filePath("secrets.dat")));

  // A new run over the same folder, with nothing remembered, finds no session.
  EXPECT_EQ(await(run()->cookie()), std::nullopt);
}

}  // namespace
}  // namespace mirelvoss
