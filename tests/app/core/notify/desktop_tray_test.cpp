// The tray in step with the application, its one-time hint and quit, and autostart's default.
#include "app/core/notify/desktop_tray.h"

#include <gtest/gtest.h>

#include "app/core/i18n/t.h"
#include "tests/app/core/notify/fake_shell.h"
#include "tests/support/async_wait.h"
#include "tests/support/log_capture.h"
#include "tests/support/memory_secret_store.h"

namespace mirelvoss {
namespace {

class Tray : public ::testing::Test {
 protected:
  // Labels and hints are compared with t(), so the texts must be loaded before a tray is built.
  void SetUp() override { setAppTexts(Texts::load()); }

  std::shared_ptr<DesktopTray> started(std::function<QCoro::Task<void>()> beforeQuit = {}) {
    auto tray = std::make_shared<DesktopTray>(shell_, store_, std::move(beforeQuit));
    tray->start();
    return tray;
  }

  test::FakeShell shell_;
  // Shared by the trays of one test, so a second tray finds the keys of the first, as after a
  // restart.
  std::shared_ptr<test::MemorySecretStore> store_ = std::make_shared<test::MemorySecretStore>();
};

// Four calls give three updates: the first state, the dot and the change to Arabic. The repeated
// call equals the last state and is dropped.
TEST_F(Tray, TheHostHearsOnlyOfChanges) {
  auto tray = started();
  test::await(tray->show(false, "en"));
  test::await(tray->show(false, "en"));
  test::await(tray->show(true, "en"));
  test::await(tray->show(true, "ar"));
  ASSERT_EQ(shell_.trays.size(), 3u);
  EXPECT_EQ(shell_.trays[0].openLabel, t("native.tray.open", u"en"));
  EXPECT_EQ(shell_.trays[0].quitLabel, t("native.tray.quit", u"en"));
  EXPECT_FALSE(shell_.trays[1].rtl);
  EXPECT_TRUE(shell_.trays[2].dot);
  EXPECT_TRUE(shell_.trays[2].rtl);
  EXPECT_EQ(shell_.trays[2].quitLabel, t("native.tray.quit", u"ar"));
}

// A refused state is not remembered as shown. The refused request and its repeat make two; the
// third call matches what the host took and is dropped.
TEST_F(Tray, ATrayTheHostRefusedIsAskedForAgain) {
  auto tray = started();
  shell_.trayTaken = false;
  test::await(tray->show(true, "en"));
  shell_.trayTaken = true;
  test::await(tray->show(true, "en"));
  test::await(tray->show(true, "en"));
  EXPECT_EQ(shell_.trays.size(), 2u);
}

TEST_F(Tray, TheHintShowsOncePerInstallation) {
  auto tray = started();
  // The hint has no language of its own; it uses the one from the latest show().
  test::await(tray->show(false, "de"));
  shell_.hide();
  shell_.hide();  // two at once show one
  test::flushEvents();
  EXPECT_EQ(shell_.hints, QStringList{t("native.tray.hintTitle", u"de")});
  EXPECT_EQ(store_->values[kTrayHintKey], "shown");

  // Also after a restart.
  tray->dispose();
  auto again = started();
  shell_.hide();
  test::flushEvents();
  EXPECT_EQ(shell_.hints.size(), 1);
}

// The key is written before the hint shows. The other order would repeat the hint at each hide
// while the store fails.
TEST_F(Tray, AHintKeyThatCannotBeKeptShowsNoHintYet) {
  store_->fail = [](const QString& op, const QString&) { return op == "write"; };
  auto tray = started();
  shell_.hide();
  test::flushEvents();
  store_->fail = {};
  shell_.hide();
  test::flushEvents();
  // The failed write left no key, so the second hide shows it; nothing blocks for good.
  EXPECT_EQ(shell_.hints.size(), 1);
}

// The quit waits for beforeQuit to finish, and a second request during that wait neither runs it
// again nor adds another quit.
TEST_F(Tray, QuitEndsFirstThenQuitsOnce) {
  int ended = 0;
  std::optional<Completer<>> ending(std::in_place);
  auto tray = started([&]() -> QCoro::Task<void> {
    ++ended;
    SharedFuture<> done = ending->future();
    co_await done;
  });
  shell_.askQuit();
  test::flushEvents();
  shell_.askQuit();
  test::flushEvents();
  EXPECT_EQ(ended, 1);
  EXPECT_TRUE(shell_.calls.isEmpty());
  ending->complete();
  test::flushEvents();
  EXPECT_EQ(shell_.calls, QStringList{"quit"});
}

// The stored key, not the host's state, says whether the default was applied. With the key present
// the second run leaves the host alone, so the user's own change survives.
TEST_F(Tray, AutostartDefaultIsAppliedOnce) {
  auto autostart = std::make_shared<StartWithWindows>(shell_, store_);
  test::await(autostart->applyDefault());
  EXPECT_EQ(store_->values[kAutostartKey], "on");
  EXPECT_TRUE(shell_.autostartOn);
  // Turned off outside the program: a second start leaves it so.
  shell_.autostartOn = false;
  test::await(autostart->applyDefault());
  EXPECT_EQ(shell_.calls, QStringList{"autostart.set on"});
  EXPECT_FALSE(test::await(autostart->isOn()));
}

// The two failures end differently. A store that cannot be read leaves no key, so the next start
// tries again; a host that refuses is recorded as "off" and not asked again.
TEST_F(Tray, ARefusingHostIsWrittenOffAndAStoreFailureRetried) {
  shell_.autostartAnswer = false;
  auto autostart = std::make_shared<StartWithWindows>(shell_, store_);
  store_->fail = [](const QString& op, const QString&) { return op == "read"; };
  test::LogCapture log;
  test::await(autostart->applyDefault());
  EXPECT_FALSE(store_->values.contains(kAutostartKey));
  // Named as this desktop knows it: Windows only on Windows.
#ifdef Q_OS_WIN
  EXPECT_TRUE(log.mentions("tray: starting with Windows could not be set up ("))
      << log.lines().join("\n").toStdString();
#else
  EXPECT_TRUE(log.mentions("tray: starting at login could not be set up ("))
      << log.lines().join("\n").toStdString();
  EXPECT_FALSE(log.mentions("Windows")) << log.lines().join("\n").toStdString();
#endif
  store_->fail = {};
  test::await(autostart->applyDefault());
  EXPECT_EQ(store_->values[kAutostartKey], "off");
}

TEST_F(Tray, TheSwitchKeepsTheChoiceAndGivesTheHostsAnswer) {
  auto autostart = std::make_shared<StartWithWindows>(shell_, store_);
  shell_.autostartAnswer = false;
  EXPECT_FALSE(test::await(autostart->set(true)));
  EXPECT_EQ(store_->values[kAutostartKey], "on");
  shell_.autostartAnswer = true;
  // The host agrees this time and the result is still false, so a false result does not by itself
  // mean refusal.
  EXPECT_FALSE(test::await(autostart->set(false)));
  EXPECT_EQ(store_->values[kAutostartKey], "off");
}

}  // namespace
}  // namespace mirelvoss
