// The update decision, the manifest address, the staleness rule, one fetch against a scripted
// server (status, body, time-out on a manual clock), and the provider over the local service's
// TLS port.
#include <QSslConfiguration>
#include <QTest>

#include <gtest/gtest.h>

#include "app/features/auth/sign_in.h"
#include "app/features/update/update_check.h"
#include "base/manual_clock.h"
#include "tests/app/core/net/http_test_server.h"
#include "tests/app/features/update/update_fixture.h"
#include "tests/support/async_wait.h"
#include "tests/support/local_service.h"

namespace mirelvoss {
namespace {

// Each pair reads as minimum build, then newest build, so {3, 5} is an entry with minimumBuild 3
// and build 5. A platform given no pair keeps no entry at all. The other fields hold the same
// filler in each entry, so only the two builds can make cases differ.
DownloadsManifest manifestOf(std::optional<std::pair<int, int>> windows,
                             std::optional<std::pair<int, int>> android = std::nullopt) {
  DownloadsManifest manifest;
  manifest.schema = 1;
  auto entry = [](std::pair<int, int> builds) {
    return DownloadEntry{.version = "0.2.0",
                         .build = builds.second,
                         .minimumBuild = builds.first,
                         .file = "setup.exe",
                         .size = 1,
                         .sha256 = "00",
                         .published = "2026-01-01T00:00:00.000Z"};
  };
  if (windows) manifest.windows = entry(*windows);
  if (android) manifest.android = entry(*android);
  return manifest;
}

// The three outcomes are named here because checkFor spreads them over an empty optional and the
// mandatory flag.
TEST(CheckFor, DecidesByTheMinimumAndTheNewestBuildOfThePlatformsEntry) {
  enum class Is { none, optional, mandatory };
  struct Case {
    const char* name;
    DownloadsManifest manifest;
    const char* platform;
    Is expected;
  };
  const Case cases[] = {
      {"below the minimum", manifestOf({{3, 5}}), "windows", Is::mandatory},
      {"allowed but older", manifestOf({{2, 3}}), "windows", Is::optional},
      {"the newest build", manifestOf({{1, 2}}), "windows", Is::none},
      {"newer than the manifest knows", manifestOf({{1, 1}}), "windows", Is::none},
      {"no windows entry, a newer android one", manifestOf(std::nullopt, {{3, 5}}), "windows",
       Is::none},
      {"the android entry for android", manifestOf({{1, 2}}, {{3, 5}}), "android", Is::mandatory},
      {"a platform the manifest has no key for", manifestOf({{3, 5}}), "linux", Is::none},
  };
  for (const Case& c : cases) {
    // Build 2 asks in each case. Against {3, 5} it is below the minimum, so the update is
    // mandatory; against {2, 3} it is still allowed but older, so the update is optional. {1, 2}
    // gives none because equal is new enough, and {1, 1} gives none because a lower build is never
    // offered.
    const std::optional<UpdateInfo> update = checkFor(c.manifest, c.platform, 2);
    const Is got = !update ? Is::none : update->mandatory ? Is::mandatory : Is::optional;
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

// The host of the API address decides whether there is an address at all, and the update host
// supplies where it points.
TEST(UpdateUrl, OnlyTheProductionApiHostHasAManifestOnTheUpdateHostOverHttps) {
  struct Case {
    const char* api;
    const char* production;
    const char* updateHost;
    std::optional<QString> expected;
  };
  // The second case matches although the API address has capitals and port 8443, so neither counts
  // in the comparison. The third turns an http API on port 4000 into an https manifest on port
  // 4001: scheme and port are not taken over from the API address. An empty production host or
  // update host gives no address, and neither does an update host that carries a user name.
  const Case cases[] = {
      {"https://api.example.app", "api.example.app", "example.app",
       QStringLiteral("https://example.app/download/files/latest.json")},
      {"https://API.Example.app:8443", "api.example.app", "example.app:9443",
       QStringLiteral("https://example.app:9443/download/files/latest.json")},
      {"http://127.0.0.1:4000", "127.0.0.1", "127.0.0.1:4001",
       QStringLiteral("https://127.0.0.1:4001/download/files/latest.json")},
      {"https://dev.example.app", "api.example.app", "example.app", std::nullopt},
      {"https://api.example.app", "", "example.app", std::nullopt},
      {"https://api.example.app", "api.example.app", "", std::nullopt},
      {"https://api.example.app", "api.example.app", "user@evil.example", std::nullopt},
  };
  for (const Case& c : cases) {
    AppConfig config = AppConfig::fromSettings(c.api, {});
    // Both host fields are replaced after fromSettings, so a case depends only on its own three
    // strings.
    config.productionApiHost = c.production;
    config.updateHost = c.updateHost;
    const std::optional<QUrl> url = updateUrl(config);
    EXPECT_EQ(url ? std::optional<QString>(url->toString()) : std::nullopt, c.expected) << c.api;
  }
}

TEST(UpdateClock, IsStaleWhenNeverFetchedOrADayOld) {
  const QDateTime fetched = QDateTime::fromMSecsSinceEpoch(1'700'000'000'000);
  UpdateClock clock;
  // Without a last fetch even the same moment counts as stale, which makes the first check due at
  // once.
  EXPECT_TRUE(clock.stale(fetched));
  clock.last = fetched;
  EXPECT_FALSE(clock.stale(fetched.addSecs(23 * 3600 + 59 * 60)));
  // The limit itself belongs to the stale side: one millisecond less is still fresh, while 24 *
  // 3600 * 1000 = 86'400'000 ms is stale.
  EXPECT_FALSE(clock.stale(fetched.addMSecs(kUpdateStaleMs - 1)));
  EXPECT_TRUE(clock.stale(fetched.addMSecs(86'400'000)));
}

// Real requests go to a scripted server, while time moves only when a test advances the manual
// clock.
class FetchUpdate : public ::testing::Test {
 protected:
  // Asks as build 2 on windows, so the {3, 5} manifest used below means a mandatory update. It
  // blocks until the task is done and therefore suits only replies that come by themselves.
  std::optional<UpdateInfo> fetch(const QString& path) {
    return test::await(fetchUpdate(client_, server_.base().resolved(QUrl(path)), clock_,
                                   updateClock_, "windows", 2));
  }

  test::HttpTestServer server_;
  ManualClock clock_{1'700'000'000'000};
  UpdateClock updateClock_;
  // Declared last, so the fixture lets go of the client before the clocks and the server.
  std::shared_ptr<QNetworkAccessManager> client_ = std::make_shared<QNetworkAccessManager>();
};

// A result of none could also mean that no update is due, so each case looks at the clock as well.
TEST_F(FetchUpdate, AnythingButAReadableManifestGivesNoneAndLeavesTheClock) {
  const QByteArray good = QByteArray::fromStdString(manifestOf({{3, 5}}).toJson().dump());
  struct Case {
    const char* name;
    test::HttpReply reply;
  };
  // The byte 0xFF never occurs in UTF-8. Putting it inside the version string leaves the JSON
  // structure whole, so only the encoding is wrong.
  QByteArray badUtf8 = good;
  badUtf8.replace("0.2.0", "0.2\xff");
  // The error and the redirect carry the good manifest as their body, so the status alone has to
  // turn them down.
  const Case cases[] = {
      {"an error status", {500, {}, good}},
      {"a redirect", {302, {{"location", "/elsewhere"}}, good}},
      {"text that is not UTF-8", {200, {}, badUtf8}},
      {"text that is not JSON", {200, {}, "{\"schema\":"}},
      {"a missing field", {200, {}, R"({"schema":1,"windows":{"version":"1","build":5}})"}},
      {"a mistyped field", {200, {}, R"({"schema":"1"})"}},
  };
  for (const Case& c : cases) {
    server_.on("/m.json", c.reply);
    EXPECT_EQ(fetch("/m.json"), std::nullopt) << c.name;
    // An empty last keeps the clock stale, so a failed fetch does not put off the next check by a
    // day.
    EXPECT_FALSE(updateClock_.last) << c.name;
  }
  // The same path with the good body succeeds, which shows that the cases above failed because of
  // their replies and not because of the set-up.
  server_.on("/m.json", test::HttpReply{200, {}, good});
  const std::optional<UpdateInfo> update = fetch("/m.json");
  ASSERT_TRUE(update);
  EXPECT_TRUE(update->mandatory);
  EXPECT_EQ(updateClock_.last, clock_.now());
}

TEST_F(FetchUpdate, AnAnswerLaterThanTenSecondsGivesNone) {
  server_.hold("/slow.json");
  // Started directly because fetch() would block until the result, and here the clock has to move
  // while the request is open.
  auto task = fetchUpdate(client_, server_.base().resolved(QUrl("/slow.json")), clock_,
                          updateClock_, "windows", 2);
  SharedFuture<std::optional<UpdateInfo>> result = share(std::move(task));
  // The request must have reached the server before the clock moves, so that the time-out falls on
  // a request that is waiting for its answer.
  ASSERT_TRUE(QTest::qWaitFor([&] { return server_.heldCount() == 1; }));
  // One millisecond short of the limit the task must still be waiting, and the next millisecond
  // ends it. The flush in between gives an early end the chance to show itself.
  clock_.advance(kUpdateTimeoutMs - 1);
  test::flushEvents();
  EXPECT_FALSE(result.isFinished());
  clock_.advance(1);
  EXPECT_EQ(test::await(result), std::nullopt);
  // The answer that comes after the time-out changes nothing.
  server_.write(
      0, test::HttpReply{200, {}, QByteArray::fromStdString(manifestOf({{3, 5}}).toJson().dump())}
             .bytes());
  test::flushEvents();
  EXPECT_FALSE(updateClock_.last);
}

TEST(UpdateProvider, ReadsTheOfferOverTlsOnlyForTheProductionHost) {
  test::LocalService service;
  // Replaces the default TLS configuration before any request is made. Without it the handshake
  // would fail on the test certificate.
  test::TrustTestCertificate trust;
  test::offerUpdate(service, {.build = 5, .minimumBuild = 3});
  ManualClock clock{1'700'000'000'000};

  ProviderContainer production;
  test::configureUpdates(production, service, clock);
  // Reading the provider is what starts the check; the later reads only poll until it holds data.
  ASSERT_TRUE(QTest::qWaitFor([&] {
    return production.read(updateProvider).state() ==
           AsyncValue<std::optional<UpdateInfo>>::State::Data;
  }));
  const AsyncValue<std::optional<UpdateInfo>> checked = production.read(updateProvider);
  const std::optional<UpdateInfo>* update = checked.value();
  // Two layers have to be there: the pointer says that the check has a value, the optional that
  // this value is an update.
  ASSERT_TRUE(update && *update);
  EXPECT_TRUE((*update)->mandatory);
  EXPECT_EQ((*update)->entry.build, 5);
  EXPECT_EQ(production.read(updateClockProvider)->last, clock.now());

  // Elsewhere than production there is no address, so nothing is asked and nothing offered.
  test::HttpTestServer elsewhere;
  // A container of its own starts without the result and the clock of the first one.
  ProviderContainer development;
  test::configureUpdates(development, service, clock);
  AppConfig config = AppConfig::fromSettings(elsewhere.base().toString(), {});
  config.productionApiHost = "api.mirelvoss.app";
  config.updateHost = "127.0.0.1:" + QString::number(elsewhere.port());
  // Takes the place of the production configuration that configureUpdates has just set, and so has
  // to come after it.
  development.overrideWithValue(appConfigProvider, config);
  EXPECT_EQ(development.read(updateUrlProvider), std::nullopt);
  // Data is there on the first read, without waiting, because a missing address ends the check
  // before any request.
  const AsyncValue<std::optional<UpdateInfo>> none = development.read(updateProvider);
  EXPECT_EQ(none.state(), AsyncValue<std::optional<UpdateInfo>>::State::Data);
  EXPECT_EQ(*none.value(), std::nullopt);
  test::flushEvents();
  EXPECT_TRUE(elsewhere.requests.isEmpty());
}

}  // namespace
}  // namespace mirelvoss
