// The language of notification texts, and the autostart switch.
#include <gtest/gtest.h>
#include <QtTest/QTest>

#include "app/core/i18n/platform_language.h"
#include "app/core/session/session.h"
#include "app/features/notify/notify_wiring.h"
#include "app/features/notify/start_with_windows_setting.h"
#include "app/platform/platform_providers.h"
#include "tests/app/core/notify/fake_shell.h"
#include "tests/support/async_wait.h"
#include "tests/support/me_fixture.h"
#include "tests/support/memory_secret_store.h"

namespace mirelvoss {
namespace {

// Each row holds the account's language code, the desktop's locale and the language that must come
// out. An empty account code counts as no choice, so "" with de_DE gives de, just as signed out
// does. A signed-out ja_JP desktop ends at en, and so does the account code xx, here with fr_FR as
// the desktop.
TEST(NotifyLanguage, TheAccountsThenTheDesktopsThenEnglish) {
  struct Case {
    std::optional<std::string> uiLang;  // none: signed out
    QString desktop;
    const char* lang;
  } cases[] = {
      {"pt", "de_DE", "pt"},         {"", "de_DE", "de"},  // an account that chose none
      {std::nullopt, "de_DE", "de"}, {std::nullopt, "ja_JP", "en"}, {"xx", "fr_FR", "en"},
  };
  for (const Case& c : cases) {
    ProviderContainer container;
    container.overrideWithValue(platformLanguageProvider, c.desktop);
    auto secrets = std::make_shared<test::MemorySecretStore>();
    auto store = SessionStore::create(secrets);
    SessionValue initial = SessionValue::data(SessionState::signedOut());
    if (c.uiLang) {
      Json me = test::meJson("u1");
      me["uiLang"] = *c.uiLang;
      initial = SessionValue::data(SessionState::of(MeDto::fromJson(me)));
    }
    // The controller takes its first value from the argument, so no row has to sign in. The
    // override must be in place before currentLang reads the container.
    auto session = SessionController::create(
        Api::create(QUrl("http://127.0.0.1:1"), store, std::make_shared<QNetworkAccessManager>()),
        store, nullptr, initial);
    container.overrideWithValue(sessionProvider, session);
    EXPECT_EQ(currentLang(container), c.lang) << c.desktop.toStdString();
  }
}

TEST(AutostartSwitch, ShowsOnAtOnceThenTheHostsAnswer) {
  test::FakeShell shell;
  shell.autostartAnswer = false;  // the host refuses
  ProviderContainer container;
  container.overrideWithValue(desktopShellProvider, static_cast<DesktopShell*>(&shell));
  container.overrideWithValue(
      secretStoreProvider,
      std::shared_ptr<SecretStore>(std::make_shared<test::MemorySecretStore>()));
  auto setting = container.read(startWithWindowsProvider);
  // The setting has no value until its first load ends. Listening starts after that, so seen holds
  // just the changes that set causes.
  ASSERT_TRUE(QTest::qWaitFor([&] { return setting->value().has_value(); }, 5000));
  EXPECT_EQ(setting->value(), false);
  std::vector<std::optional<bool>> seen;
  Subscription watch = setting->listen([&](const std::optional<bool>& v) { seen.push_back(v); });
  test::await(setting->set(true));
  // The order matters: the switch moves to true before the host has replied, then goes back to
  // false on the refusal.
  EXPECT_EQ(seen, (std::vector<std::optional<bool>>{true, false}));

  // Without a shell the switch is off and stays so.
  ProviderContainer bare;
  // The provider holds a null pointer here, so the setting has to load and take a set with no host
  // to ask.
  bare.overrideWithValue(desktopShellProvider, static_cast<DesktopShell*>(nullptr));
  auto off = bare.read(startWithWindowsProvider);
  ASSERT_TRUE(QTest::qWaitFor([&] { return off->value().has_value(); }, 5000));
  test::await(off->set(true));
  EXPECT_EQ(off->value(), false);
}

}  // namespace
}  // namespace mirelvoss
