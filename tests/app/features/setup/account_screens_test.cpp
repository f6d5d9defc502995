// The account's own screens against the local service: the setup of a new account and the
// own profile, driven through the whole application as a user would.
#include <QAbstractButton>
#include <QApplication>
#include <QBuffer>
#include <QImageWriter>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTest>

#include <gtest/gtest.h>

#include "app/app.h"
#include "app/core/i18n/t.h"
#include "app/core/theme/platform_look.h"
#include "app/features/common/toast.h"
#include "app/features/gate/router.h"
#include "app/features/profile/me_screen.h"
#include "app/features/setup/setup_screen.h"
#include "localservice/accounts.h"
#include "localservice/service.h"
#include "tests/app/support/app_run.h"
#include "tests/support/local_service.h"
#include "tests/support/memory_secret_store.h"
#include "tests/support/qt_printers.h"
#include "tests/support/screens.h"

namespace mirelvoss {
namespace {

constexpr QStringView kEn = u"en";
constexpr char kNewbie[] = "newbie@example.test";

// Encodes a plain one-colour picture in memory, so the upload has real JPEG bytes without a file
// on disk. The buffer must be open for writing before the image writer uses it.
QByteArray jpegOf(QSize size) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(QColor("#3a7bd5"));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter(&buffer, "jpeg").write(image);
  return bytes;
}

// Hands out the photo the test put in, as if the user had chosen it.
class ChosenPhoto : public PhotoPicker {
 public:
  // The call is counted before it can fail, so a broken pick counts too. As this is a coroutine,
  // the exception does not leave the call itself but reaches whoever awaits the task.
  QCoro::Task<std::optional<PickedPhoto>> pick(QString) override {
    ++picks;
    if (broken) throw std::runtime_error("the dialog failed");
    co_return photo;
  }
  bool broken = false;
  std::optional<PickedPhoto> photo = PickedPhoto{jpegOf({300, 200}), "image/jpeg"};
  int picks = 0;
};

// Runs the whole application against a service inside the test. A test calls open() once with the
// account to sign in as, waits for a location, then works the widgets by object name and compares
// the result with what the service stored.
class AccountScreens : public ::testing::Test {
 protected:
  void SetUp() override {
    setAppTexts(Texts::load());
    platformLook().set({.dark = false, .reduceMotion = true});
    // A second account that holds the username "ben", so that a test can run into a name already
    // taken.
    service_.addAccount(test::kBen, "ben");
  }
  // The widgets go before the run whose container they were built on, and both go before the
  // service. The look is shared by the whole process, so it is put back for the next test.
  void TearDown() override {
    root_.reset();
    run_.reset();
    platformLook().set({});
  }

  // The order matters: the account must exist before a session can be made for it, the session
  // must be in the secret store before the run starts, and the photo picker must be replaced
  // before the application is built. The application then starts already signed in.
  void open(const localservice::NewAccount& account) {
    service_.addAccount(account);
    secrets_->values = {{"pc_session", QString::fromStdString(service_.sessionFor(account.email))}};
    run_ = std::make_unique<test::AppRun>(service_.baseUrl(), secrets_, SystemClock::instance());
    // The cast gives the override the interface pointer type instead of that of the test class.
    // The picker stays owned by the fixture, so tests can change it while the application runs.
    run_->container.overrideWithValue(photoPickerProvider, static_cast<PhotoPicker*>(&picker_));
    root_ = std::make_unique<MirelvossApp>(run_->container);
    root_->resize(1000, 760);
    root_->show();
  }
  Router& router() { return *run_->container.read(routerProvider); }
  bool waitFor(const QString& path) { return test::waitForLocation(router(), path, 8000); }
  template <class W = QWidget>
  W* shown(const char* name) {
    return test::shown<W>(root_.get(), name);
  }
  // Checks that the button is enabled first, because click() on a disabled button silently does
  // nothing. A failed assertion here leaves only this helper; the calling test goes on.
  void click(const char* name) {
    auto* button = shown<QAbstractButton>(name);
    ASSERT_NE(button, nullptr) << name;
    ASSERT_TRUE(button->isEnabled()) << name;
    button->click();
  }
  // Replaces the text by real key presses, so whatever the field does to typed input applies, such
  // as turning "Ben" into "ben". Selecting everything first makes the first key overwrite the old
  // text.
  void retype(const char* name, const QString& text) {
    auto* field = shown<QLineEdit>(name);
    ASSERT_NE(field, nullptr) << name;
    field->setFocus();
    field->selectAll();
    QTest::keyClicks(field, text);
  }
  // Joins the lines of the pill with spaces so that they compare equal to the unbroken text. Gives
  // an empty string when there is no toast.
  QString toastShown() {
    Toasts* toasts = root_->findChild<Toasts*>();
    return toasts && toasts->pill() ? toasts->pillLines().join(' ') : QString();
  }
  bool waitForToast(const char* key) {
    const QString text = t(QString::fromLatin1(key), kEn);
    return QTest::qWaitFor([&] { return toastShown() == text; }, 8000);
  }
  // Reads straight from the service and not from the application, so it proves what was saved. The
  // account must exist, as the lookup is dereferenced unchecked.
  Json stored(const char* email) { return service_.service().accounts().byEmail(email)->me; }
  static localservice::NewAccount newcomer() {
    localservice::NewAccount account;
    account.email = kNewbie;
    account.username = "newbie";
    // This is what sends the application to "/setup" after the start instead of "/home".
    account.onboarded = false;
    return account;
  }

