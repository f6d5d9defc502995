// The screens that stand before the application and the ways out of the account, against the
// local service: the consent gate, the legal notices, the restricted screen with its refresh,
// logging out and deleting the account.
#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QTest>
#include <thread>

#include <gtest/gtest.h>

#include "app/app.h"
#include "app/core/db/database.h"
#include "app/core/db/providers.h"
#include "app/core/i18n/t.h"
#include "app/core/session/session.h"
#include "app/core/theme/platform_look.h"
#include "app/features/account/leave.h"
#include "app/features/common/in_view.h"
#include "app/features/common/toast.h"
#include "app/features/common/ui.h"
#include "app/features/gate/router.h"
#include "app/features/invite/invite.h"
#include "app/features/restricted/restricted_screen.h"
#include "base/async.h"
#include "base/manual_clock.h"
#include "engine/core/deep_links.h"
#include "host/common/hand_over.h"
#include "host/linux/single_instance.h"
#include "localservice/db.h"
#include "localservice/sign_in.h"
#include "tests/app/core/notify/fake_shell.h"
#include "tests/app/support/app_run.h"
#include "tests/support/async_wait.h"
#include "tests/support/local_service.h"
#include "tests/support/log_capture.h"
#include "tests/support/memory_secret_store.h"
#include "tests/support/screens.h"

namespace mirelvoss {
namespace {

// Runs the real root widget against a local service in the same process and drives it as a person
// would, with clicks on named widgets. A test first prepares the account on the service, then
// calls start(), which builds the run, its overrides and the root, and then waits for a location
// or a widget before it presses on. Results are read on both sides: what the screen says, and what
// the service, the secret store and the folders hold afterwards. The service, the secrets and the
// folders live in the fixture rather than in a run, so stop() followed by start() is a restart.
const QLocale kEn("en");

class GatesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setAppTexts(Texts::load());
    // The look is shared by the whole process, so it is fixed here and put back in TearDown.
    platformLook().set({.dark = false, .reduceMotion = true});
  }
  void TearDown() override {
    // The root goes before the look is reset, so no live widget has to follow that change.
    stop();
    platformLook().set({});
  }

  // Signs the account in as after an earlier sign-in (none: signed out) and shows the root.
  void start(const std::string& email, Clock& clock = SystemClock::instance()) {
    // An empty email adds no cookie but removes none either: after an earlier start in the same
    // test, the store would still hold that run's session.
    if (!email.empty()) {
      secrets_->values[SessionStore::kCookieKey] =
          QString::fromStdString(service_->sessionFor(email));
    }
    // Call stop() before a second start: otherwise this assignment destroys the old run while the
    // old root still stands on its container.
    run_ = std::make_unique<test::AppRun>(service_->baseUrl(), secrets_, clock);
    ProviderContainer& c = run_->container;
    // The cast gives the override the interface's pointer type instead of that of the fake.
    c.overrideWithValue(desktopShellProvider, static_cast<DesktopShell*>(&shell_));
    c.overrideWithValue(appLifecycleProvider, lifecycle_);
    // The same "media" folder that makeLocalData() creates, so the wipe and the checks meet in one
    // place. The path is captured by value because the function outlives this call.
    const QString media = folders_.filePath("media");
    c.overrideWithValue(mediaCacheFolderProvider,
                        FolderFunction([media] { return SharedFuture<QString>::ready(media); }));
    // The temporary folder is the fixture's folder itself, which is why the copies of sends are
    // looked for in "mirelvoss-send" directly below it.
    const QString cache = folders_.path();
    c.overrideWithValue(temporaryFolderProvider,
                        FolderFunction([cache] { return SharedFuture<QString>::ready(cache); }));
    if (overrides_) overrides_(c);
    root_ = std::make_unique<MirelvossApp>(c);
    root_->resize(1000, 700);
    root_->show();
  }
  void stop() {
    // The root was built on the run's container, so it must go first. Resetting an empty pointer
    // does nothing, so a test may call stop() itself and TearDown may call it again.
    root_.reset();
    run_.reset();
  }

