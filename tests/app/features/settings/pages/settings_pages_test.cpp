// The settings pages in the whole program against the local service: every switch and choice
// moves at once and springs back with its toast when the service refuses it, the language
// lists, the blocked count, and this computer's autostart switch.
#include <QAbstractButton>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include "app/app.h"
#include "app/core/i18n/langs.h"
#include "app/core/i18n/t.h"
#include "app/core/net/api.h"
#include "app/core/theme/app_theme.h"
#include "app/core/theme/theme_scope.h"
#include "app/core/session/session.h"
#include "app/core/session/store/session_store.h"
#include "app/features/account/account_editor.h"
#include "app/features/common/toast.h"
#include "app/features/gate/router.h"
#include "app/features/safety/blocked_state.h"
#include "app/features/settings/pages/settings_page.h"
#include "app/features/settings/settings_kit.h"
#include "base/shared_future.h"
#include "tests/app/core/notify/fake_shell.h"
#include "tests/app/support/app_run.h"
#include "tests/support/local_service.h"
#include "tests/support/memory_secret_store.h"
#include "tests/support/screens.h"

namespace mirelvoss {
namespace {

// Starts the full app with a stored session, opens settings pages through the router and clicks
// their controls. Most tests compare two views of the account: the app's own copy, which changes
// at the click, and the service's copy, read by a fresh request. A refusal is planted in the
// service before the click, and the app's copy must then go back to the old value and a toast must
// appear. The autostart switch depends on a host object instead, whose first answer is held back
// until a test releases it. The order of setup and teardown matters, because the container holds a
// plain pointer to that host.
const QLocale kSettingsLocale("en");

// A host whose autostart answer waits until the test gives it.
class SlowShell : public test::FakeShell {
 public:
  // The completer is shared with the pending field, so completing that field resumes the coroutine
  // waiting here. Each call replaces the field, which means that only the latest question can be
  // answered through it.
  QCoro::Task<bool> autostart() override {
    Completer<bool> answer;
    pending = answer;
    SharedFuture<bool> value = answer.future();
    co_return co_await value;
  }
  Completer<bool> pending;
};

class SettingsPages : public ::testing::Test {
 protected:
  void SetUp() override { setAppTexts(Texts::load()); }
  // The widgets go before the run, because the app was built on the run's container. Flushing in
  // between lets the coroutine that waited for the host finish while everything it may touch still
  // exists.
  void TearDown() override {
    // The host's answer comes before the host goes.
    shell_.pending.complete(false);
    test::flushEvents();
    root_.reset();
    run_.reset();
  }
  // The session cookie and the host override must both be in place before the app is built, so
  // that it starts signed in and asks the test's host. Reaching /home shows that the session was
  // accepted. The language given is the account's, and tests that need a reading language outside
  // the list pass their own.
  void start(const std::string& lang = "en") {
    service_.addAccount(test::kAna, "ana", lang);
    ben_ = service_.addAccount(test::kBen, "ben", "de");
    service_.openChat(test::kAna, test::kBen);
    secrets_->values[SessionStore::kCookieKey] =
        QString::fromStdString(service_.sessionFor(test::kAna));
    run_ = std::make_unique<test::AppRun>(service_.baseUrl(), secrets_, SystemClock::instance());
    run_->container.overrideWithValue(desktopShellProvider, static_cast<DesktopShell*>(&shell_));
    root_ = std::make_unique<MirelvossApp>(run_->container);
    root_->resize(1000, 700);
    root_->show();
    ASSERT_TRUE(test::waitForLocation(router(), "/home"));
  }
  Router& router() { return *run_->container.read(routerProvider); }
  // A failed assertion here ends only this helper, not the test that called it, although the test
  // is still marked as failed.
  void open(const QString& path) {
    router().go(path);
    ASSERT_TRUE(test::waitForLocation(router(), path));
  }
  template <class W = QWidget>
  W* shown(const QString& name) {
    return test::shown<W>(root_.get(), name.toLatin1().constData());
  }
  bool switchOf(const char* key) { return shown<GroupSwitch>(key)->value(); }
  // Clicks without running the event loop, so the lines after it in a test see the state before
  // any answer from the service.
  void click(const QString& key) {
    auto* button = shown<QAbstractButton>(key);
    ASSERT_NE(button, nullptr) << key.toStdString();
    button->click();
  }
  // The app's own copy, which can be ahead of the service while a change is on its way. It needs a
  // signed-in session, so call it only after start().
  const MeDto& me() { return *run_->container.read(sessionProvider)->me(); }
  // Joins the lines of the pill with spaces. It gives an empty string while no toast is up, so it
  // can be polled in a wait.
  QString toast() {
    Toasts* host = root_->findChild<Toasts*>();
    return host && host->pill() ? host->pillLines().join(' ') : QString();
  }
  // The account as the service holds it.
  Json stored() {
    // Sends a new request on each call and waits for it, so a value seen here has really been
    // saved.
    return test::await(run_->container.read(apiProvider)->get<Json>("/api/me", readAny));
  }
  // The next change of the account is refused (reads of it still pass).
  void refuseNext() {
    // Set on the service object directly, with no request. The fault is limited to PATCH and to
    // one use, so stored() can still read the same path and the change after the refused one goes
    // through.
    service_.service().routeFaults().set(
        {.path = "/api/me", .method = "PATCH", .status = 500, .error = "boom", .times = 1});
  }

