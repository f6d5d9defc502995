// The update screens in the whole program against the local service's offer: the gate over the
// sign-in screen with a working title bar, the required screen's failed download, and the
// settings card through its states with an installer the test controls.
#include <QAbstractButton>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

#include "app/app.h"
#include "app/core/i18n/t.h"
#include "app/features/common/in_view.h"
#include "app/features/gate/router.h"
#include "app/features/update/update_gate.h"
#include "app/features/update/update_installer.h"
#include "app/features/update/update_screens.h"
#include "base/manual_clock.h"
#include "base/provider_scope.h"
#include "base/shared_future.h"
#include "tests/app/features/update/update_fixture.h"
#include "tests/app/support/app_run.h"
#include "tests/support/local_service.h"
#include "tests/support/memory_secret_store.h"
#include "tests/support/screens.h"

namespace mirelvoss {
namespace {

const QLocale kUpdateLocale("en");

// Each install waits until the test ends it, normally or with a failure.
class HeldInstaller : public UpdateInstaller {
 public:
  // The call is recorded before the wait, so a test can look at its arguments while the install is
  // still open.
  QCoro::Task<void> install(UpdateInfo update, QUrl manifestUrl) override {
    calls.append({update, manifestUrl});
    Completer<bool> done;
    // The copy shares its state with the local completer, which is how finish() reaches the
    // coroutine waiting here. A second install replaces it, so finish() ends the latest call.
    pending = done;
    SharedFuture<bool> outcome = done.future();
    // False becomes the exception a failed download throws, and true lets the coroutine return
    // normally.
    if (!co_await outcome) throw UpdateDownloadException("the SHA-256 does not match");
  }
  // Needs an install that has already begun; before that no coroutine waits on this completer.
  void finish(bool ok) { pending.complete(ok); }

  QList<QPair<UpdateInfo, QUrl>> calls;
  Completer<bool> pending;
};

class UpdateScreens : public ::testing::Test {
 protected:
  void SetUp() override { setAppTexts(Texts::load()); }
  void TearDown() override {
    // The root works on the container inside the run, so it has to go first.
    root_.reset();
    run_.reset();
  }
  // The offer and the overrides are in place before any widget exists. Tests add their own
  // overrides between this call and showRoot().
  void start(localservice::UpdateOffer offer) {
    test::offerUpdate(service_, std::move(offer));
    run_ = std::make_unique<test::AppRun>(service_.baseUrl(), secrets_, clock_, &frame_);
    test::configureUpdates(run_->container, service_, clock_);
  }
  void showRoot() {
    root_ = std::make_unique<MirelvossApp>(run_->container);
    root_->resize(1000, 700);
    root_->show();
  }
  // Reading also starts the check when nothing else has, so this works without a root window. It
  // gives false when the wait runs out.
  bool checked() {
    return QTest::qWaitFor([&] {
      return run_->container.read(updateProvider).state() ==
             AsyncValue<std::optional<UpdateInfo>>::State::Data;
    });
  }
  template <class W = QWidget>
  W* shown(const char* name) {
    return test::shown<W>(root_.get(), name);
  }

  test::LocalService service_;
  test::TrustTestCertificate trust_;
  ManualClock clock_{1'700'000'000'000};
  std::shared_ptr<test::MemorySecretStore> secrets_ = std::make_shared<test::MemorySecretStore>();
  test::FakeFrame frame_;
  std::unique_ptr<test::AppRun> run_;
  std::unique_ptr<MirelvossApp> root_;
};

TEST_F(UpdateScreens, AMandatoryUpdateStandsInPlaceOfSignInWhileTheTitleBarKeepsWorking) {
  // The running build counts as 2: a minimum of 3 makes the update mandatory here, and a minimum
  // of 2 further down no longer does.
  start({.build = 5, .minimumBuild = 3});
  showRoot();
  ASSERT_TRUE(checked());
  // The router still arrives at the sign-in location. The gate changes what is shown there, not
  // where the application is.
  ASSERT_TRUE(test::waitForLocation(*run_->container.read(routerProvider), "/signin"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return shown("update-required") != nullptr; }));
  EXPECT_EQ(shown("sign-in-screen"), nullptr);
  // The text names the host alone, without the port.
  EXPECT_EQ(shown<QLabel>("update-web")->accessibleName(),
            t(kUpdateLocale, "native.update.web", {{"app", "127.0.0.1"}}));
  auto* minimize = shown<QAbstractButton>("caption-minimize");
  ASSERT_NE(minimize, nullptr);
  // The click has to get through to the frame, which shows that the gate leaves the title bar
  // uncovered.
  QTest::mouseClick(minimize, Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([&] { return frame_.calls.contains("minimize"); }));

