// The secret store with GNOME Keyring's daemon as the desktop's Secret Service, its prompts
// answered or dismissed as a person would, whenever they come.
#include <gtest/gtest.h>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "app/platform/secrets/key_file_vault.h"
#include "app/platform/secrets/linux_secret_store.h"
#include "app/platform/secrets/sealed_cipher.h"
#include "app/platform/secrets/secret_service_vault.h"
#include "tests/support/async_wait.h"
#include "tests/support/keyring/keyring_daemon.h"
#include "tests/support/log_capture.h"
#include "tests/support/qt_printers.h"

namespace mirelvoss {
namespace {

using test::await;

constexpr int kWaitMs = 30'000;
const QByteArray kLogin = "login-password";

class Keyring : public ::testing::Test {
 protected:
  // One run's store over the test's folders.
  std::shared_ptr<SecretStore> store() { return newLinuxSecretStore(data(), config()); }
  // One run's protection step, as the store makes it.
  std::unique_ptr<SealedCipher> cipher() {
    return std::make_unique<SealedCipher>(std::vector<std::shared_ptr<KeyVault>>{
        std::make_shared<SecretServiceVault>(), std::make_shared<KeyFileVault>(config())});
  }
  QString data() const { return root_.filePath("data"); }
  QString config() const { return root_.filePath("config"); }
  bool keyFile() const { return QFile::exists(config() + "/secrets.key"); }
  bool sealedFile() const { return QFile::exists(data() + "/secrets.dat"); }
  QByteArray sealedBytes() const {
    QFile file(data() + "/secrets.dat");
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }

  // What a run stored with the keyring unlocked: the session, the device key, a setting.
  std::vector<std::pair<QString, QString>> stored_ = {{"pc_session", "cookie"},
                                                      {"native_device_key", "device-key"},
                                                      {"windows.start_with_windows", "off"}};

  // A desktop login that does not unlock the keyring: what a run stored while it was unlocked,
  // then the daemon started again, its keyring loaded locked from disk.
  void lockedSinceTheDaemonStarted() {
    ASSERT_TRUE(keyring_.start(kLogin));
    auto first = store();
    for (const auto& [key, value] : stored_) await(first->write(key, value), kWaitMs);
    keyring_.kill();
    ASSERT_TRUE(keyring_.start());
    sealed_ = sealedBytes();
    ASSERT_FALSE(sealed_.isEmpty());
  }
  // A later start whose login unlocks the keyring finds all that was stored, under the same key.
  void restartUnlocked() {
    keyring_.kill();
    ASSERT_TRUE(keyring_.start(kLogin));
    auto later = store();
    for (const auto& [key, value] : stored_) {
      EXPECT_EQ(await(later->read(key), kWaitMs), value) << key.toStdString();
    }
    EXPECT_FALSE(keyFile());
  }

  // Two saves at once, then a later run opens both: they were sealed under one key.
  // answer: what the person does with the prompt that comes meanwhile, if one comes.
  void twoSealsAtOnce(const std::function<void()>& answer, char vault) {
    auto first = cipher();
    SharedFuture<QByteArray> a = share(first->protect("{\"a\":\"1\"}"));
    SharedFuture<QByteArray> b = share(first->protect("{\"b\":\"2\"}"));
    if (answer) answer();
    const QByteArray sealedA = await(a, kWaitMs);
    const QByteArray sealedB = await(b, kWaitMs);
    EXPECT_EQ(sealedA[4], vault);
    EXPECT_EQ(sealedB[4], vault);
    auto later = cipher();
    EXPECT_EQ(await(later->unprotect(sealedA), kWaitMs), QByteArray("{\"a\":\"1\"}"));
    EXPECT_EQ(await(later->unprotect(sealedB), kWaitMs), QByteArray("{\"b\":\"2\"}"));
  }