  test::LocalService service_;
  std::string ben_;
  // Declared before the run and the app, so it outlives them, as the container keeps only a
  // pointer to it.
  SlowShell shell_;
  std::shared_ptr<test::MemorySecretStore> secrets_ = std::make_shared<test::MemorySecretStore>();
  std::unique_ptr<test::AppRun> run_;
  std::unique_ptr<MirelvossApp> root_;
};

TEST_F(SettingsPages, APrivacySwitchMovesAtOnceAndOnlyTheRefusedOneSpringsBack) {
  start();
  open("/home/settings/privacy");
  ASSERT_TRUE(switchOf("settings-seen"));
  ASSERT_TRUE(switchOf("settings-online"));
  refuseNext();
  // The order of the clicks decides which change is refused. There is one fault, so the first
  // change, to settings-seen, takes it and the second is saved. At the end showSeen is true again
  // and showOnline is false.
  click("settings-seen");
  click("settings-online");
  // Both show the change before any answer.
  EXPECT_FALSE(switchOf("settings-seen"));
  EXPECT_FALSE(switchOf("settings-online"));
  // The refusal comes back through the service: slow under a loaded sanitizer run.
  ASSERT_TRUE(QTest::qWaitFor([&] { return switchOf("settings-seen"); }, 15000));
  EXPECT_EQ(toast(), t(kSettingsLocale, "error.generic"));
  // The refusal must undo only its own field. Putting back the whole account as it was before the
  // first click would turn this switch on again as well.
  EXPECT_FALSE(switchOf("settings-online"));
  EXPECT_EQ(stored()["showSeen"], true);
  EXPECT_EQ(stored()["showOnline"], false);
}

TEST_F(SettingsPages, EachSwitchAndChoiceSavesAtOnce) {
  start();
  struct Case {
    const char* page;
    const char* key;
    // One test of the JSON serves both views: first the app's copy right after the click, then the
    // service's copy once it has been saved.
    std::function<bool(const Json&)> saved;
  };
  // A click flips a switch, so the expected value is the opposite of the starting one: lockPreview
  // starts off, while bigEmoji and haptics start on. The chips and swatches set a fixed value
  // instead.
  const Case cases[] = {
      {"/home/settings/notifications", "settings-lockPreview",
       [](const Json& me) { return me["lockPreview"] == true; }},
      {"/home/settings/look", "look-theme-night",
       [](const Json& me) { return me["appearance"]["theme"] == "night"; }},
      {"/home/settings/look", "look-accent-rose",
       [](const Json& me) { return me["appearance"]["accent"] == "rose"; }},
      {"/home/settings/look", "look-app-jade",
       [](const Json& me) { return me["appearance"]["appAccent"] == "jade"; }},
      {"/home/settings/look", "look-bigEmoji",
       [](const Json& me) { return me["appearance"]["bigEmoji"] == false; }},
      {"/home/settings/look", "look-haptics",
       [](const Json& me) { return me["appearance"]["haptics"] == false; }},
  };
  for (const Case& c : cases) {
    open(c.page);
    click(c.key);
    EXPECT_TRUE(c.saved(me().toJson())) << c.key << ": shown at once";
    EXPECT_TRUE(QTest::qWaitFor([&] { return c.saved(stored()); })) << c.key;
  }
  // The selected chip and swatch are chosen again: the same value is sent again, not ignored.
  auto* night = shown<QAbstractButton>("look-theme-night");
  EXPECT_TRUE(night->isChecked());
  // The planted fault makes the repeated choice visible. The value does not change, so only a
  // request that is really sent can meet the refusal and bring up the toast.
  refuseNext();
  night->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return toast() == t(kSettingsLocale, "look.saveFailed"); }));
}

