/*
 * Runs a SessionController against a test HTTP server, an in-memory secret store and scripted
 * lifecycle signals, and compares its state as short texts such as "Ready u1" or "failure
 * http_503". SetUp() builds the Api and the Activity, start() puts a controller on top of them,
 * and settled() turns the event loop until the first check has an outcome. Holding the server's
 * answers or the secret store stops a check at a chosen point, so that another call can be slipped
 * in. A test that needs a second start replaces store_, calls SetUp() again and then start().
 */
#include "app/core/session/session.h"

#include <gtest/gtest.h>
#include <QTest>

#include "app/gen/cache_safe.h"
#include "base/manual_clock.h"
#include "tests/app/core/net/http_test_server.h"
#include "tests/app/core/net/scripted_signals.h"
#include "tests/support/async_wait.h"
#include "tests/support/log_capture.h"
#include "tests/support/me_fixture.h"
#include "tests/support/memory_secret_store.h"
#include "tests/support/qt_printers.h"

namespace mirelvoss {
namespace {

using test::await;
using test::HttpReply;
using test::meJson;

// Gives a session value as one line of text. An account's id follows the state, as in "Gate(setup)
// shown"; a state without an account, such as "SignedOut", stands alone.
QString describe(const SessionValue& value) {
  if (value.hasError()) {
    try {
      // The error is an exception pointer, so its type can only be learned by throwing it again.
      // Anything but an ApiException becomes "failure ?", which matches no expected text.
      std::rethrow_exception(value.error());
    } catch (const ApiException& e) {
      return "failure " + e.error();
    } catch (...) {
      return "failure ?";
    }
  }
  // Asked before the state is read, since a loading value may have none yet. It may also still
  // carry the state of an earlier controller, and that too reads as "loading" here.
  if (value.isLoading()) return "loading";
  QString text = value.value()->toString();
  if (const MeDto* me = value.value()->me()) text += " " + QString::fromStdString(me->id);
  return text;
}

HttpReply account(const Json& me) {
  return {200, {}, QByteArray::fromStdString(me.dump())};
}

class SessionTest : public ::testing::Test {
 protected:
  // Also called by hand in tests that replace store_. The Api is given the store when it is
  // created, so without a new Api the controller and its requests would work on two different
  // stores.
  void SetUp() override {
    api_ = Api::create(server_.base(), store_, container_.read(httpClientProvider));
    signals_.now = Lifecycle::resumed;
    activity_ = std::make_shared<Activity>(120'000, signals_, clock_);
  }
  // Reaches only the controller started last.
  void TearDown() override {
    if (controller_) controller_->dispose();
  }

  std::shared_ptr<SessionController> start(SessionValue initial = {}) {
    controller_ = SessionController::create(api_, store_, activity_, std::move(initial));
    controller_->start();
    return controller_;
  }
  // Waits for the first state (or failure) and describes it.
  QString settled() {
    // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value.
    // After a timeout the text is "loading", so the caller's comparison fails too.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !controller_->value().isLoading(); }));
    return describe(controller_->value());
  }
  // Counts by path, so requests to other addresses do not disturb the number.
  int meRequests() const {
    int n = 0;
    for (const auto& r : server_.requests) n += r.path == "/api/me";
    return n;
  }

  test::HttpTestServer server_;
  ProviderContainer container_;
  ManualClock clock_;
  test::ScriptedSignals signals_;
  std::shared_ptr<Activity> activity_;
  // Declared before store_, whose initializer uses it; members are initialized in the order of
  // their declaration.
  std::shared_ptr<test::MemorySecretStore> secrets_ = std::make_shared<test::MemorySecretStore>();
  std::shared_ptr<SessionStore> store_ = SessionStore::create(secrets_);
  std::shared_ptr<Api> api_;
  std::shared_ptr<SessionController> controller_;
};

TEST(HomeScreen, TheFirstRuleThatAppliesDecides) {
  struct Case {
    const char* access;
    bool consentOwed;
    bool onboarded;
    const char* state;
  };
  // The suspended row has consent owed and setup unfinished as well, and still ends at
  // "Gate(restricted)": access is decided before the other two.
  const Case cases[] = {
      {"ok", false, true, "Ready"},
      {"ok", false, false, "Gate(setup)"},
      {"ok", true, true, "Gate(consent)"},
      {"suspended", true, false, "Gate(restricted)"},
      {"closed", false, true, "Gate(restricted)"},
      {"banished", false, true, "Gate(restricted)"},
  };
  for (const Case& c : cases) {
    Json me = meJson("u1", c.onboarded);
    me["access"] = Json{{"kind", c.access}};
    // The fields depend on the kind: a suspension has an end and a reason, a closed account only a
    // reason, and "banished" has neither and must restrict all the same.
    if (std::string(c.access) == "suspended") me["access"]["until"] = "2030-01-01T00:00:00Z";
    if (std::string(c.access) != "ok" && std::string(c.access) != "banished") {
      me["access"]["reason"] = "r";
    }
    if (c.consentOwed) me["consent"]["required"] = Json::array({"terms"});
    EXPECT_EQ(sessionStateOf(MeDto::fromJson(me)).toString(), QString(c.state)) << c.access;
  }
  EXPECT_EQ(SessionState::signedOut().toString(), "SignedOut");
}

TEST_F(SessionTest, StartsFromTheServiceAndCachesTheAccountWithoutSignedAddresses) {
  secrets_->values = {{"pc_session", "abc"}};
  server_.on("/api/me", account(meJson("u1")));
  start();
  EXPECT_EQ(settled(), "Ready u1");
  EXPECT_EQ(server_.requests[0].header("cookie"), "pc_session=abc");
  ASSERT_TRUE(secrets_->values.count("me"));
  // The cached text must equal the meSafe() form exactly. The next check looks for the signature
  // itself, so a signed address would be noticed even if meSafe() let it through.
  EXPECT_EQ(secrets_->values["me"], QString::fromStdString(meSafe(meJson("u1")).dump()));
  EXPECT_FALSE(secrets_->values["me"].contains("sig=1"));
  ASSERT_TRUE(controller_->lastMe().has_value());
  EXPECT_EQ(controller_->lastMe()->id, "u1");
}

TEST_F(SessionTest, NoCookieOrA401IsSignedOut) {
  start();
  EXPECT_EQ(settled(), "SignedOut");
  // Without a cookie the answer is known locally, and the service is not asked at all.
  EXPECT_EQ(meRequests(), 0);

  // The store has already found that there is no session and remembers it, so a cookie put in now
  // is seen only by a new store over the same secrets.
  secrets_->values = {{"pc_session", "abc"}, {"me", "{}"}};
  store_ = SessionStore::create(secrets_);
  SetUp();
  server_.on("/api/me", {401, {}, R"({"error":"unauthorized"})"});
  test::LogCapture log;
  start();
  EXPECT_EQ(settled(), "SignedOut");
  EXPECT_TRUE(log.has("mirelvoss session: the server ended the session"));
  // A 401 takes the cached account away along with the cookie; it is not treated like an outage,
  // where the cache stands in.
  EXPECT_TRUE(secrets_->values.empty());
}

TEST_F(SessionTest, OfflineAtStartTheCachedAccountStandsIn) {
  server_.on("/api/me", {503, {}, ""});
  // The cache is filled in the form the controller itself writes, a meSafe() dump.
  secrets_->values = {{"pc_session", "abc"},
                      {"me", QString::fromStdString(meSafe(meJson("cached")).dump())}};
  start();
  EXPECT_EQ(settled(), "Ready cached");

  // Without a cached account the failure itself is published.
  controller_->dispose();
  // Valid JSON that is no account counts as no cached account. The controller before was disposed
  // by hand, because start() overwrites the pointer that TearDown() uses.
  secrets_->values = {{"pc_session", "abc"}, {"me", "{\"not\":\"an account\"}"}};
  store_ = SessionStore::create(secrets_);
  SetUp();
  // The server is not rebuilt by SetUp(), so /api/me still answers 503. The capture has to exist
  // before start() for the line to be caught.
  test::LogCapture log;
  start();
  EXPECT_EQ(settled(), "failure http_503");
  EXPECT_TRUE(log.has("mirelvoss session: no account known yet and /api/me failed (http_503)"));

  // A later refresh that succeeds replaces the failure.
  server_.on("/api/me", account(meJson("u1")));
  await(controller_->refresh());
  EXPECT_EQ(describe(controller_->value()), "Ready u1");

  // And a refresh that fails once a state is known leaves it.
  server_.on("/api/me", {502, {}, ""});
  // Awaited, so the 502 has been dealt with before the state is compared; otherwise the check
  // could pass merely by being early.
  await(controller_->refresh());
  EXPECT_EQ(describe(controller_->value()), "Ready u1");
}

TEST_F(SessionTest, CallersWhoAskTogetherShareOneCheck) {
  secrets_->values = {{"pc_session", "abc"}};
  server_.hold("/api/me");
  secrets_->hold();  // the first check is still reading the cookie
  start();
  // The first check has not sent its request yet, so both callers can be served by its answer.
  // That is why a single held request is expected below, not three.
  auto a = share(controller_->refresh());
  auto b = share(controller_->refresh());
  secrets_->release();
  ASSERT_TRUE(QTest::qWaitFor([&] { return server_.heldCount() == 1; }));

  // Asked after the request went out: exactly one more check follows.
  auto c = share(controller_->refresh());
  auto d = share(controller_->refresh());
  server_.write(0, account(meJson("first")).bytes());
  ASSERT_TRUE(QTest::qWaitFor([&] { return server_.heldCount() == 2; }));
  // The first answer may be older than what made c and d ask, so it must not satisfy them. They
  // wait for the second request, which they share.
  EXPECT_FALSE(c.isFinished());
  server_.write(1, account(meJson("second")).bytes());
  await(a);
  await(b);
  await(c);
  await(d);
  // Gives an unwanted third check the chance to show up before the requests are counted.
  test::flushEvents();
  EXPECT_EQ(meRequests(), 2);
  EXPECT_EQ(describe(controller_->value()), "Ready second");
}

TEST_F(SessionTest, AnAnswerForAnOldSessionIsDroppedAndAskedAgain) {
  secrets_->values = {{"pc_session", "old"}};
  server_.hold("/api/me");
  start();
  ASSERT_TRUE(QTest::qWaitFor([&] { return server_.heldCount() == 1; }));
  // Saved after the request left with the old cookie and before its answer, which moves the
  // store's generation on. The answer then belongs to a session that is gone, and publishing it
  // would show old-user under the new cookie.
  await(store_->saveCookie("new", std::nullopt));  // a sign-in finished meanwhile
  server_.write(0, account(meJson("old-user")).bytes());
  // Nobody called refresh(): the controller itself asks again once it has dropped the answer.
  ASSERT_TRUE(QTest::qWaitFor([&] { return server_.heldCount() == 2; }));
  EXPECT_EQ(server_.requests[1].header("cookie"), "pc_session=new");
  server_.write(1, account(meJson("new-user")).bytes());
  EXPECT_EQ(settled(), "Ready new-user");
}

TEST_F(SessionTest, SignOutIsImmediateAndSilencesARunningCheck) {
  secrets_->values = {{"pc_session", "abc"}};
  server_.on("/api/me", account(meJson("u1")));
  start();
  ASSERT_EQ(settled(), "Ready u1");

  server_.hold("/api/me");
  auto refreshing = share(controller_->refresh());
  ASSERT_TRUE(QTest::qWaitFor([&] { return server_.heldCount() == 1; }));
  // With the secret store stopped, signOut() cannot finish its deletions, so the two expectations
  // after it see what it does before any waiting.
  secrets_->hold();
  auto leaving = share(controller_->signOut());
  EXPECT_EQ(describe(controller_->value()), "SignedOut") << "before the store is cleared";
  EXPECT_FALSE(controller_->lastMe().has_value());
  // A good answer arrives in the middle of the sign-out. It may neither bring "Ready u1" back nor
  // write the account to the cache again, which the empty store at the end confirms.
  server_.write(0, account(meJson("u1")).bytes());
  secrets_->release();
  await(leaving);
  await(refreshing);
  test::flushEvents();
  EXPECT_EQ(describe(controller_->value()), "SignedOut");
  EXPECT_TRUE(secrets_->values.empty());
}

TEST_F(SessionTest, ShowAndAdoptOnlyForTheCurrentSession) {
  secrets_->values = {{"pc_session", "abc"}};
  server_.on("/api/me", account(meJson("u1")));
  start();
  ASSERT_EQ(settled(), "Ready u1");
  const auto generation = store_->storeGeneration();

  // show() changes only the visible state. The account is not onboarded, hence "Gate(setup)",
  // while lastMe() keeps the last one the service confirmed.
  controller_->show(MeDto::fromJson(meJson("shown", false)), generation);
  EXPECT_EQ(describe(controller_->value()), "Gate(setup) shown");
  EXPECT_EQ(controller_->lastMe()->id, "u1") << "an optimistic account is not confirmed";

  // adopt() treats the account as confirmed: it becomes the state, lastMe() and the cached text
  // together.
  await(controller_->adopt(meJson("adopted"), generation));
  EXPECT_EQ(describe(controller_->value()), "Ready adopted");
  EXPECT_EQ(controller_->lastMe()->id, "adopted");
  EXPECT_EQ(secrets_->values["me"], QString::fromStdString(meSafe(meJson("adopted")).dump()));

  // An id that is a number is no account. The throw comes before anything changes, as the last
  // expectation still finds "Ready adopted".
  EXPECT_THROW(await(controller_->adopt(Json{{"id", 1}}, generation)), json::FormatError);

  // The generation of an earlier session makes both calls do nothing, without an exception, so a
  // late caller needs no check of its own.
  controller_->show(MeDto::fromJson(meJson("late")), generation - 1);
  await(controller_->adopt(meJson("late"), generation - 1));
  EXPECT_EQ(describe(controller_->value()), "Ready adopted");
}

TEST_F(SessionTest, PendingEditsAreLaidOverWhatARefreshFetches) {
  secrets_->values = {{"pc_session", "abc"}};
  server_.on("/api/me", account(meJson("u1")));
  start();
  ASSERT_EQ(settled(), "Ready u1");
  // The edits are a function applied to each fetched account, together with the generation they
  // were made in. This one also clears onboarded, to show that the state is worked out after the
  // edits are laid over: "Gate(setup)" and not "Ready".
  controller_->pendingEdits = SessionController::PendingEdits{[](const MeDto& me) {
                                                                MeDto edited = me;
                                                                edited.displayName = "Edited";
                                                                edited.onboarded = false;
                                                                return edited;
                                                              },
                                                              store_->storeGeneration()};
  await(controller_->refresh());
  EXPECT_EQ(describe(controller_->value()), "Gate(setup) u1");
  EXPECT_EQ(controller_->me()->displayName, "Edited");

  controller_->pendingEdits->generation = -1;  // edits of another session
  await(controller_->refresh());
  EXPECT_EQ(describe(controller_->value()), "Ready u1");
}

TEST_F(SessionTest, RefusalsAndReturnsToTheFrontCheckAgain) {
  secrets_->values = {{"pc_session", "abc"}};
  server_.on("/api/me", account(meJson("u1")));
  server_.on("/api/chats", {401, {}, ""});
  start();
  ASSERT_EQ(settled(), "Ready u1");
  ASSERT_EQ(meRequests(), 1);

  // A 401 from another address does not sign out by itself; it leads to one more look at /api/me,
  // which still answers 200 here. Waiting for each count before the next trigger ties every
  // request to its cause.
  EXPECT_THROW(await(api_->get<Json>("/api/chats", readAny)), ApiException);
  ASSERT_TRUE(QTest::qWaitFor([&] { return meRequests() == 2; }));

  // The fixture begins as resumed, so the app has to be hidden first for the second report to be a
  // return.
  signals_.report(Lifecycle::hidden);
  signals_.report(Lifecycle::resumed);
  ASSERT_TRUE(QTest::qWaitFor([&] { return meRequests() == 3; }));
}

TEST_F(SessionTest, ALockedSecretStoreIsNeitherSignedOutNorDeleted) {
  secrets_->values = {{"pc_session", "abc"}, {"me", "{}"}};
  bool locked = true;
  secrets_->keyUnavailable = true;
  // The flag is captured by reference, so the test can unlock the store later without replacing
  // this function. keyUnavailable makes the failures SecretKeyUnavailable instead of
  // SecretStoreException.
  secrets_->fail = [&locked](const QString&, const QString&) { return locked; };
  server_.on("/api/me", account(meJson("u1")));
  test::LogCapture log;
  start();
  // Said as such (the page asks to unlock the keyring), not as an unreachable service.
  EXPECT_EQ(settled(), "failure keyring_locked");
  EXPECT_TRUE(isKeyringLocked(controller_->value().error()));
  EXPECT_TRUE(log.has("mirelvoss session: the session check failed (SecretKeyUnavailable)"));
  EXPECT_EQ(secrets_->values.size(), 2u);
  // The cookie could not be read, so there is nothing to ask the service with.
  EXPECT_EQ(meRequests(), 0);

  locked = false;  // the keyring was unlocked; the unreachable screen's retry
  await(controller_->refresh());
  EXPECT_EQ(describe(controller_->value()), "Ready u1");
}

TEST_F(SessionTest, TheProviderFollowsTheClientAndKeepsTheLastStateThroughARebuild) {
  secrets_->values = {{"pc_session", "abc"}};
  server_.on("/api/me", account(meJson("u1")));
  ProviderContainer container;
  container.overrideWithValue(sessionStoreProvider, store_);
  // The Api watches the store and the client, so a change in either builds a new one, and the old
  // one is closed when it is disposed.
  container.overrideWith(apiProvider, [this](Ref ref) {
    auto api =
        Api::create(server_.base(), ref.watch(sessionStoreProvider), ref.watch(httpClientProvider));
    ref.onDispose([api] { api->close(); });
    return api;
  });
  container.overrideWithValue(activityProvider, activity_);
  std::vector<bool> ready;
  auto sub =
      container.listen(sessionProvider.select([](const auto& c) { return isReady(c->value()); }),
                       [&](bool next) { ready.push_back(next); });
  ASSERT_TRUE(QTest::qWaitFor([&] { return !ready.empty() && ready.back(); }));
  auto first = container.read(sessionProvider);

  // Held so that the second controller stays loading while it is examined.
  server_.hold("/api/me");
  container.invalidate(apiProvider);
  auto second = container.read(sessionProvider);
  EXPECT_NE(first, second);
  EXPECT_FALSE(first->mounted());
  EXPECT_TRUE(second->value().isLoading());
  // The new value is loading and carries the old state at once. describe() would answer "loading",
  // so the state is wrapped as plain data to be read.
  EXPECT_EQ(describe(SessionValue::data(*second->value().value())), "Ready u1");
  EXPECT_EQ(ready, std::vector<bool>{true}) << "the last state stays while the new one loads";
}

}  // namespace
}  // namespace mirelvoss