  ProviderContainer& container() { return run_->container; }
  bool waitFor(const QString& path, int ms = 5000) {
    // The path is compared together with its query, as in "/complaints?type=decision".
    return test::waitForLocation(*container().read(routerProvider), path, ms);
  }
  QString location() { return test::location(*container().read(routerProvider)); }
  template <class W = QWidget>
  W* shown(const char* name) {
    return test::shown<W>(root_.get(), name);
  }
  // Clicks the shown widget; false when there is none.
  bool click(const char* name) {
    QWidget* w = shown(name);
    if (!w) return false;
    QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
    return true;
  }
  bool waitShown(const char* name, int ms = 5000) {
    // The wait turns the event loop between its looks, so replies and timers go on meanwhile.
    return QTest::qWaitFor([&] { return shown(name) != nullptr; }, ms);
  }
  QString text(const char* name) {
    auto* label = shown<QLabel>(name);
    // A label that is not there reads as empty text, so a wait on contains() simply goes on until
    // the label has come.
    return label ? label->text() : QString();
  }
  QString toast() {
    Toasts* host = root_->findChild<Toasts*>();
    // The lines are joined with a space, so a message broken over several lines still equals its
    // text in the catalogue.
    return host && host->pill() ? host->pillLines().join(' ') : QString();
  }
  QString error() {
    // Several error lines can exist at once in the widget tree; the first one that is visible and
    // has text counts.
    for (ErrorText* line : root_->findChildren<ErrorText*>()) {
      if (line->isVisible() && !line->text().isEmpty()) return line->text();
    }
    return {};
  }

  // Returns a copy, so a later change on the service needs another call. The account must exist:
  // after a deletion, ask byEmail() for has_value() instead.
  Json me(const std::string& email) { return service_->service().accounts().byEmail(email)->me; }
  void setMe(const std::string& email, const char* field, Json value, const char* inner = nullptr) {
    // Reads the record, changes one field and stores it again. With inner only that key below the
    // field is replaced: setNotices() changes consent.notice and leaves consent.required as it
    // was.
    auto account = service_->service().accounts().byEmail(email);
    if (inner) {
      account->me[field][inner] = std::move(value);
    } else {
      account->me[field] = std::move(value);
    }
    service_->service().accounts().saveMe(account->id, account->me);
  }
  void setAccess(const std::string& email, Json access) {
    // The whole object is replaced, so an "until" or a "reason" from an earlier decision does not
    // linger: {"kind": "ok"} leaves just the kind.
    setMe(email, "access", std::move(access));
  }
  void setNotices(const std::string& email, Json notices) {
    setMe(email, "consent", std::move(notices), "notice");
  }
  int devicesOf(const std::string& email) {
    // Counts the rows in the service's own table, so it shows what is stored and not what the
    // program believes. No value counts as 0.
    return int(service_->service()
                   .db()
                   .query("SELECT COUNT(*) FROM native_devices WHERE account_id = ?1")
                   .bind(1, service_->accountId(email))
                   .intOrNone()
                   .value_or(0));
  }
  // An account that still owes its consents.
  void addOwing(const std::string& email) {
    localservice::NewAccount owing;
    owing.email = email;
    owing.username = "ana";
    // This is what leads to "/consent" instead of "/home" after the start.
    owing.consented = false;
    service_->addAccount(owing);
  }
  // Local data of the kind a wipe removes: pending files, cached media, copies of sends.
  void makeLocalData() {
    // The data folder comes from the container, so start() has to come first. A failed assertion
    // here leaves only this helper, not the test that called it.
    ASSERT_TRUE(QDir().mkpath(QDir(container().read(dataFolderProvider)).filePath("pending")));
    ASSERT_TRUE(QDir().mkpath(folders_.filePath("media")));
    // The folder "s1" inside makes the copies a tree, so removing them has to go deeper than one
    // empty folder.
    ASSERT_TRUE(QDir().mkpath(folders_.filePath("mirelvoss-send/s1")));
  }
  // The copies of sends go last.
  bool waitWiped() {
    // Because this folder goes last, the other folders can be checked right after it without a
    // wait. Where it was never made, this is true at once.
    return QTest::qWaitFor([&] { return !QDir(folders_.filePath("mirelvoss-send")).exists(); },
                           5000);
  }
  void refresh() { test::await(container().read(sessionProvider)->refresh()); }