// The hint under the theme says what the theme shows: "mixed" keeps the chat list light and
// the chats dark.
// The rows that leave the account read in the danger colour of the page's surface.
TEST_F(SettingsPages, TheRowsThatLeaveTheAccountAreInTheDangerColour) {
  start();
  open("/home/settings");
  for (const char* key : {"settings-logout", "settings-delete"}) {
    QWidget* row = shown(key);
    ASSERT_NE(row, nullptr) << key;
    auto* title = row->findChild<QLabel*>("row-title");
    ASSERT_NE(title, nullptr) << key;
    EXPECT_EQ(title->palette().color(QPalette::WindowText), themeOf(title)->colours().danger)
        << key;
    // The palette can hold the right colour while something else is painted, so the drawn title is
    // searched as well. A pixel counts as red when it beats green by more than 60 and blue by more
    // than 30: (200, 60, 60) passes, as 200 is above 120 and 90, while an even grey such as (120,
    // 120, 120) never does. The loops stop at the first match.
    const QImage picture = title->grab().toImage();
    bool inDanger = false;
    for (int y = 0; y < picture.height() && !inDanger; ++y) {
      for (int x = 0; x < picture.width() && !inDanger; ++x) {
        const QColor c = picture.pixelColor(x, y);
        inDanger = c.red() > c.green() + 60 && c.red() > c.blue() + 30;
      }
    }
    EXPECT_TRUE(inDanger) << key << ": no pixel of the title is red";
  }
}

TEST_F(SettingsPages, TheMixedThemesHintSaysWhatItShows) {
  start();
  open("/home/settings/look");
  click("look-theme-mixed");
  ASSERT_TRUE(QTest::qWaitFor([&] { return me().appearance.theme.value == "mixed"; }));
  // Pins down what "mixed" resolves to, paper for the rest and night for chats, so that the
  // sentence expected below is tied to the real mapping. If the mapping changes, this fails before
  // the text is compared.
  ASSERT_EQ(themeFor(ScreenTheme::rest, u"mixed", false), Surface::paper);
  ASSERT_EQ(themeFor(ScreenTheme::chat, u"mixed", false), Surface::night);
  QLabel* hint = nullptr;
  // Looks up both the section and its hint on each pass, as the page may be rebuilt after the
  // theme changes. The pointer from the last successful pass is the one read below.
  ASSERT_TRUE(QTest::qWaitFor([&] {
    hint = shown("look-screen") ? shown("look-screen")->findChild<SectionHint*>() : nullptr;
    return hint != nullptr;
  }));
  EXPECT_EQ(hint->text(), "Light chat list and dark chats.");
}