  test::LocalService service_;
  std::shared_ptr<test::MemorySecretStore> secrets_ = std::make_shared<test::MemorySecretStore>();
  ChosenPhoto picker_;
  std::unique_ptr<test::AppRun> run_;
  std::unique_ptr<MirelvossApp> root_;
};

TEST_F(AccountScreens, ANewUserSetsUpNameUsernameLanguagesAndPhoto) {
  open(newcomer());
  ASSERT_TRUE(waitFor("/setup"));
  auto* setup = shown<SetupScreen>("setup-screen");
  ASSERT_NE(setup, nullptr);
  EXPECT_EQ(shown<QLineEdit>("setup-name")->text(), "") << "the name is still the username";

  // A taken username is refused under the field and the step stays.
  retype("setup-name", "  Ana   Lima ");
  click("setup-change-username");
  retype("setup-username", "Ben");
  EXPECT_EQ(shown<QLineEdit>("setup-username")->text(), "ben");
  click("setup-yes");
  // The step index is 0 before and after a refusal, so it cannot tell when the answer has come.
  // The end of the busy state can.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !setup->busy(); }, 8000));
  EXPECT_EQ(setup->stepIndex(), 0);
  EXPECT_TRUE(shown<QWidget>("setup-name-step")
                  ->findChild<QLabel*>("error-text")
                  ->text()
                  .contains(t("error.usernameTaken", kEn)));

  retype("setup-username", "ana_lima");
  click("setup-yes");
  ASSERT_TRUE(QTest::qWaitFor([&] { return setup->stepIndex() == 1; }, 8000));
  // Spaces at the ends are dropped and runs inside are reduced to one: "  Ana   Lima " is stored
  // as "Ana Lima".
  EXPECT_EQ(stored(kNewbie)["displayName"], "Ana Lima");
  EXPECT_EQ(stored(kNewbie)["username"], "ana_lima");

  // Languages: only what differs from the account is sent.
  const QString other = setup->readChoice() == "de" ? "fr" : "de";
  // The choice is always one that differs from the current one, or there would be no change to
  // find in the store. The temporary byte array behind the name lives until the end of this
  // statement.
  shown<QRadioButton>(("setup-read-" + other).toLatin1().constData())->click();
  click("setup-yes");
  ASSERT_TRUE(QTest::qWaitFor([&] { return setup->stepIndex() == 2; }, 8000));
  EXPECT_EQ(stored(kNewbie)["readLang"], other.toStdString());

  // The first press picks and uploads; the second finishes.
  click("setup-yes");
  ASSERT_TRUE(QTest::qWaitFor([&] { return !setup->busy(); }, 15000));
  EXPECT_EQ(picker_.picks, 1);
  EXPECT_TRUE(stored(kNewbie)["avatar"].is_object());
  // The changed label marks that the photo is done and that the next press moves on.
  EXPECT_EQ(shown<QAbstractButton>("setup-yes")->text(), t("common.continue", kEn));
  click("setup-yes");
  EXPECT_TRUE(waitForToast("toast.ready"));
  EXPECT_TRUE(waitFor("/home"));
  EXPECT_EQ(stored(kNewbie)["onboarded"], true);
}

TEST_F(AccountScreens, ALockedAnswerEndsTheSetupAtOnce) {
  open(newcomer());
  ASSERT_TRUE(waitFor("/setup"));
  // Finished on another device meanwhile: the username can no longer change.
  const localservice::Account account = *service_.service().accounts().byEmail(kNewbie);
  // Works on a copy and writes it back directly into the service's store. The application is not
  // involved, so it still shows the setup with its old idea of the account.
  Json me = account.me;
  me["onboarded"] = true;
  service_.service().accounts().saveMe(account.id, me);

  click("setup-change-username");
  retype("setup-username", "another_name");
  click("setup-yes");
  EXPECT_TRUE(waitFor("/home"));
  EXPECT_EQ(stored(kNewbie)["username"], "newbie");
}

TEST_F(AccountScreens, AnUnexpectedErrorInAStepLeavesTheSetupUsable) {
  open(newcomer());
  ASSERT_TRUE(waitFor("/setup"));
  auto* setup = shown<SetupScreen>("setup-screen");
  click("setup-later");
  ASSERT_TRUE(QTest::qWaitFor([&] { return setup->stepIndex() == 1; }, 8000));
  click("setup-later");
  // Checked without waiting: passing over the languages moves the step on within the click itself.
  ASSERT_EQ(setup->stepIndex(), 2);

  picker_.broken = true;
  click("setup-yes");
  // The exception from the picker must end as a general message, with the busy state cleared and
  // the photo step kept, so that the user can try again or pass on.
  EXPECT_TRUE(waitForToast("error.generic"));
  EXPECT_FALSE(setup->busy());
  EXPECT_EQ(setup->stepIndex(), 2);

  // Everything passed over: finished without the welcome.
  click("setup-later");
  EXPECT_TRUE(waitFor("/home"));
  EXPECT_NE(toastShown(), t("toast.ready", kEn));
  EXPECT_EQ(stored(kNewbie)["onboarded"], true);
}

TEST_F(AccountScreens, TheOwnProfileSavesNameAndBioAndChangesThePhoto) {
  open([] {
    localservice::NewAccount account;
    account.email = test::kAna;
    account.username = "ana";
    return account;
  }());
  ASSERT_TRUE(waitFor("/home"));
  router().push("/home/settings/me");
  ASSERT_TRUE(waitFor("/home/settings/me"));
  auto* screen = shown<MeScreen>("me-screen");
  ASSERT_NE(screen, nullptr);
  // The location changes before the form is there, so the name field is waited for separately.
  ASSERT_TRUE(QTest::qWaitFor([&] { return shown<QLineEdit>("me-name") != nullptr; }, 8000));

  EXPECT_FALSE(shown<QAbstractButton>("me-save")->isEnabled()) << "nothing changed yet";
  retype("me-name", "  Ana    Lima ");
  auto* bio = shown<QPlainTextEdit>("me-bio");
  bio->setFocus();
  QTest::keyClicks(bio, "Hello  ");
  click("me-save");
  EXPECT_TRUE(waitForToast("toast.saved"));
  EXPECT_EQ(stored(test::kAna)["displayName"], "Ana Lima");
  // The two spaces typed after "Hello" are cut off when the bio is saved.
  EXPECT_EQ(stored(test::kAna)["bio"], "Hello");
  EXPECT_EQ(shown<QLineEdit>("me-name")->text(), "Ana Lima") << "as the service stored it";

  // A fifth line cannot be typed.
  bio->moveCursor(QTextCursor::End);
  for (const char* line : {"2", "3", "4", "5"}) {
    QTest::keyClick(bio, Qt::Key_Return);
    QTest::keyClicks(bio, line);
  }
  // Return is accepted three times, which makes four lines. The fourth Return is dropped, so the
  // "5" lands right behind the "4".
  EXPECT_EQ(bio->toPlainText(), "Hello\n2\n3\n45");

  click("me-photo");
  click("me-photo-pick");
  ASSERT_TRUE(QTest::qWaitFor([&] { return stored(test::kAna)["avatar"].is_object(); }, 15000));
  // The service has the photo before the screen has finished with it. The next press on the photo
  // button has to wait for both.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !screen->photoBusy(); }, 8000));

  click("me-photo");
  click("me-photo-remove");
  EXPECT_TRUE(waitForToast("me.photoRemoved"));
  EXPECT_TRUE(stored(test::kAna)["avatar"].is_null());

  // A photo that cannot be opened says so, as the setup does, and leaves the page usable.
  picker_.broken = true;
  click("me-photo");
  click("me-photo-pick");
  EXPECT_TRUE(waitForToast("error.generic"));
  EXPECT_FALSE(screen->photoBusy());
  EXPECT_TRUE(shown<QAbstractButton>("me-photo")->isEnabled());
}

}  // namespace
}  // namespace mirelvoss