  // Held by pointer so that a test can destroy it in the middle of a run to go offline.
  std::unique_ptr<test::LocalService> service_ = std::make_unique<test::LocalService>();
  std::shared_ptr<test::MemorySecretStore> secrets_ = std::make_shared<test::MemorySecretStore>();
  test::FakeShell shell_;
  std::shared_ptr<LifecycleNotifier> lifecycle_ =
      std::make_shared<LifecycleNotifier>(AppLifecycle::resumed);
  QTemporaryDir folders_;
  // Empty unless a test sets it before start(). What it captures by reference must last as long as
  // the run uses it.
  std::function<void(ProviderContainer&)> overrides_;  // before the root is made
  // The run and the root are declared last and so destroyed first, before the shell, the folders
  // and the service they use.
  std::unique_ptr<test::AppRun> run_;
  std::unique_ptr<MirelvossApp> root_;
};

// ---- consent ----

TEST_F(GatesTest, TheConsentGateAsksUntilTheServiceHasTheAnswers) {
  addOwing(test::kAna);
  start(test::kAna);
  ASSERT_TRUE(waitFor("/consent"));
  for (const char* extra : {"consent-logout", "consent-delete", "consent-complain"}) {
    EXPECT_NE(shown(extra), nullptr) << extra;
  }

  // The required box is missing: nothing is sent.
  ASSERT_TRUE(click("consent-continue"));
  EXPECT_TRUE(error().contains(t(kEn, "legal.signup.missing"))) << error().toStdString();

  // Accepted, but the service still asks for the consents.
  localservice::RouteFault accepted;
  // The fault answers for the route once with 200, so the program sees success while the service
  // has recorded nothing. With times at 1, the next press reaches the real route.
  accepted.path = "/api/consent";
  accepted.status = 200;
  accepted.times = 1;
  service_->service().routeFaults().set(accepted);
  ASSERT_TRUE(click("consent-required"));
  ASSERT_TRUE(click("consent-continue"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return error().contains(t(kEn, "error.generic")); }, 5000))
      << error().toStdString();
  EXPECT_EQ(location(), "/consent");

  // Again: the account moves on.
  ASSERT_TRUE(click("consent-continue"));
  // The required box is still ticked from before and must not be clicked again, since a second
  // click would clear it.
  ASSERT_TRUE(waitFor("/home"));
  EXPECT_TRUE(me(test::kAna)["consent"]["required"].empty());
}

TEST_F(GatesTest, TheConsentGateOfflineShowsItAndCanBePressedAgain) {
  addOwing(test::kAna);
  start(test::kAna);
  ASSERT_TRUE(waitFor("/consent"));
  // The gate is already on screen, so what fails is the sending of the answer and not the start.
  // From here on service_ is null and me() cannot be used.
  service_.reset();
  ASSERT_TRUE(click("consent-required"));
  ASSERT_TRUE(click("consent-continue"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return error().contains(t(kEn, "error.offline")); }, 10000))
      << error().toStdString();
  auto* button = shown<QAbstractButton>("consent-continue");
  ASSERT_NE(button, nullptr);
  // A failed request must not leave the button disabled, or the person would be stuck at the gate.
  EXPECT_TRUE(button->isEnabled());
}

// ---- legal notices ----