TEST_F(SettingsPages, ARefusedLookChangeStillToastsAfterThePageWasLeft) {
  start();
  open("/home/settings/look");
  refuseNext();
  click("look-accent-sun");
  EXPECT_TRUE(shown<QAbstractButton>("look-accent-sun")->isChecked());
  // Leaves the page after the click, so the toast and the return to the old accent cannot depend
  // on the page's widgets still being there.
  open("/home/settings");
  ASSERT_TRUE(QTest::qWaitFor([&] { return toast() == t(kSettingsLocale, "look.saveFailed"); }));
  EXPECT_EQ(me().appearance.accent.value, "base");
}

TEST_F(SettingsPages, AReadingLanguageOutsideTheTenIsShownAndOfferedFirstButNeverForTheUi) {
  // "sw" is not among the ten languages offered. The reading row shows the bare code for it, while
  // the interface row shows English.
  start("sw");
  open("/home/settings/lang");
  EXPECT_EQ(shown("settings-readLang")->findChild<QLabel*>("row-value")->text(), "sw");
  EXPECT_EQ(shown("settings-uiLang")->findChild<QLabel*>("row-value")->text(),
            t(kSettingsLocale, "langSelf.en"));

  open("/home/settings/lang/read");
  auto rows = shown("choice-read")->findChildren<GroupRow*>();
  // Ten offered languages plus the account's own, which is put in front and ticked. That moves the
  // others down by one, so English is at index 2 here.
  ASSERT_EQ(rows.size(), 11);
  EXPECT_EQ(rows.front()->objectName(), "choice-sw");
  EXPECT_NE(rows.front()->findChild<QWidget*>("choice-check"), nullptr);
  EXPECT_EQ(rows[2]->objectName(), "choice-en");
  EXPECT_EQ(rows[2]->text(), t(kSettingsLocale, "lang.en"));

  open("/home/settings/lang/ui");
  rows = shown("choice-ui")->findChildren<GroupRow*>();
  // The interface list gets no extra row: it keeps its ten languages, and the tick is on English
  // although the account reads "sw".
  ASSERT_EQ(rows.size(), 10);
  EXPECT_EQ(rows.front()->objectName(), "choice-tr");
  EXPECT_NE(shown("choice-en")->findChild<QWidget*>("choice-check"), nullptr);
}

TEST_F(SettingsPages, ChoosingALanguageLeavesThePageAndSavesOnlyANewOne) {
  start();
  router().go("/home/settings/lang");
  // Pushed on top of the language page, so that a choice has a page to go back to.
  router().push("/home/settings/lang/read");
  ASSERT_TRUE(test::waitForLocation(router(), "/home/settings/lang/read"));
  click("choice-en");  // the current one: only leaves
  ASSERT_TRUE(test::waitForLocation(router(), "/home/settings/lang"));
  // The location alone cannot tell a plain exit from a save of the same value. A serial still at 0
  // shows that the editor took no change.
  EXPECT_EQ(run_->container.read(accountEditorProvider)->serial(), 0);

  router().push("/home/settings/lang/read");
  ASSERT_TRUE(test::waitForLocation(router(), "/home/settings/lang/read"));
  click("choice-fr");
  ASSERT_TRUE(test::waitForLocation(router(), "/home/settings/lang"));
  // The app's copy already has the new language when the page is left, while the service's copy
  // has to be waited for.
  EXPECT_EQ(me().readLang, "fr");
  ASSERT_TRUE(QTest::qWaitFor([&] { return stored()["readLang"] == "fr"; }));
  EXPECT_EQ(shown("settings-readLang")->findChild<QLabel*>("row-value")->text(), t(kSettingsLocale, "lang.fr"));
}

