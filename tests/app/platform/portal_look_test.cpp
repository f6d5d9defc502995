// The desktop's look on Linux against a fake portal on a private session bus.
#include "app/platform/linux/portal_look.h"

#include <gtest/gtest.h>
#include <QtTest/QTest>

#include "tests/app/support/fake_portal.h"
#include "tests/support/async_wait.h"
#include "tests/support/log_capture.h"
#include "tests/support/private_bus.h"

namespace mirelvoss {
namespace {

using test::FakePortal;
using test::PrivateBus;

const QString kAppearance = QStringLiteral("org.freedesktop.appearance");
const QString kColorScheme = QStringLiteral("color-scheme");
const QString kInterface = QStringLiteral("org.gnome.desktop.interface");
const QString kAnimations = QStringLiteral("enable-animations");

QMap<FakePortal::Key, QVariant> settings(uint colorScheme, bool animations) {
  return {{{kAppearance, kColorScheme}, QVariant::fromValue(colorScheme)},
          {{kInterface, kAnimations}, animations}};
}

bool waitForLook(const PortalLook& portal, PlatformLook expected) {
  return QTest::qWaitFor([&] { return portal.look().value() == expected; }, 5000);
}

// First in the program, so that it watches for changes before anything else used the bus.
TEST(PortalLookTest, FollowsThePortalsChangesAndNobodyElses) {
  PrivateBus bus;
  ASSERT_TRUE(bus.ok());
  FakePortal portal(bus, settings(1, false));
  ASSERT_TRUE(portal.ok());
  PortalLook look(bus.connect(QStringLiteral("app")));
  ASSERT_TRUE(waitForLook(look, {.dark = true, .reduceMotion = true}));

  // Another program says "light"; the round trip puts its signal on the way before the
  // portal's own change is sent.
  QDBusConnection impostor = bus.connect(QStringLiteral("impostor"));
  impostor.send(FakePortal::changedSignal(kAppearance, kColorScheme, QVariant::fromValue(2u)));
  impostor.call(QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
      QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping")));
  portal.change(kInterface, kAnimations, true);
  ASSERT_TRUE(waitForLook(look, {.dark = true, .reduceMotion = false}));

  // "No preference" is not dark; a value of another type or another setting changes nothing.
  portal.change(kAppearance, kColorScheme, QStringLiteral("1"));
  portal.change(kInterface, QStringLiteral("gtk-theme"), QStringLiteral("Adwaita-dark"));
  portal.change(kAppearance, kColorScheme, QVariant::fromValue(0u));
  EXPECT_TRUE(waitForLook(look, {.dark = false, .reduceMotion = false}));
  portal.change(kAppearance, kColorScheme, QVariant::fromValue(1u));
  EXPECT_TRUE(waitForLook(look, {.dark = true, .reduceMotion = false}));
}

TEST(PortalLookTest, StartsFromTheDesktopsSettingsOnNewAndOlderPortals) {
  for (bool older : {false, true}) {
    SCOPED_TRACE(older ? "older portal" : "portal");
    PrivateBus bus;
    ASSERT_TRUE(bus.ok());
    FakePortal portal(bus, settings(1, false), older);
    ASSERT_TRUE(portal.ok());
    PortalLook look(bus.connect(QStringLiteral("app")));
    EXPECT_TRUE(waitForLook(look, {.dark = true, .reduceMotion = true}));
  }
}

TEST(PortalLookTest, WithoutAPortalOrABusTheDefaultsStayAndOneLineSaysSo) {
  test::LogCapture log;
  auto logged = [&] {
    return std::count_if(log.lines().begin(), log.lines().end(), [](const QString& line) {
      return line.startsWith(QStringLiteral("mirelvoss device: the desktop's look"));
    });
  };
  {
    PortalLook look(QDBusConnection(QStringLiteral("no-bus")));
    EXPECT_EQ(look.look().value(), PlatformLook{});
    EXPECT_EQ(logged(), 1);
  }

  log.clear();
  PrivateBus bus;
  ASSERT_TRUE(bus.ok());
  QDBusConnection app = bus.connect(QStringLiteral("app"));
  PortalLook look(app);
  ASSERT_TRUE(QTest::qWaitFor([&] { return logged() > 0; }, 5000));
  // The second read's answer is in before this round trip's.
  app.call(QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
      QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping")));
  test::flushEvents();
  EXPECT_EQ(logged(), 1);
  EXPECT_EQ(look.look().value(), PlatformLook{});
}

}  // namespace
}  // namespace mirelvoss