TEST_F(GatesTest, NoticesAreAskedOncePerAccountAndListInARun) {
  service_->addAccount(test::kAna, "ana");
  // Two kinds in one list lead to two dialogs in turn. The service's list goes from ["terms",
  // "sensitive"] to ["sensitive"] after the first and to [] after the second.
  setNotices(test::kAna, Json::array({"terms", "sensitive"}));
  start(test::kAna);
  ASSERT_TRUE(waitFor("/home"));

  // The documents first: marked seen after the button.
  ASSERT_TRUE(waitShown("notice-ok"));
  EXPECT_EQ(text("ask-title"), t(kEn, "legal.notice.title"));
  ASSERT_TRUE(click("notice-ok"));
  // Then the question on sensitive data.
  ASSERT_TRUE(waitShown("notice-give"));
  EXPECT_EQ(text("ask-title"), t(kEn, "legal.consent.title"));
  // Checked without a wait, so the answer on the documents must have reached the service before
  // the second question shows.
  EXPECT_EQ(me(test::kAna)["consent"]["notice"], Json::array({"sensitive"}));
  ASSERT_TRUE(click("notice-give"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return toast() == t(kEn, "legal.consent.given"); }, 5000));
  EXPECT_TRUE(me(test::kAna)["consent"]["notice"].empty());
  EXPECT_TRUE(me(test::kAna)["consent"]["sensitiveSince"].is_string());

  // A new list is asked; dismissed, nothing is sent, and the same list is not asked again.
  setNotices(test::kAna, Json::array({"privacy"}));
  refresh();
  ASSERT_TRUE(waitShown("notice-ok"));
  QTest::keyClick(shown("ask"), Qt::Key_Escape);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !shown("ask"); }, 5000));
  refresh();
  // Gives a dialog the chance to open, so that its absence below means something.
  test::flushEvents();
  EXPECT_EQ(shown("ask"), nullptr);
  EXPECT_EQ(me(test::kAna)["consent"]["notice"], Json::array({"privacy"}));

  // The next run asks again.
  stop();
  // Which list was dismissed is remembered by the run only; the service still has "privacy" open,
  // as checked above.
  start(test::kAna);
  ASSERT_TRUE(waitFor("/home"));
  ASSERT_TRUE(waitShown("notice-ok"));
  ASSERT_TRUE(click("notice-ok"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return me(test::kAna)["consent"]["notice"].empty(); }, 5000));
}

// ---- invites ----

// A second start of the desktop program hands its link to the running one while nobody is
// signed in: the invite is checked and the sign-in screen names the inviter.
TEST_F(GatesTest, AnInviteLinkFromASecondStartShowsTheInviter) {
  localservice::NewAccount ben;
  ben.email = test::kBen;
  ben.username = "ben";
  ben.displayName = "Ben Okafor";
  // The invite belongs to Ben's account, whose display name the sign-in screen must find through
  // the code alone.
  const std::string code = service_->service().signIn().createInvite(service_->addAccount(ben));

  // The running program: its links plug-in, served by its instance socket as the host does.
  engine::DeepLinks links;
  setDeepLinks(&links);
  const QString socket = folders_.filePath("instance");
  // Takes the part of the host: the arguments become UTF-16 units, readHandOver() picks the links
  // out of them, and the program's own path, which comes first, is no link.
  host::InstanceServer server(socket, [&links](const QStringList& arguments) {
    std::vector<std::u16string> units;
    for (const QString& argument : arguments) units.push_back(argument.toStdU16String());
    for (const std::string& link : host::readHandOver(units).links) links.open(link);
  });
  ASSERT_TRUE(server.listen());
  start({});
  ASSERT_TRUE(waitFor("/signin"));

  bool handed = false;
  // The hand-over blocks until it is answered, and the answer needs this thread's event loop, so
  // it runs on a second thread while the wait below turns the loop.
  std::thread second([&] {
    handed = host::handArgumentsOver(
        socket, {"/opt/Mirelvoss/Mirelvoss", QString::fromStdString("mirelvoss://invite/" + code)},
        5000);
  });
  // The result is kept instead of asserted here: an early return would destroy a thread that is
  // not joined, which ends the whole process.
  const bool shownInviter =
      QTest::qWaitFor([&] { return text("inviter").contains("Ben Okafor"); }, 5000);
  // "handed" is written by the other thread and read only after this join, so it needs no lock.
  second.join();
  // The plug-in is a local of this test, so the global pointer to it is cleared before it goes.
  setDeepLinks(nullptr);
  EXPECT_TRUE(handed);
  EXPECT_TRUE(shownInviter) << text("inviter").toStdString();
  EXPECT_EQ(location(), "/signin");
}

// ---- the restricted screen ----

