// The three sign-in screens under the application's router, against the local service.
#include <QApplication>
#include <QClipboard>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "app/core/i18n/t.h"
#include "app/core/session/session.h"
#include "app/core/theme/platform_look.h"
#include "app/features/auth/code_screen.h"
#include "app/features/auth/sign_in.h"
#include "app/features/common/toast.h"
#include "app/features/common/ui.h"
#include "app/features/gate/router.h"
#include "app/features/invite/invite.h"
#include "base/manual_clock.h"
#include "base/provider_scope.h"
#include "localservice/sign_in.h"
#include "tests/app/support/app_run.h"
#include "tests/support/async_wait.h"
#include "tests/support/local_service.h"
#include "tests/support/memory_secret_store.h"
#include "tests/support/qt_printers.h"
#include "tests/support/screens.h"

namespace mirelvoss {
namespace {

const QLocale kEn("en");

class SignInScreens : public ::testing::Test {
 protected:
  // The container is attached before the pages are added, so they are built inside its scope. The
  // window must be active before a test starts, because Qt gives keyboard focus only inside the
  // active window and several tests check hasFocus().
  void SetUp() override {
    setAppTexts(Texts::load());
    platformLook().set({.dark = false, .reduceMotion = true});
    service_.addAccount("ana@example.test", "ana");
    ProviderScope::attach(&window_, &run_.container);
    // Toasts around the pages, as in the application.
    auto* layout = new QVBoxLayout(&window_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new Toasts(run_.container.read(routerProvider)->widget()));
    window_.resize(900, 800);
    window_.show();
    window_.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window_));
    waitFor("/signin");
  }
  // The window is a member and outlives this call, so its pages are deleted here, while the
  // container is still attached. Only direct children are listed: each deletes its own children,
  // and a nested one in the list would be deleted twice.
  void TearDown() override {
    qDeleteAll(window_.findChildren<QWidget*>(Qt::FindDirectChildrenOnly));
    ProviderScope::attach(&window_, nullptr);
    platformLook().set({});
  }

  QString location() { return test::location(*run_.container.read(routerProvider)); }
  // A failed ASSERT leaves only this helper, and the test goes on with its next line. The location
  // in the message then tells where the router stood.
  void waitFor(const QString& path) {
    ASSERT_TRUE(test::waitForLocation(*run_.container.read(routerProvider), path))
        << location().toStdString();
  }
  // Gives null when no such widget is on show, which the tests also use to check that something is
  // absent.
  template <class W = QWidget>
  W* shown(const char* name) {
    return test::shown<W>(&window_, name);
  }
  // Reads the first visible error line, and gives an empty text when there is none. Hidden ones
  // are passed over, since an ErrorText can stay in the tree without being shown.
  QString errorShown() {
    for (auto* e : window_.findChildren<ErrorText*>()) {
      if (e->isVisible()) return e->accessibleName();
    }
    return {};
  }
  void type(const char* field, const QString& text) {
    QLineEdit* edit = shown<QLineEdit>(field);
    ASSERT_NE(edit, nullptr) << field;
    test::typeInto(edit, text);
  }
  // Presses in the middle of the width and 10 pixels above the lower edge, so at y = 38 in a
  // widget 48 pixels high. The widget must be higher than 10 pixels for the press to land inside
  // it.
  void click(const char* name) {
    QWidget* button = shown(name);
    ASSERT_NE(button, nullptr) << name;
    QTest::mouseClick(button, Qt::LeftButton, {},
                      QPoint(button->width() / 2, button->height() - 10));
  }
  // Events are flushed so that the page shows the new invite before the next lookup.
  void useInvite(InviteState state) {
    run_.container.read(inviteProvider)->set(std::move(state));
    test::flushEvents();
  }
  // Only for an address that has already been sent a code, as the optional is read without a
  // check.
  QString code(const char* mail) { return QString::fromStdString(*service_.lastCode(mail)); }

  // The order of these members matters: run_ is built from the service's address, the secrets and
  // the clock, so it comes after them. Destruction runs the other way, and the window goes before
  // the container it was attached to.
  ManualClock clock_;
  test::LocalService service_{&clock_};
  std::shared_ptr<test::MemorySecretStore> secrets_ = std::make_shared<test::MemorySecretStore>();
  test::AppRun run_{service_.baseUrl(), secrets_, clock_};
  QWidget window_;
};