  // A later check without the mandatory update lets the application through again.
  service_.service().downloads().set({.build = 5, .minimumBuild = 2});
  // Changing the offer alone has no effect on a result the provider already holds, so it is made
  // to check again.
  run_->container.invalidate(updateProvider);
  ASSERT_TRUE(checked());
  ASSERT_TRUE(QTest::qWaitFor([&] { return shown("sign-in-screen") != nullptr; }));
  EXPECT_EQ(shown("update-required"), nullptr);
}

TEST_F(UpdateScreens, BackInFrontADayAfterTheLastFetchTheRootChecksAgain) {
  start({.build = 3, .minimumBuild = 2});
  // Replaced before the root is built, so that the root listens to the notifier this test drives.
  auto lifecycle = std::make_shared<LifecycleNotifier>(AppLifecycle::resumed);
  run_->container.overrideWithValue(appLifecycleProvider, lifecycle);
  showRoot();
  ASSERT_TRUE(checked());
  auto updateClock = run_->container.read(updateClockProvider);
  const QDateTime first = clock_.now();
  ASSERT_EQ(updateClock->last, first);
  // Coming back is a change from inactive to resumed, so both steps are needed.
  auto comeBack = [&] {
    lifecycle->set(AppLifecycle::inactive);
    lifecycle->set(AppLifecycle::resumed);
    test::flushEvents();
  };
  // One minute short of the limit, so coming back leaves the result as it is.
  clock_.advance(kUpdateStaleMs - 60'000);
  comeBack();
  EXPECT_EQ(run_->container.read(updateProvider).state(),
            AsyncValue<std::optional<UpdateInfo>>::State::Data);
  // Together the two steps make exactly kUpdateStaleMs since the first fetch, and the limit itself
  // counts as stale.
  clock_.advance(60'000);
  comeBack();
  // Only a fetch that succeeds moves this time, so reaching the present moment proves a second
  // one.
  ASSERT_TRUE(QTest::qWaitFor([&] { return updateClock->last == clock_.now(); }));
  EXPECT_NE(clock_.now(), first);
}

TEST_F(UpdateScreens, AnOptionalUpdateNeverBlocks) {
  start({.build = 3, .minimumBuild = 2});
  showRoot();
  ASSERT_TRUE(checked());
  ASSERT_TRUE(test::waitForLocation(*run_->container.read(routerProvider), "/signin"));
  EXPECT_NE(shown("sign-in-screen"), nullptr);
  // Searches the whole tree, so a required screen that exists but is hidden would fail too.
  EXPECT_EQ(root_->findChild<QWidget*>("update-required"), nullptr);
}

TEST_F(UpdateScreens, ADownloadFailingItsDigestShowsTheFailureAndTheButtonAgain) {
  // The service announces a digest that the installer file does not have, so the real installer
  // downloads it and then refuses it.
  start({.build = 5, .minimumBuild = 3, .sha256 = std::string(64, 'a')});
  showRoot();
  ASSERT_TRUE(QTest::qWaitFor([&] { return shown("update-required") != nullptr; }));
  auto* install = shown<QAbstractButton>("update-install");
  EXPECT_EQ(shown("update-failed"), nullptr);
  install->click();
  // The button is locked within the click itself, before any event runs, so a second click cannot
  // start another download.
  EXPECT_FALSE(install->isEnabled());
  EXPECT_EQ(install->text(), t(kUpdateLocale, "native.update.downloading"));
  // A longer wait than elsewhere, because a whole download over TLS has to end first.
  ASSERT_TRUE(QTest::qWaitFor([&] { return shown("update-failed") != nullptr; }, 10'000));
  EXPECT_EQ(shown<QLabel>("update-failed")->accessibleName(),
            t(kUpdateLocale, "native.update.failed"));
  // The same button is checked, so the screen keeps it through the failure and allows a retry.
  EXPECT_TRUE(install->isEnabled());
  EXPECT_EQ(install->text(), t(kUpdateLocale, "native.update.requiredInstall"));
}

TEST_F(UpdateScreens, TheCardOffersAnOptionalUpdateThroughItsStates) {
  start({.version = "0.2.0", .build = 3, .minimumBuild = 1});
  auto installer = std::make_shared<HeldInstaller>();
  // The cast gives the pointer the interface type the provider holds. It has to be set before the
  // card is built.
  run_->container.overrideWithValue(updateInstallerProvider,
                                    std::static_pointer_cast<UpdateInstaller>(installer));
  ASSERT_TRUE(checked());
  // The page owns the card and leaves scope before TearDown drops the container they both use.
  QWidget page;
  ProviderScope::attach(&page, &run_->container);
  auto* card = new UpdateCard(run_->container, &page);
  page.resize(400, 300);
  page.show();
  // The parts are looked up anew at each use, so no pointer is kept across a change of state.
  auto title = [&] { return test::shown<QLabel>(&page, "update-card-title"); };
  auto button = [&] { return test::shown<QAbstractButton>(&page, "update-card-install"); };
  auto note = [&] { return test::shown<QLabel>(&page, "group-note"); };
  ASSERT_TRUE(QTest::qWaitFor([&] { return title() != nullptr; }));
  EXPECT_EQ(title()->text(), t(kUpdateLocale, "native.update.available", {{"version", "0.2.0"}}));
  EXPECT_GE(button()->height(), 44);
  EXPECT_EQ(note(), nullptr);

  button()->click();
  ASSERT_TRUE(QTest::qWaitFor([&] { return button() && !button()->isEnabled(); }));
  EXPECT_EQ(card->state(), InstallState::busy);
  EXPECT_EQ(button()->text(), t(kUpdateLocale, "native.update.downloading"));
  ASSERT_EQ(installer->calls.size(), 1);
  // The installer receives the manifest address as well, because the file name in the entry is
  // resolved against it.
  EXPECT_EQ(installer->calls.front().second, *run_->container.read(updateUrlProvider));

  installer->finish(false);
  ASSERT_TRUE(QTest::qWaitFor([&] { return note() != nullptr; }));
  EXPECT_EQ(note()->text(), t(kUpdateLocale, "native.update.failed"));
  EXPECT_TRUE(button()->isEnabled());
  EXPECT_EQ(button()->text(), t(kUpdateLocale, "native.update.install"));

  button()->click();  // a retry
  // Busy has to be reached before finish(), so that the completer belongs to the retry and not to
  // the install that already failed.
  ASSERT_TRUE(QTest::qWaitFor([&] { return card->state() == InstallState::busy; }));
  installer->finish(true);  // came back: idle again, no failure shown
  ASSERT_TRUE(QTest::qWaitFor([&] { return card->state() == InstallState::idle && !note(); }));
  EXPECT_EQ(installer->calls.size(), 2);

  // A mandatory update is the gate's: the card shows nothing.
  service_.service().downloads().set({.build = 5, .minimumBuild = 3});
  run_->container.invalidate(updateProvider);
  ASSERT_TRUE(QTest::qWaitFor([&] { return title() == nullptr; }));
  test::flushEvents();
  // The group must be gone from the tree, not merely hidden.
  EXPECT_EQ(card->findChild<QWidget*>("group"), nullptr);
}

}  // namespace
}  // namespace mirelvoss
