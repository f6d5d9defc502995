#include "app/core/config/config.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace mirelvoss {
namespace {

TEST(AppConfig, RealtimeAddressIsDerivedFromTheApiBase) {
  struct Case {
    const char* api;
    const char* realtime;
  };
  const Case cases[] = {
      {"https://api.example.org", "wss://api.example.org/ws"},
      {"http://127.0.0.1:8080", "ws://127.0.0.1:8080/ws"},
      {"https://api.example.org:8443/base/path?x=1#frag", "wss://api.example.org:8443/ws"},
      {"https://user:secret@api.example.org/", "wss://api.example.org/ws"},
      {"ftp://files.example.org", "ws://files.example.org/ws"},
      {"http://[::1]:9000", "ws://[::1]:9000/ws"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AppConfig::realtimeFor(QUrl(c.api)), QUrl(c.realtime)) << c.api;
  }
}

TEST(AppConfig, SettingsAreTrimmedAndABlankRealtimeSettingIsDerived) {
  AppConfig derived = AppConfig::fromSettings("  https://api.example.org \n", "   ");
  EXPECT_EQ(derived.api, QUrl("https://api.example.org"));
  EXPECT_EQ(derived.realtime, QUrl("wss://api.example.org/ws"));

  AppConfig given =
      AppConfig::fromSettings("http://localhost:8080", " wss://rt.example.org/socket ");
  EXPECT_EQ(given.api, QUrl("http://localhost:8080"));
  EXPECT_EQ(given.realtime, QUrl("wss://rt.example.org/socket"));
}

TEST(AppConfig, AnAddressThatDoesNotParseFailsTheRead) {
  EXPECT_THROW(AppConfig::fromSettings("not an address", ""), std::invalid_argument);
  EXPECT_THROW(AppConfig::fromSettings("https://api.example.org", "http://exa mple.org"),
               std::invalid_argument);
}

TEST(AppConfig, TheBuildsSettingsGiveAWorkingConfiguration) {
  AppConfig config = AppConfig::of();
  EXPECT_TRUE(config.api.isValid());
  EXPECT_FALSE(config.api.host().isEmpty());
  EXPECT_TRUE(config.realtime.scheme() == "ws" || config.realtime.scheme() == "wss");
}

}  // namespace
}  // namespace mirelvoss
