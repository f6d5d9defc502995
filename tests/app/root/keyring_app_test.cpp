// The whole program on a desktop whose Secret Service is GNOME Keyring, as a person meets it:
// whatever they answer to the keyring's prompts, and whenever those come (at the first
// sign-in, at a start with the keyring locked, with the daemon gone mid-run), nothing
// crashes, the session survives a restart, and a keyring left locked is said in plain words.
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "app/app.h"
#include "app/core/i18n/t.h"
#include "app/core/notify/desktop_tray.h"
#include "app/core/session/session.h"
#include "app/core/theme/platform_look.h"
#include "app/features/gate/router.h"
#include "app/features/invite/invite.h"
#include "app/platform/secrets/linux_secret_store.h"
#include "localservice/sign_in.h"
#include "tests/app/support/app_run.h"
#include "tests/support/async_wait.h"
#include "tests/support/keyring/keyring_daemon.h"
#include "tests/support/local_service.h"
#include "tests/support/log_capture.h"
#include "tests/support/screens.h"

namespace mirelvoss {
namespace {

const QLocale kEn("en");
const QByteArray kLogin = "login-password";
constexpr int kWaitMs = 20'000;

class KeyringApp : public ::testing::Test {
 protected:
  void SetUp() override {
    setAppTexts(Texts::load());
    platformLook().set({.dark = false, .reduceMotion = true});
    service_.addAccount("ana@example.test", "ana");
  }
  void TearDown() override {
    stop();
    platformLook().set({});
  }

  // A start of the program over the test's folders; a second one is a restart.
  void start() {
    stop();
    run_ = std::make_unique<test::AppRun>(
        service_.baseUrl(), newLinuxSecretStore(home_.filePath("data"), home_.filePath("config")),
        SystemClock::instance(), nullptr, home_.filePath("cache"));
    root_ = std::make_unique<MirelvossApp>(run_->container);
    root_->resize(1000, 700);
    root_->show();
  }
  void stop() {
    root_.reset();
    run_.reset();
    test::flushEvents();
  }

  bool at(const QString& path) {
    return test::waitForLocation(*run_->container.read(routerProvider), path, kWaitMs);
  }
  QString location() { return test::location(*run_->container.read(routerProvider)); }
  template <class W = QWidget>
  W* shown(const char* name) {
    return test::shown<W>(root_.get(), name);
  }
  void type(const char* field, const QString& text) {
    auto* edit = shown<QLineEdit>(field);
    ASSERT_NE(edit, nullptr) << field;
    test::typeInto(edit, text);
  }
  void click(const char* name) {
    QWidget* button = shown(name);
    ASSERT_NE(button, nullptr) << name;
    QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
  }
  void enterCode(const char* mail) {
    ASSERT_TRUE(at("/signin/code")) << location().toStdString();
    QTest::keyClicks(shown<QLineEdit>("code-field"),
                     QString::fromStdString(*service_.lastCode(mail)));
  }

