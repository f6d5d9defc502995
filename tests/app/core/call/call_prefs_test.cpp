// The account's call preferences: the tolerant reader and the load from the service.
#include <gtest/gtest.h>

#include "app/core/call/call_prefs.h"
#include "tests/app/core/net/http_test_server.h"
#include "tests/support/async_wait.h"
#include "tests/support/log_capture.h"
#include "tests/support/memory_secret_store.h"

namespace mirelvoss {
namespace {

// Joins both fields as "mode/selfView", so a case compares the whole result as one string.
std::string prefsOf(const Json& value) {
  const CallPrefs prefs = readCallPrefs(value);
  return prefs.mode.value + "/" + prefs.selfView.value;
}

TEST(CallPrefs, EachFieldFallsBackOnItsOwn) {
  struct Case {
    const char* json;
    const char* prefs;
  };
  // A bad field falls back without touching the other: "mirror" becomes back while voice stays.
  // Matching is case-sensitive, so "VOICE" gives both, and a value that is no object gives both
  // defaults.
  const Case cases[] = {
      {R"({"mode": "voice", "selfView": "sent"})", "voice/sent"},
      {R"({"mode": "voice", "selfView": "mirror"})", "voice/back"},
      {R"({"mode": 3, "selfView": "both"})", "both/both"},
      {R"({"mode": "VOICE", "selfView": null})", "both/back"},
      {R"({})", "both/back"},
      {R"(["voice", "sent"])", "both/back"},
      {R"("voice")", "both/back"},
      {R"(null)", "both/back"},
  };
  for (const Case& c : cases) EXPECT_EQ(prefsOf(Json::parse(c.json)), c.prefs) << c.json;
}

class LoadCallPrefs : public ::testing::Test {
 protected:
  std::optional<CallPrefs> load(const QUrl& base) {
    ProviderContainer container;
    auto api = Api::create(base, SessionStore::create(std::make_shared<test::MemorySecretStore>()),
                           container.read(httpClientProvider));
    // Waits for the task to finish here, because the container that provided the HTTP client goes
    // away when this function returns.
    return test::await(loadCallPrefs(api));
  }
  test::HttpTestServer server_;
  test::LogCapture log_;
};

TEST_F(LoadCallPrefs, ReadsTheAccountsPreferences) {
  // The number in selfView must fall back to back while text is kept, so the load follows the same
  // field-by-field rule as the reader.
  server_.on("/api/me", {200, {}, R"({"id": "u1", "callPrefs": {"mode": "text", "selfView": 1}})"});
  const std::optional<CallPrefs> prefs = load(server_.base());
  ASSERT_TRUE(prefs.has_value());
  EXPECT_EQ(prefs->mode, "text");
  EXPECT_EQ(prefs->selfView, "back");
}

TEST_F(LoadCallPrefs, AnAnswerWithoutPreferencesGivesTheDefaults) {
  // The second body is valid JSON but an array, so it has no fields to look up; it still counts as
  // an answer.
  for (const char* body : {R"({"id": "u1"})", R"([1, 2])"}) {
    server_.on("/api/me", {200, {}, body});
    const std::optional<CallPrefs> prefs = load(server_.base());
    ASSERT_TRUE(prefs.has_value()) << body;
    EXPECT_EQ(prefs->mode, "both");
    EXPECT_EQ(prefs->selfView, "back");
  }
}

TEST_F(LoadCallPrefs, AFailureIsLoggedAndGivesNone) {
  QUrl closed;
  {
    // The server ends with this block, which leaves its address with nobody listening, so the
    // request fails before any HTTP status.
    test::HttpTestServer gone;
    closed = gone.base();
  }
  EXPECT_EQ(load(closed), std::nullopt);
  EXPECT_TRUE(log_.has("mirelvoss call: the call preferences could not be read (ApiException)"))
      << log_.lines().join("\n").toStdString();

  // An error status gives none even though its body is a readable object. That keeps a failed load
  // apart from an account without preferences, which gives the defaults.
  server_.on("/api/me", {500, {}, R"({"error": "down"})"});
  EXPECT_EQ(load(server_.base()), std::nullopt);
}

}  // namespace
}  // namespace mirelvoss