TEST_F(SettingsPages, ThePrivacyPageCountsTheBlockedPeople) {
  start();
  open("/home/settings/privacy");
  // Finds the label again on each call and gives an empty string when the row has none yet, so the
  // waits can poll through a rebuild.
  auto value = [&] {
    QLabel* label = shown("settings-blocked")->findChild<QLabel*>("row-value");
    return label ? label->text() : QString();
  };
  ASSERT_TRUE(QTest::qWaitFor([&] { return value() == t(kSettingsLocale, "settings.blockedNone"); }));
  test::await(
      run_->container.read(apiProvider)
          ->send<Json>("POST", "/api/block", Json{{"userId", ben_}, {"blocked", true}}, readAny));
  // The block was sent straight through the Api, past the app's own blocking code, so the list
  // already read is out of date. Dropping it makes the page read again and count one person.
  run_->container.invalidate(blockedReadProvider);
  ASSERT_TRUE(QTest::qWaitFor([&] { return value() == "1"; }));
}

TEST_F(SettingsPages, TheAutostartSwitchWaitsForTheHostAndSpringsBackToItsAnswer) {
  start();
  open("/home/settings/notifications");
  auto* autostart = shown<GroupSwitch>("settings-startWithWindows");
#ifndef Q_OS_WIN
  // Here the switch writes the desktop's login autostart entry, and says so in every language.
  EXPECT_EQ(autostart->text(), t(kSettingsLocale, "native.settings.startAtLogin"));
  // Goes through every interface language, since a single text that names Windows would be wrong
  // here. A label equal to its own key is refused too, as it means that no text was found.
  for (QStringView lang : uiLangs) {
    const QString label = t(QLocale(lang.toString()), "native.settings.startAtLogin");
    EXPECT_FALSE(label.contains("Windows") || label == "native.settings.startAtLogin")
        << lang.toString().toStdString();
  }
#endif
  // While the host has not answered, the switch shows off and cannot be used, so no click can act
  // on a value that is not known yet.
  EXPECT_FALSE(autostart->isEnabled());
  EXPECT_FALSE(autostart->value());
  shell_.pending.complete(false);
  ASSERT_TRUE(QTest::qWaitFor([&] {
    auto* s = shown<GroupSwitch>("settings-startWithWindows");
    return s && s->isEnabled();
  }));
  // From here the flag decides how the host answers a change. The call is recorded at the click,
  // then the refusal puts the switch back to off. With the flag true, the same click leaves it on.
  shell_.autostartAnswer = false;  // the host refuses
  click("settings-startWithWindows");
  EXPECT_TRUE(shell_.calls.contains("autostart.set on"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !switchOf("settings-startWithWindows"); }));
  shell_.autostartAnswer = true;
  click("settings-startWithWindows");
  ASSERT_TRUE(QTest::qWaitFor([&] { return switchOf("settings-startWithWindows"); }));
}

TEST_F(SettingsPages, TheRootPageShowsTheAccountAndGoesToEachPage) {
  start();
  open("/home/settings");
  auto* meRow = shown<GroupRow>("settings-me");
  ASSERT_NE(meRow, nullptr);
  EXPECT_EQ(meRow->valueLabel()->text(), "@ana");
  EXPECT_EQ(shown("settings-lang")->findChild<QLabel*>("row-value")->text(), t(kSettingsLocale, "lang.en"));
  // With no update to offer, the card is there but holds no group.
  EXPECT_EQ(shown("update-card")->findChild<QWidget*>("group"), nullptr);
  const std::pair<const char*, const char*> rows[] = {
      {"settings-look", "/home/settings/look"},
      {"settings-notifications", "/home/settings/notifications"},
      {"settings-lang", "/home/settings/lang"},
      {"settings-privacy", "/home/settings/privacy"},
      {"settings-about", "/home/settings/about"},
      {"settings-me", "/home/settings/me"},
  };
  for (const auto& [key, path] : rows) {
    // Each click leaves the root page, so it is opened again before the next row is looked up.
    open("/home/settings");
    click(key);
    EXPECT_TRUE(test::waitForLocation(router(), path)) << key;
  }
}

}  // namespace
}  // namespace mirelvoss