  // The sign-in up to the code; what the desktop asks meanwhile is the caller's.
  void signIn() {
    ASSERT_TRUE(at("/signin")) << location().toStdString();
    type("sign-in-mail", "ana@example.test");
    click("sign-in-continue");
    enterCode("ana@example.test");
  }
  // A new account through Ana's invite, up to the code.
  void signUpThroughAnInvite() {
    const QString invite = QString::fromStdString(
        service_.service().signIn().createInvite(service_.accountId("ana@example.test")));
    run_->container.read(inviteProvider)
        ->set({InviteState::Kind::usable, invite, "ana", "", nullptr});
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown("signup-username") != nullptr; }, kWaitMs));
    type("signup-username", "celine");
    type("sign-in-mail", "celine@example.test");
    click("sign-in-continue");
    ASSERT_TRUE(at("/signin/consent")) << location().toStdString();
    QTest::mouseClick(shown("consent-required"), Qt::LeftButton);
    click("consent-continue");
    enterCode("celine@example.test");
  }
  // answer: what the person does with a prompt that comes meanwhile, if one comes.
  void signOut(const std::function<void()>& answer = {}) {
    SharedFuture<> leaving = share(run_->container.read(sessionProvider)->signOut());
    if (answer) answer();
    test::await(leaving, kWaitMs);
    ASSERT_TRUE(at("/signin")) << location().toStdString();
  }
  // The first start, and a sign-in to the home page; answer: what the person does with the
  // prompt that comes meanwhile, if one comes.
  void firstStartSignIn(const std::function<void()>& answer = {}) {
    start();
    signIn();
    if (answer) answer();
    ASSERT_TRUE(at("/home")) << location().toStdString();
  }
  // Signs out and a new account up through an invite, then starts again: the new account's
  // session is read back. during: what the person does meanwhile (a prompt that comes);
  // atRestart: what they do with the prompt of the new start.
  void signUpThenRestart(const std::function<void()>& during = {},
                         const std::function<void()>& atRestart = {}) {
    signOut(during);
    signUpThroughAnInvite();
    ASSERT_TRUE(at("/setup")) << location().toStdString();
    start();
    if (atRestart) atRestart();
    ASSERT_TRUE(at("/setup")) << location().toStdString();
  }
  bool sealedFile() const { return QFile::exists(home_.filePath("data/secrets.dat")); }
  QByteArray sealedBytes() const {
    QFile file(home_.filePath("data/secrets.dat"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }
  std::shared_ptr<SecretStore> secrets() { return run_->container.read(secretStoreProvider); }

  // A desktop login that does not unlock the keyring: the person signed in (and chose a
  // setting) with it unlocked, then the daemon started again, its keyring loaded locked.
  void lockedSinceTheDaemonStarted() {
    ASSERT_TRUE(keyring_.start(kLogin));
    firstStartSignIn();
    test::await(secrets()->write(kAutostartKey, "off"), kWaitMs);
    stop();
    keyring_.kill();
    ASSERT_TRUE(keyring_.start());
    sealed_ = sealedBytes();
    ASSERT_FALSE(sealed_.isEmpty());
  }
  // The page of a keyring left locked, with its "Try again".
  bool keyringLockedShown() {
    return QTest::qWaitFor(
        [&] {
          auto* hint = shown<QLabel>("unreachable-failure");
          return hint != nullptr && hint->accessibleName() == t(kEn, "error.keyringLocked") &&
                 shown("unreachable-retry") != nullptr;
        },
        kWaitMs);
  }
  // A later start whose login unlocks the keyring opens signed in, with the setting kept.
  void restartUnlocked() {
    stop();
    keyring_.kill();
    ASSERT_TRUE(keyring_.start(kLogin));
    const int asked = keyring_.prompts();
    start();
    ASSERT_TRUE(at("/home")) << location().toStdString();
    EXPECT_EQ(test::await(secrets()->read(kAutostartKey), kWaitMs), QString("off"));
    EXPECT_EQ(keyring_.prompts(), asked);
    EXPECT_FALSE(keyFile());
  }
  bool keyFile() const { return QFile::exists(home_.filePath("config/secrets.key")); }

  QTemporaryDir home_;
  test::KeyringDaemon keyring_;
  QByteArray sealed_;  // the sealed file as the locked start found it
  test::LocalService service_;
  std::unique_ptr<test::AppRun> run_;
  std::unique_ptr<MirelvossApp> root_;
};

TEST_F(KeyringApp, NoKeyringYetThePersonMakesOneAtTheFirstSignIn) {
  ASSERT_TRUE(keyring_.start());
  firstStartSignIn([&] { ASSERT_TRUE(keyring_.choosePassword("new-password")); });
  start();
  ASSERT_TRUE(at("/home")) << location().toStdString();

  signUpThenRestart();
  EXPECT_EQ(keyring_.prompts(), 1);
  EXPECT_FALSE(keyFile());
}

TEST_F(KeyringApp, NoKeyringYetThePersonDismissesThePrompt) {
  ASSERT_TRUE(keyring_.start());
  test::LogCapture log;
  firstStartSignIn([&] { ASSERT_TRUE(keyring_.dismiss()); });
  EXPECT_EQ(log.lines().filter("it is kept in a private key file for this run").size(), 1)
      << log.lines().join('\n').toStdString();
  EXPECT_TRUE(keyFile());
  start();
  ASSERT_TRUE(at("/home")) << location().toStdString();
  EXPECT_EQ(keyring_.prompts(), 1) << "the stored session is read without asking";

  // A later run asks again at its first save; dismissed again, the key file serves.
  signUpThenRestart([&] { ASSERT_TRUE(keyring_.dismiss()); });
  EXPECT_EQ(keyring_.prompts(), 2);
}

TEST_F(KeyringApp, AnUnlockedKeyringAsksNothing) {
  ASSERT_TRUE(keyring_.start(kLogin));
  firstStartSignIn();
  start();
  ASSERT_TRUE(at("/home")) << location().toStdString();
  signUpThenRestart();
  EXPECT_EQ(keyring_.prompts(), 0);
}

TEST_F(KeyringApp, AKeyringLockedAtStartIsUnlockedWhenThePersonAnswers) {
  ASSERT_TRUE(keyring_.start(kLogin));
  firstStartSignIn();
  ASSERT_TRUE(keyring_.lock());
  start();
  ASSERT_TRUE(keyring_.unlock(QString::fromUtf8(kLogin)));
  ASSERT_TRUE(at("/home")) << location().toStdString();

  // Locked while signing a new account up, whose key the run already has.
  signUpThenRestart([&] { ASSERT_TRUE(keyring_.lock()); },
                    [&] { ASSERT_TRUE(keyring_.unlock(QString::fromUtf8(kLogin))); });
  EXPECT_EQ(keyring_.prompts(), 2) << "one prompt each start";
}

TEST_F(KeyringApp, AKeyringLockedAtStartWhoseUnlockIsRefusedIsSaidAndAskedAgain) {
  ASSERT_TRUE(keyring_.start(kLogin));
  firstStartSignIn();
  ASSERT_TRUE(keyring_.lock());
  start();
  ASSERT_TRUE(keyring_.dismiss());
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        auto* hint = shown<QLabel>("unreachable-failure");
        return hint != nullptr && hint->accessibleName() == t(kEn, "error.keyringLocked");
      },
      kWaitMs))
      << location().toStdString();
  EXPECT_EQ(shown("heading"), nullptr) << "no word of an unreachable service";
  EXPECT_TRUE(sealedFile()) << "nothing deleted";
  EXPECT_EQ(keyring_.prompts(), 1) << "asked once";

  click("unreachable-retry");
  ASSERT_TRUE(keyring_.unlock(QString::fromUtf8(kLogin)));
  ASSERT_TRUE(at("/home")) << location().toStdString();

  signUpThenRestart();
}