TEST_F(SignInScreens, AnAddressMustLookLikeOneThenTheCodeSignsIn) {
  type("sign-in-mail", "ana@example");
  click("sign-in-continue");
  EXPECT_EQ(errorShown(), t(kEn, "error.invalidMail"));
  type("sign-in-mail", ".test");
  EXPECT_EQ(errorShown(), "") << "typing clears the error";
  click("sign-in-continue");
  waitFor("/signin/code");
  auto* screen = window_.findChild<CodeScreen*>();
  ASSERT_NE(screen, nullptr);
  EXPECT_EQ(screen->findChild<QLabel*>("hint")->accessibleName(),
            t(kEn, "code.sentLogin", {{"mail", "ana@example.test"}}));

  // A letter and a seventh digit change nothing; a wrong code is shown rejected.
  auto* field = screen->findChild<QLineEdit*>("code-field");
  ASSERT_NE(field, nullptr);
  EXPECT_TRUE(field->hasFocus());
  QTest::keyClicks(field, "12a34");
  EXPECT_EQ(field->text(), "1234");
  const QString right = code("ana@example.test");
  const QString wrong = right.startsWith("1234") ? "123499" : "123400";
  // The field already holds 1234, so only the last two digits are missing. The sixth one sends the
  // code by itself, with no button pressed.
  QTest::keyClicks(field, wrong.mid(4) + "7");  // the seventh digit changes nothing
  EXPECT_TRUE(screen->busy());
  EXPECT_TRUE(QTest::qWaitFor([&] { return !errorShown().isEmpty(); }, 5000));
  EXPECT_EQ(errorShown(), t(kEn, "error.codeWrong"));
  // The field is emptied while the boxes go on showing the rejected code, so the next digit starts
  // a new code instead of being dropped as a seventh.
  EXPECT_EQ(field->text(), "");
  EXPECT_EQ(screen->shownCode(), wrong) << "the rejected code stays in the boxes";
  EXPECT_TRUE(screen->showsError());
  EXPECT_FALSE(screen->busy());
  EXPECT_TRUE(field->hasFocus());
  // Backspace on the empty field clears the rejected code and the error; so does a digit.
  QTest::keyClick(field, Qt::Key_Backspace);
  EXPECT_EQ(errorShown(), "");
  EXPECT_EQ(screen->shownCode(), "");
  QTest::keyClicks(field, wrong);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !errorShown().isEmpty(); }, 5000));
  // One digit replaces all six rejected ones in the boxes.
  QTest::keyClicks(field, right.left(1));
  EXPECT_EQ(errorShown(), "");
  EXPECT_EQ(screen->shownCode(), right.left(1));
  // Empties the field again before the right code is typed whole. With a 4 left in it, 482913
  // would become 448291 and its last digit would be dropped.
  QTest::keyClick(field, Qt::Key_Backspace);

  QTest::keyClicks(field, right);
  waitFor("/home");
  EXPECT_TRUE(run_.container.read(sessionProvider)->value().value()->isReady());
}