TEST_F(GatesTest, TheRestrictedScreenChecksEveryMinuteOnlyWhileShown) {
  ManualClock clock;
  service_->addAccount(test::kAna, "ana");
  setAccess(test::kAna,
            {{"kind", "suspended"}, {"until", "2030-05-01T10:00:00Z"}, {"reason", "spam"}});
  start(test::kAna, clock);
  ASSERT_TRUE(waitFor("/restricted"));
  EXPECT_TRUE(text("restricted-decision").contains("spam"));
  EXPECT_FALSE(text("restricted-decision").contains("2030-05-01T10")) << "the date is written out";
  for (const char* button : {"restricted-appeal", "restricted-logout", "restricted-delete"}) {
    EXPECT_NE(shown(button), nullptr) << button;
  }

  // A minute later the service is asked again.
  setAccess(test::kAna, {{"kind", "closed"}, {"reason", "fraud"}});
  const QString closed = t(kEn, "decision.closed", {{"reason", "fraud"}});
  // Stops one millisecond short of the interval, where the old decision must still stand; the
  // single millisecond after it brings the check.
  clock.advance(kRestrictedRefreshMs - 1);
  test::flushEvents();
  EXPECT_NE(text("restricted-decision"), closed);
  clock.advance(1);
  ASSERT_TRUE(QTest::qWaitFor([&] { return text("restricted-decision") == closed; }, 5000));

  // In the background: no check; back in front, the next tick checks. A date that does not
  // read is shown as written.
  setAccess(test::kAna, {{"kind", "suspended"}, {"until", "next spring"}, {"reason", "spam"}});
  // The service now holds a new decision while the screen shows the old one, so a check made in
  // the background would be seen as a change of text.
  lifecycle_->set(AppLifecycle::paused);
  clock.advance(kRestrictedRefreshMs);
  QTest::qWait(200);  // nothing may come; a wrong refresh would answer within this
  EXPECT_EQ(text("restricted-decision"), closed);
  lifecycle_->set(AppLifecycle::resumed);
  clock.advance(kRestrictedRefreshMs);
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return text("restricted-decision").contains("next spring"); }, 5000));

  // Behind the appeal: no check, so the lifted decision is only seen after coming back.
  ASSERT_TRUE(click("restricted-appeal"));
  ASSERT_TRUE(waitFor("/complaints?type=decision"));
  setAccess(test::kAna, {{"kind", "ok"}});
  clock.advance(kRestrictedRefreshMs);
  QTest::qWait(200);
  // The service already says "ok", but the session in the program is still the restricted one,
  // which shows that nobody asked.
  EXPECT_TRUE(container().read(sessionProvider)->value().value()->isGate());
  container().read(routerProvider)->pop();
  ASSERT_TRUE(waitFor("/restricted"));
  clock.advance(kRestrictedRefreshMs);
  ASSERT_TRUE(waitFor("/home"));
}

// ---- leaving ----

TEST_F(GatesTest, LoggingOutForgetsTheDeviceClearsNotificationsAndWipesLocalData) {
  service_->addAccount(test::kAna, "ana");
  start(test::kAna);
  ASSERT_TRUE(waitFor("/home"));
  const QDir data(run_->container.read(dataFolderProvider));
  const QString db = data.filePath(AppDatabase::kFileName);
  // Both come in their own time after the home page. Without this wait the checks at the end could
  // pass because there had been nothing to remove.
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return devicesOf(test::kAna) == 1 && QFile::exists(db); }, 5000));
  makeLocalData();

  // Declined: nothing happens.
  detached(logOut(root_.get(), container()), [](const QString&) {});
  ASSERT_TRUE(waitShown("ask-cancel"));
  ASSERT_TRUE(click("ask-cancel"));
  test::flushEvents();
  EXPECT_EQ(location(), "/home");
  EXPECT_FALSE(shell_.calls.contains("clear"));

  detached(logOut(root_.get(), container()), [](const QString&) {});
  ASSERT_TRUE(waitShown("ask-ok"));
  ASSERT_TRUE(click("ask-ok"));
  ASSERT_TRUE(waitFor("/signin"));
  ASSERT_TRUE(waitWiped());
  EXPECT_FALSE(QFile::exists(db));
  // SQLite keeps these two files beside the database in write-ahead mode, and they can hold user
  // data as well.
  EXPECT_FALSE(QFile::exists(db + "-wal"));
  EXPECT_FALSE(QFile::exists(db + "-shm"));
  EXPECT_FALSE(QDir(folders_.filePath("media")).exists());
  EXPECT_FALSE(QDir(data.filePath("pending")).exists());
  EXPECT_TRUE(shell_.calls.contains("clear"));
  EXPECT_EQ(devicesOf(test::kAna), 0);
  EXPECT_FALSE(secrets_->values.contains(SessionStore::kCookieKey));
}