  QTemporaryDir root_;
  test::KeyringDaemon keyring_;
  QByteArray sealed_;  // the sealed file as the locked start found it
};

TEST_F(Keyring, NoKeyringYetThePersonMakesOne) {
  ASSERT_TRUE(keyring_.start());
  twoSealsAtOnce([&] { ASSERT_TRUE(keyring_.choosePassword("new-password")); }, '\x01');
  EXPECT_EQ(keyring_.prompts(), 1);
  EXPECT_FALSE(keyFile());

  await(store()->write("pc_session", "cookie"), kWaitMs);
  EXPECT_EQ(await(store()->read("pc_session"), kWaitMs), QString("cookie")) << "a restart";
  EXPECT_EQ(keyring_.prompts(), 1) << "asked once";
}

TEST_F(Keyring, NoKeyringYetThePersonDismissesThePrompt) {
  ASSERT_TRUE(keyring_.start());
  test::LogCapture log;
  twoSealsAtOnce([&] { ASSERT_TRUE(keyring_.dismiss()); }, '\x02');
  EXPECT_TRUE(keyFile());
  EXPECT_EQ(log.lines().filter("it is kept in a private key file for this run").size(), 1)
      << log.lines().join('\n').toStdString();

  // The store works as without a keyring, and a restart reads it without asking.
  auto first = store();
  SharedFuture<> written = share(first->write("pc_session", "cookie"));
  ASSERT_TRUE(keyring_.dismiss());
  await(written, kWaitMs);
  const int asked = keyring_.prompts();
  EXPECT_EQ(await(store()->read("pc_session"), kWaitMs), QString("cookie"));
  EXPECT_EQ(keyring_.prompts(), asked);
}

TEST_F(Keyring, AnUnlockedKeyringAsksNothing) {
  ASSERT_TRUE(keyring_.start(kLogin));
  twoSealsAtOnce({}, '\x01');
  await(store()->write("pc_session", "cookie"), kWaitMs);
  EXPECT_EQ(await(store()->read("pc_session"), kWaitMs), QString("cookie"));
  EXPECT_EQ(keyring_.prompts(), 0);
  EXPECT_FALSE(keyFile());
}

TEST_F(Keyring, ALockedKeyringIsUnlockedWhenThePersonAnswers) {
  ASSERT_TRUE(keyring_.start(kLogin));
  await(store()->write("pc_session", "cookie"), kWaitMs);
  ASSERT_TRUE(keyring_.lock());

  auto restarted = store();
  SharedFuture<std::optional<QString>> read = share(restarted->read("pc_session"));
  ASSERT_TRUE(keyring_.unlock(QString::fromUtf8(kLogin)));
  EXPECT_EQ(await(read, kWaitMs), QString("cookie"));

  ASSERT_TRUE(keyring_.lock());
  twoSealsAtOnce([&] { ASSERT_TRUE(keyring_.unlock(QString::fromUtf8(kLogin))); }, '\x01');
  EXPECT_EQ(keyring_.prompts(), 2);
}

// Asked again once the prompter has quit (as it does when idle): the new prompter's window may
// carry the id the last one's had, and it is a new prompt all the same.
TEST_F(Keyring, ALockedKeyringAsksAgainAfterThePrompterQuit) {
  ASSERT_TRUE(keyring_.start(kLogin));
  await(store()->write("pc_session", "cookie"), kWaitMs);
  for (int time = 1; time <= 2; ++time) {
    ASSERT_TRUE(keyring_.lock());
    SharedFuture<std::optional<QString>> read = share(store()->read("pc_session"));
    ASSERT_TRUE(keyring_.unlock(QString::fromUtf8(kLogin))) << "time " << time;
    EXPECT_EQ(await(read, kWaitMs), QString("cookie"));
    ASSERT_TRUE(keyring_.quitPrompter());
  }
  EXPECT_EQ(keyring_.prompts(), 2);
}

TEST_F(Keyring, ALockedKeyringWhoseUnlockIsRefusedLosesNothing) {
  ASSERT_TRUE(keyring_.start(kLogin));
  await(store()->write("pc_session", "cookie"), kWaitMs);
  ASSERT_TRUE(keyring_.lock());

  auto restarted = store();
  SharedFuture<std::optional<QString>> refused = share(restarted->read("pc_session"));
  ASSERT_TRUE(keyring_.dismiss());
  EXPECT_THROW(await(refused, kWaitMs), SecretKeyUnavailable);
  EXPECT_TRUE(sealedFile());

  // Asked again, the person unlocks it.
  restarted->askAgain();
  SharedFuture<std::optional<QString>> again = share(restarted->read("pc_session"));
  ASSERT_TRUE(keyring_.unlock(QString::fromUtf8(kLogin)));
  EXPECT_EQ(await(again, kWaitMs), QString("cookie"));
  EXPECT_FALSE(keyFile());
}

TEST_F(Keyring, AKeyringLockedSinceTheDaemonStartedIsUnlockedWhenThePersonAnswers) {
  lockedSinceTheDaemonStarted();
  auto restarted = store();
  SharedFuture<std::optional<QString>> read = share(restarted->read("pc_session"));
  ASSERT_TRUE(keyring_.unlock(QString::fromUtf8(kLogin)));
  EXPECT_EQ(await(read, kWaitMs), QString("cookie"));
  await(restarted->write("pc_session", "cookie 2"), kWaitMs);
  EXPECT_EQ(keyring_.prompts(), 1);

  stored_.front().second = "cookie 2";
  restartUnlocked();
  EXPECT_EQ(keyring_.prompts(), 1);
}

// Two reads of one start (the session's, a setting's) meet one prompt; refused, the
// refusal holds until the person asks to try again, and nothing on disk changes.
TEST_F(Keyring, AKeyringLockedSinceTheDaemonStartedAndRefusedIsAskedOnceAndLosesNothing) {
  lockedSinceTheDaemonStarted();
  auto restarted = store();
  SharedFuture<std::optional<QString>> session = share(restarted->read("pc_session"));
  SharedFuture<std::optional<QString>> setting =
      share(restarted->read("windows.start_with_windows"));
  ASSERT_TRUE(keyring_.dismiss());
  EXPECT_THROW(await(session, kWaitMs), SecretKeyUnavailable);
  EXPECT_THROW(await(setting, kWaitMs), SecretKeyUnavailable);
  EXPECT_THROW(await(restarted->write("me", "{}"), kWaitMs), SecretKeyUnavailable);
  EXPECT_FALSE(keyring_.waitForPrompt(2'000)) << "asked once";
  EXPECT_EQ(sealedBytes(), sealed_);
  EXPECT_FALSE(keyFile());

  restarted->askAgain();
  SharedFuture<std::optional<QString>> again = share(restarted->read("pc_session"));
  ASSERT_TRUE(keyring_.unlock(QString::fromUtf8(kLogin)));
  EXPECT_EQ(await(again, kWaitMs), QString("cookie"));
  EXPECT_EQ(keyring_.prompts(), 2);
  restartUnlocked();
}

// The daemon ends while its prompt is open: the read fails as a refused one, the store's
// queue goes on, and nothing on disk changes.
TEST_F(Keyring, TheDaemonGoneDuringThePromptLosesNothingAndHoldsNothingUp) {
  lockedSinceTheDaemonStarted();
  auto restarted = store();
  SharedFuture<std::optional<QString>> read = share(restarted->read("pc_session"));
  SharedFuture<> queued = share(restarted->write("me", "{}"));
  ASSERT_TRUE(keyring_.waitForPrompt());
  keyring_.kill();
  EXPECT_THROW(await(read, kWaitMs), SecretKeyUnavailable);
  EXPECT_THROW(await(queued, kWaitMs), SecretKeyUnavailable);
  EXPECT_EQ(sealedBytes(), sealed_);
  EXPECT_FALSE(keyFile());

  restartUnlocked();
}

// A prompt nobody answers within the bound: the read fails as a refused one, the prompt is
// withdrawn, and nothing on disk changes.
TEST_F(Keyring, APromptUnansweredPastTheBoundIsWithdrawnAndLosesNothing) {
  lockedSinceTheDaemonStarted();
  SealedCipher waiting(
      {std::make_shared<SecretServiceVault>(10'000), std::make_shared<KeyFileVault>(config())});
  SharedFuture<QByteArray> opened = share(waiting.unprotect(sealed_));
  EXPECT_THROW(await(opened, kWaitMs), SecretKeyUnavailable);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !keyring_.waitForPrompt(0); }, 10'000))
      << "the prompt is withdrawn";
  EXPECT_EQ(sealedBytes(), sealed_);
  EXPECT_FALSE(keyFile());

  restartUnlocked();
}

TEST_F(Keyring, TheDaemonGoneMidRunCrashesNothingAndLosesNothing) {
  ASSERT_TRUE(keyring_.start(kLogin));
  auto running = store();
  await(running->write("pc_session", "cookie"), kWaitMs);
  keyring_.kill();
  // The key was had: the run goes on.
  await(running->write("me", "{}"), kWaitMs);
  EXPECT_EQ(await(running->read("pc_session"), kWaitMs), QString("cookie"));

  // A restart without it cannot open the store, and keeps it.
  EXPECT_THROW(await(store()->read("pc_session"), kWaitMs), SecretKeyUnavailable);
  EXPECT_TRUE(sealedFile());
  // Two first saves of another run seal under the key file.
  twoSealsAtOnce({}, '\x02');

  // It comes back: the store opens again.
  ASSERT_TRUE(keyring_.start(kLogin));
  EXPECT_EQ(await(store()->read("pc_session"), kWaitMs), QString("cookie"));
}

}  // namespace
}  // namespace mirelvoss
