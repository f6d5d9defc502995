/*
 * Checks that TrayIcon keeps what was asked for apart from what is on the screen. set stores the
 * look and then adds or modifies the icon through the port, which may refuse. The stored look is
 * what lets the icon come back when the notification area restarts, until remove withdraws the
 * wish. FakeTray logs the port calls and keeps the last look and the balloons.
 */
#include "host/common/tray.h"

#include <gtest/gtest.h>

#include "tests/host/common/host_fakes.h"

namespace mirelvoss::host {
namespace {

using testing::FakeTray;

TEST(HostTray, SetAddsThenModifies) {
  FakeTray port;
  TrayIcon tray(port);
  EXPECT_TRUE(tray.set(true, u"Open", u"Quit now", true));
  EXPECT_TRUE(tray.present());
  EXPECT_TRUE(port.shownLook->dot);
  EXPECT_TRUE(port.shownLook->rtl);
  // The icon is present by now, so this call modifies it. A second add would show up in the log.
  EXPECT_TRUE(tray.set(false, u"Open", u"Quit now", false));
  EXPECT_EQ(port.log, (std::vector<std::string>{"add", "modify"}));
  EXPECT_FALSE(port.shownLook->dot);
}

TEST(HostTray, EmptyLabelsShowTheDefaults) {
  FakeTray port;
  TrayIcon tray(port);
  tray.set(false, u"", u"", false);
  EXPECT_EQ(port.shownLook->openLabel, u"Mirelvoss");
  EXPECT_EQ(port.shownLook->quitLabel, u"Quit");
  // The state tells the labels as they were set.
  EXPECT_EQ(tray.stateMap(), engine::Value(engine::ValueMap{{"wanted", true},
                                                            {"present", true},
                                                            {"dot", false},
                                                            {"openLabel", ""},
                                                            {"quitLabel", ""}}));
}

TEST(HostTray, ComesBackWhenTheAreaRestarts) {
  FakeTray port;
  port.accepts = false;
  TrayIcon tray(port);
  // The add is refused and set says so, but the wish stays. Without it areaRestarted would have
  // nothing to bring back.
  EXPECT_FALSE(tray.set(true, u"\u00d6ffnen", u"Beenden", false));
  EXPECT_TRUE(tray.wanted());
  EXPECT_FALSE(tray.present());
  port.accepts = true;
  tray.areaRestarted();
  EXPECT_TRUE(tray.present());
  EXPECT_EQ(tray.stateMap()["openLabel"], engine::Value("\xc3\x96"
                                                        "ffnen"));
  // A failed modify adds the icon again.
  port.modifies = false;
  port.log.clear();
  EXPECT_TRUE(tray.set(false, u"", u"", false));
  EXPECT_EQ(port.log, (std::vector<std::string>{"modify", "add"}));
  // Not wanted: a restart leaves it away.
  tray.remove();
  port.log.clear();
  tray.areaRestarted();
  EXPECT_TRUE(port.log.empty());
}

TEST(HostTray, HintOnlyWhilePresentAndCutToItsFields) {
  FakeTray port;
  TrayIcon tray(port);
  tray.hint(u"title", u"text");
  EXPECT_TRUE(port.balloons.empty());
  tray.set(false, u"", u"", false);
  tray.hint(std::u16string(100, u't'), std::u16string(300, u'x'));
  // The hint sent before the icon was there is dropped, not kept for later, so only the second one
  // counts.
  ASSERT_EQ(port.balloons.size(), 1u);
  // Windows gives the balloon title 64 units and its text 256, each with the terminator, which
  // leaves 63 and 255.
  EXPECT_EQ(port.balloons[0].first.size(), 63u);
  EXPECT_EQ(port.balloons[0].second.size(), 255u);
}

}  // namespace
}  // namespace mirelvoss::host