TEST_F(GatesTest, LoggingOutFromTheRestrictedScreenEndsTheSession) {
  service_->addAccount(test::kAna, "ana");
  setAccess(test::kAna, {{"kind", "closed"}, {"reason", "fraud"}});
  start(test::kAna);
  ASSERT_TRUE(waitFor("/restricted"));
  makeLocalData();
  ASSERT_TRUE(click("restricted-logout"));
  ASSERT_TRUE(waitShown("ask-ok"));
  ASSERT_TRUE(click("ask-ok"));
  // The sign-in page can come before the wipe is done, so the wipe has its own wait below.
  ASSERT_TRUE(waitFor("/signin"));
  EXPECT_FALSE(secrets_->values.contains(SessionStore::kCookieKey));
  ASSERT_TRUE(waitWiped());
  EXPECT_FALSE(QDir(folders_.filePath("media")).exists());
}

TEST_F(GatesTest, AWipeThatFailsIsLoggedAndTheUserIsStillSignedOut) {
  service_->addAccount(test::kAna, "ana");
  setAccess(test::kAna, {{"kind", "closed"}, {"reason", "fraud"}});
  bool wiped = false;
  overrides_ = [&wiped](ProviderContainer& c) {
    c.overrideWithValue(wipeLocalProvider, WipeLocal([&wiped]() -> QCoro::Task<void> {
                          wiped = true;
                          throw std::runtime_error("disk");
                          // Never reached, but it makes the lambda a coroutine: the exception then
                          // travels in the task to whoever awaits it instead of leaving the call
                          // itself.
                          co_return;
                        }));
  };
  start(test::kAna);
  ASSERT_TRUE(waitFor("/restricted"));
  test::LogCapture log;
  ASSERT_TRUE(click("restricted-logout"));
  ASSERT_TRUE(waitShown("ask-ok"));
  ASSERT_TRUE(click("ask-ok"));
  ASSERT_TRUE(waitFor("/signin"));
  // The flag is set just before the throw, so the events are flushed once more to let the failure
  // be caught and logged.
  ASSERT_TRUE(QTest::qWaitFor([&] { return wiped; }, 5000));
  test::flushEvents();
  // The line names the type of the exception but not its text, "disk".
  EXPECT_TRUE(log.mentions("the local data could not be wiped (runtime_error)"))
      << log.lines().join('\n').toStdString();
  EXPECT_FALSE(secrets_->values.contains(SessionStore::kCookieKey));
}

TEST_F(GatesTest, DeletingTheAccountFromTheConsentGate) {
  addOwing(test::kAna);
  start(test::kAna);
  ASSERT_TRUE(waitFor("/consent"));

  // Refused by the service: a toast, and the account stays.
  service_->failRoute("/api/account", 500, "internal");
  ASSERT_TRUE(click("consent-delete"));
  ASSERT_TRUE(waitShown("ask-ok"));
  ASSERT_TRUE(click("ask-ok"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return toast() == t(kEn, "error.generic"); }, 5000));
  EXPECT_EQ(location(), "/consent");
  EXPECT_TRUE(service_->service().accounts().byEmail(test::kAna).has_value());

  // Made only now, after the refused try. The second try relies on the fault above being used up
  // by the first.
  makeLocalData();
  ASSERT_TRUE(click("consent-delete"));
  ASSERT_TRUE(waitShown("ask-ok"));
  ASSERT_TRUE(click("ask-ok"));
  ASSERT_TRUE(waitFor("/signin"));
  EXPECT_FALSE(service_->service().accounts().byEmail(test::kAna).has_value());
  ASSERT_TRUE(waitWiped());
}

}  // namespace
}  // namespace mirelvoss