TEST_F(KeyringApp, AKeyringLockedSinceTheDaemonStartedIsUnlockedWhenThePersonAnswers) {
  lockedSinceTheDaemonStarted();
  start();
  ASSERT_TRUE(keyring_.unlock(QString::fromUtf8(kLogin)));
  ASSERT_TRUE(at("/home")) << location().toStdString();
  EXPECT_EQ(keyring_.prompts(), 1);
  restartUnlocked();
}

TEST_F(KeyringApp, AKeyringLockedSinceTheDaemonStartedAndRefusedLosesNothing) {
  lockedSinceTheDaemonStarted();
  start();
  ASSERT_TRUE(keyring_.dismiss());
  ASSERT_TRUE(keyringLockedShown()) << location().toStdString();
  EXPECT_EQ(sealedBytes(), sealed_);
  EXPECT_EQ(keyring_.prompts(), 1);

  click("unreachable-retry");
  ASSERT_TRUE(keyring_.unlock(QString::fromUtf8(kLogin)));
  ASSERT_TRUE(at("/home")) << location().toStdString();
  restartUnlocked();
}

// The daemon ends while its prompt is open: the start does not wait on it for good.
TEST_F(KeyringApp, TheKeyringGoneDuringThePromptAtStartLosesNothing) {
  lockedSinceTheDaemonStarted();
  start();
  ASSERT_TRUE(keyring_.waitForPrompt());
  keyring_.kill();
  ASSERT_TRUE(keyringLockedShown()) << location().toStdString();
  EXPECT_EQ(sealedBytes(), sealed_);

  ASSERT_TRUE(keyring_.start(kLogin));
  click("unreachable-retry");
  ASSERT_TRUE(at("/home")) << location().toStdString();
  restartUnlocked();
}

TEST_F(KeyringApp, TheKeyringGoneMidRunCrashesNothing) {
  ASSERT_TRUE(keyring_.start(kLogin));
  firstStartSignIn();
  keyring_.kill();
  // The key was had: the run goes on, through a sign-out and a sign-up.
  signOut();
  signUpThroughAnInvite();
  ASSERT_TRUE(at("/setup")) << location().toStdString();

  // A start without it cannot read the session, and keeps it until it is back.
  start();
  ASSERT_TRUE(QTest::qWaitFor([&] { return shown("unreachable-retry") != nullptr; }, kWaitMs))
      << location().toStdString();
  EXPECT_TRUE(sealedFile());
  ASSERT_TRUE(keyring_.start(kLogin));
  click("unreachable-retry");
  ASSERT_TRUE(at("/setup")) << location().toStdString();
}

}  // namespace
}  // namespace mirelvoss