// Time moves only through clock_.advance, so the seconds on the button are exact and the test does
// not wait for them.
TEST_F(SignInScreens, ResendWaitsThirtySecondsFromTheFirstSend) {
  type("sign-in-mail", "ana@example.test");
  click("sign-in-continue");
  waitFor("/signin/code");
  auto* resend = shown<QAbstractButton>("code-resend");
  ASSERT_NE(resend, nullptr);
  EXPECT_EQ(resend->text(), t(kEn, "code.resendIn", {{"seconds", 30}}));
  EXPECT_FALSE(resend->isEnabled());
  clock_.advance(1000);
  EXPECT_EQ(resend->text(), t(kEn, "code.resendIn", {{"seconds", 29}}));

  // Back to the address and on again within 30 s: the count goes on from the first send.
  clock_.advance(9000);
  click("night-back");
  waitFor("/signin");
  // This asks for a code again 10 seconds after the first send. The flow counts it as sent but
  // keeps the first time, which leaves 30 - 10 = 20 seconds.
  click("sign-in-continue");
  waitFor("/signin/code");
  // Looked up again, because the code screen was left and opened anew.
  resend = shown<QAbstractButton>("code-resend");
  EXPECT_EQ(resend->text(), t(kEn, "code.resendIn", {{"seconds", 20}}));

  // Brings the total to exactly 30 seconds, the first moment at which the button can be pressed.
  clock_.advance(20'000);
  EXPECT_EQ(resend->text(), t(kEn, "code.resend"));
  EXPECT_TRUE(resend->isEnabled());
  const QString before = code("ana@example.test");
  click("code-resend");
  // The count starts again only once the service has answered, so this waits for the label instead
  // of reading it at once.
  EXPECT_TRUE(QTest::qWaitFor([&] { return resend->text().contains("30"); }, 5000));
  EXPECT_EQ(resend->text(), t(kEn, "code.resendIn", {{"seconds", 30}}));
  auto* toasts = window_.findChild<Toasts*>();
  EXPECT_EQ(toasts->pillLines().join(' '), t(kEn, "toast.codeSent"));
  EXPECT_NE(code("ana@example.test"), before);
}

TEST_F(SignInScreens, AUsableInviteOffersSignUpFirst) {
  // The last two texts are the inviter's user name and display name. "Ben" and "ben" differ in
  // case, which is enough for the line to show both.
  useInvite({InviteState::Kind::usable, "inv1", "ben", "Ben", nullptr});
  EXPECT_NE(shown("signup-username"), nullptr);
  auto* inviter = shown<QLabel>("inviter");
  ASSERT_NE(inviter, nullptr);
  EXPECT_EQ(inviter->text(), t(kEn, "auth.invitedByName", {{"name", "Ben"}, {"username", "ben"}}));
  EXPECT_EQ(shown("invite-entry"), nullptr);

  // A short name is reported even when the address is not valid either.
  type("signup-username", "Ab");
  type("sign-in-mail", "not-an-address");
  click("sign-in-continue");
  // The address is wrong too, but the name is checked first and only its error is shown. "Ab"
  // folds to two letters, which is too short.
  EXPECT_EQ(errorShown(), t(kEn, "error.usernameShort"));
  EXPECT_EQ(shown<QLineEdit>("signup-username")->text(), "ab") << "folded as typed";

  // "I already have an account": the plain sign-in, without the name.
  click("sign-in-switch");
  EXPECT_EQ(shown("signup-username"), nullptr);
  EXPECT_EQ(errorShown(), "");
  // The same button now leads back to the sign-up form.
  EXPECT_EQ(shown<QAbstractButton>("sign-in-switch")->text(), t(kEn, "auth.signupTitle"));

  // Same display name as the user name: the short inviter line.
  click("sign-in-switch");
  useInvite({InviteState::Kind::usable, "inv1", "ben", "ben", nullptr});
  EXPECT_EQ(shown<QLabel>("inviter")->text(), t(kEn, "auth.invitedBy", {{"username", "ben"}}));
}

// Without an invite the page has the entry but no notice. An unusable one adds the notice, keeps
// the entry so that another can be given, and does not open the sign-up form.
TEST_F(SignInScreens, AnUnusableInviteShowsTheNoticeAndTheEntry) {
  EXPECT_EQ(shown("invite-unusable"), nullptr);
  EXPECT_NE(shown("invite-entry"), nullptr);
  useInvite({InviteState::Kind::unusable, "old", {}, {}, nullptr});
  EXPECT_NE(shown("invite-unusable"), nullptr);
  EXPECT_NE(shown("invite-entry"), nullptr);
  EXPECT_EQ(shown("signup-username"), nullptr);
}

TEST_F(SignInScreens, ANewUserSignsUpThroughTheConsents) {
  // The invite is made by the service itself, because this sign-up is really sent there. The
  // "inv1" of the display tests is never submitted.
  const QString invite = QString::fromStdString(
      service_.service().signIn().createInvite(service_.accountId("ana@example.test")));
  useInvite({InviteState::Kind::usable, invite, "ana", "", nullptr});
  // The name is folded while it is typed, so the account created at the end is called "celine".
  type("signup-username", "Céline");
  type("sign-in-mail", "celine@example.test");
  click("sign-in-continue");
  waitFor("/signin/consent");

  // Continue without the required box: the "missing" line, and no code asked for.
  click("consent-continue");
  EXPECT_EQ(errorShown(), t(kEn, "legal.signup.missing"));
  // The address gets no mail until the required consent is given.
  EXPECT_FALSE(service_.lastCode("celine@example.test").has_value());
  QTest::mouseClick(shown("consent-required"), Qt::LeftButton);
  EXPECT_EQ(errorShown(), "");
  click("consent-continue");
  waitFor("/signin/code");
  EXPECT_EQ(window_.findChild<CodeScreen*>()->findChild<QLabel*>("hint")->accessibleName(),
            t(kEn, "code.sent", {{"mail", "celine@example.test"}}));

  // The sixth digit sends the code, so nothing is clicked before the gate moves on.
  QTest::keyClicks(shown<QLineEdit>("code-field"), code("celine@example.test"));
  // A new account is not onboarded yet: the gate holds it at the setup screen.
  waitFor("/setup");
  const SessionState* state = run_.container.read(sessionProvider)->value().value();
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(state->me()->username, "celine");
}

// The service learns of the name only when the code is asked for, after the consents. Its refusal
// concerns a field of the form, so the screen returns there and shows the error beside the name
// that has to change.
TEST_F(SignInScreens, AnAnswerAboutTheFormGoesBackToIt) {
  service_.addAccount("taken@example.test", "taken_name");
  const QString invite = QString::fromStdString(
      service_.service().signIn().createInvite(service_.accountId("ana@example.test")));
  useInvite({InviteState::Kind::usable, invite, "ana", "", nullptr});
  type("signup-username", "taken_name");
  type("sign-in-mail", "new@example.test");
  click("sign-in-continue");
  waitFor("/signin/consent");
  QTest::mouseClick(shown("consent-required"), Qt::LeftButton);
  click("consent-continue");
  waitFor("/signin");
  EXPECT_EQ(errorShown(), t(kEn, "error.usernameTaken"));
}

TEST_F(SignInScreens, AfterARejectedCodeOnlyADigitChangesTheBoxes) {
  type("sign-in-mail", "ana@example.test");
  click("sign-in-continue");
  waitFor("/signin/code");
  auto* screen = window_.findChild<CodeScreen*>();
  auto* field = screen->findChild<QLineEdit*>("code-field");
  const QString right = code("ana@example.test");
  // Always differs from the right code: 000000 is used unless that is the right one, and then
  // 111111.
  const QString wrong = right == "000000" ? "111111" : "000000";
  QTest::keyClicks(field, wrong);
  // An ASSERT, since everything below starts from a rejected code on show.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !errorShown().isEmpty(); }, 5000));

  // All four must hold together: an empty field, the error text, the error look and the rejected
  // digits in the boxes. The argument names the step that came before, so a failure tells which
  // one broke the state.
  const auto stillRejected = [&](const char* after) {
    EXPECT_EQ(field->text(), "") << after;
    EXPECT_EQ(errorShown(), t(kEn, "error.codeWrong")) << after;
    EXPECT_TRUE(screen->showsError()) << after;
    EXPECT_EQ(screen->shownCode(), wrong) << after;
  };
  QTest::keyClicks(field, "x");
  stillRejected("a letter");
  QApplication::clipboard()->setText("no digits here");
  field->paste();
  stillRejected("a paste without digits");

  // Pressing elsewhere on the screen leaves the focus in the field (released off the button,
  // so nothing is pressed).
  for (const char* name : {"code-other-mail", "heading", "night-scroll"}) {
    QWidget* target = test::shown(screen, name);
    ASSERT_NE(target, nullptr) << name;
    // Focus is checked while the button is still down, because a press alone can move it to
    // another widget.
    QTest::mousePress(target, Qt::LeftButton, {}, QPoint(4, 4));
    EXPECT_TRUE(field->hasFocus()) << name;
    QTest::mouseRelease(target, Qt::LeftButton, {}, QPoint(-50, -50));
  }
  // A completed click on "code-other-mail" would have left this screen.
  EXPECT_EQ(location(), "/signin/code");
  stillRejected("the presses");
}

TEST_F(SignInScreens, TheCodeFieldsMenuOffersPasteInTheScreensLanguage) {
  type("sign-in-mail", "ana@example.test");
  click("sign-in-continue");
  waitFor("/signin/code");
  auto* screen = window_.findChild<CodeScreen*>();
  auto* field = screen->findChild<QLineEdit*>("code-field");
  // Only the screen's locale changes, so a German menu shows that the text follows the screen and
  // not the application.
  screen->setLocale(QLocale("de"));
  QApplication::clipboard()->setText("12");
  QStringList offered;
  QObject scope;  // the check goes with the test when no menu came
  // The open menu runs its own event loop, and the emit below returns only after it closes. The
  // timer is therefore set first and fires inside that loop, where it reads the actions and closes
  // the menu.
  QTimer::singleShot(0, &scope, [&] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (!menu) return;
    for (QAction* action : menu->actions()) offered << action->text();
    menu->close();
  });
  emit field->customContextMenuRequested(QPoint(4, 4));
  EXPECT_EQ(offered, QStringList{t(QLocale("de"), "native.code.paste")});
  EXPECT_EQ(field->text(), "") << "closed without a choice";
}

TEST_F(SignInScreens, AnInvitersMarkedUpNameIsShownAsText) {
  // Markup in a name would load a local picture into the line and make it tall.
  QTemporaryDir dir;
  // The picture has to exist on disk. With a missing file, a label that does read markup could
  // stay low and the test would prove nothing.
  const QString picture = dir.filePath("big.png");
  QImage big(300, 300, QImage::Format_RGB32);
  big.fill(Qt::red);
  ASSERT_TRUE(big.save(picture));
  const QString name = QStringLiteral("<b>x</b><img src=\"%1\">").arg(picture);
  useInvite({InviteState::Kind::usable, "inv1", "ben", name, nullptr});
  auto* inviter = shown<QLabel>("inviter");
  ASSERT_NE(inviter, nullptr);
  // A loaded picture would make the line at least 300 pixels high, while the name as plain text
  // stays well below 150.
  EXPECT_LT(inviter->heightForWidth(inviter->width()), 150);
  EXPECT_LT(inviter->sizeHint().height(), 150);
}

}  // namespace
}  // namespace mirelvoss
