/*
 * Drives the sign-in flow against a scripted HTTP server and then checks the rules for user names,
 * addresses and error codes as tables. In the flow tests, wire() builds a container with the
 * store, the API, the activity and the clock replaced, and answer() sets what the server replies.
 * Asking for a code, resending and verifying each give nothing on success or an error code, while
 * the flow's value keeps the request and the time of the last send. Time moves only when a test
 * advances the clock. A second wire() starts over with another store.
 */
#include "app/features/auth/sign_in.h"

#include <gtest/gtest.h>
#include <QDirIterator>
#include <QTemporaryDir>
#include <QTest>

#include "app/core/net/api.h"
#include "app/core/session/session.h"
#include "app/platform/secrets/linux_secret_store.h"
#include "base/manual_clock.h"
#include "tests/app/core/net/http_test_server.h"
#include "tests/app/core/net/scripted_signals.h"
#include "tests/support/async_wait.h"
#include "tests/support/me_fixture.h"
#include "tests/support/memory_secret_store.h"
#include "tests/support/qt_printers.h"

namespace mirelvoss {
namespace {

using test::await;
using test::HttpReply;

const HttpReply kOk{200, {}, R"({"ok":true})"};
const HttpReply kTooSoon{400, {}, R"({"error":"too_soon"})"};

class SignInTest : public ::testing::Test {
 protected:
  void SetUp() override { wire(SessionStore::create(secrets_)); }

  // The services of the sign-in over the test server, the given store and the manual clock.
  void wire(std::shared_ptr<SessionStore> store) {
    // A new container drops all that the last one had built. The overrides come before the first
    // read, so nothing is created from the real services.
    container_ = std::make_unique<ProviderContainer>();
    container_->overrideWithValue(sessionStoreProvider, store);
    container_->overrideWith(apiProvider, [this](Ref ref) {
      return Api::create(server_.base(), ref.watch(sessionStoreProvider),
                         ref.watch(httpClientProvider));
    });
    signals_.now = Lifecycle::resumed;
    activity_ = std::make_shared<Activity>(120'000, signals_, clock_);
    container_->overrideWithValue(activityProvider, activity_);
    container_->overrideWithValue(nowProvider, &clock_);
    // Made last, once every override is in place, and held for the whole test so that the flow
    // stays in use between two calls of flow().
    keep_ = container_->listen(signInProvider);
  }
  // Reads the provider anew on each call, so after an invalidation it gives the new controller and
  // not the old one.
  std::shared_ptr<SignInController> flow() { return container_->read(signInProvider); }
  // Answers the next requests of a path in turn.
  void answer(const QString& path, std::vector<HttpReply> replies) {
    // The handler runs long after this call has returned, so it shares ownership of the queue. The
    // last reply is never removed and answers all further requests: {kOk, kTooSoon} accepts one
    // and refuses the rest. The list must not be empty.
    auto queue = std::make_shared<std::vector<HttpReply>>(std::move(replies));
    server_.on(path, [queue](const test::TestRequest&) {
      HttpReply next = queue->front();
      if (queue->size() > 1) queue->erase(queue->begin());
      return next;
    });
  }
  int requestsTo(const QString& path) const {
    int n = 0;
    for (const auto& r : server_.requests) n += r.path == path;
    return n;
  }

  // The container comes after the server, the clock and the signals its services refer to, so it
  // is destroyed before them. The subscription goes first of all.
  test::HttpTestServer server_;
  ManualClock clock_;
  test::ScriptedSignals signals_;
  std::shared_ptr<Activity> activity_;
  std::shared_ptr<test::MemorySecretStore> secrets_ = std::make_shared<test::MemorySecretStore>();
  std::unique_ptr<ProviderContainer> container_;
  Subscription keep_;
};

TEST_F(SignInTest, AskingAgainForTheSameAddressWithin30SecondsCountsAsSent) {
  answer("/api/auth/request", {kOk, kTooSoon});
  const QDateTime first = clock_.now();
  EXPECT_EQ(await(flow()->askCode(AuthRequest::signIn("Anna@Example.com"))), std::nullopt);
  EXPECT_EQ(flow()->value().sentAt, first);
  EXPECT_EQ(flow()->value().foldedEmail, QString("anna@example.com"));

  // One millisecond short of 30 seconds. The server does refuse this request, but the flow reports
  // it as sent because the address is the same once trimmed and folded.
  clock_.advance(29'999);
  EXPECT_EQ(await(flow()->askCode(AuthRequest::signIn("  anna@EXAMPLE.com "))), std::nullopt);
  EXPECT_EQ(flow()->value().sentAt, first) << "the countdown goes on from the first send";
  // The request keeps the capitals as typed and loses only the spaces. The folded form serves to
  // compare addresses.
  EXPECT_EQ(flow()->value().request->email, "anna@EXAMPLE.com");

  // No code has gone to this address, so the refusal is passed on.
  EXPECT_EQ(await(flow()->askCode(AuthRequest::signIn("bob@example.com"))), QString("too_soon"));
  // Makes exactly 30 seconds, where the rule no longer holds and the same address is refused too.
  clock_.advance(1);
  EXPECT_EQ(await(flow()->askCode(AuthRequest::signIn("anna@example.com"))), QString("too_soon"));
  EXPECT_EQ(authErrorKey("too_soon"), "error.tooSoon");
  EXPECT_EQ(flow()->value().sentAt, first);
}

TEST_F(SignInTest, ResendKeepsTheFlowWhenRefusedAndNeedsARequest) {
  // Nothing has been asked for yet, so there is no request to repeat and the server is not
  // contacted.
  EXPECT_EQ(await(flow()->resend()), QString("unexpected"));
  EXPECT_EQ(requestsTo("/api/auth/request"), 0);

  answer("/api/auth/request", {kOk, kTooSoon, kOk});
  await(flow()->askCode(AuthRequest::signIn("a@b.co")));
  const SignInFlow sent = flow()->value();
  clock_.advance(5'000);
  // After 5 seconds askCode would have counted this refusal as sent. A resend reports it, and
  // leaves the flow as it was.
  EXPECT_EQ(await(flow()->resend()), QString("too_soon")) << "no 30 s rule here";
  EXPECT_EQ(flow()->value(), sent);
  clock_.advance(30'000);
  EXPECT_EQ(await(flow()->resend()), std::nullopt);
  EXPECT_EQ(flow()->value().sentAt, clock_.now());
  EXPECT_EQ(flow()->value().lastSentAt, clock_.now());
}

TEST_F(SignInTest, RequestBodiesCarryTheirMembersInOrder) {
  answer("/api/auth/request", {kOk});
  answer("/api/auth/verify", {{400, {}, R"({"error":"wrong"})"}});
  // The tag depends on the machine, so the expected bodies are put together with it.
  const QString lang = phoneLanguageTag();
  await(flow()->askCode(AuthRequest::signIn("a@b.co")));
  auto signUp = AuthRequest::signUp("new@b.co", "new_user", "inv-1");
  // Stores the request without sending anything, which is why only three requests reach the server
  // below.
  flow()->startSignUp(signUp);
  EXPECT_EQ(flow()->value().request, signUp);
  EXPECT_EQ(flow()->value().foldedEmail, QString("a@b.co")) << "the last send is kept";
  signUp = signUp.withConsents({.sensitive = false});
  await(flow()->askCode(signUp));
  EXPECT_EQ(await(flow()->verify(signUp, "123456")), QString("wrong"));

  // An ASSERT, because the lines below index into the list.
  ASSERT_EQ(server_.requests.size(), 3);
  auto json = [](const QByteArray& body) { return Json::parse(body.toStdString()); };
  // Comparing the dumped text makes the order of the members count, but not the spacing of the
  // body.
  EXPECT_EQ(json(server_.requests[0].body).dump(),
            R"({"email":"a@b.co","uiLang":")" + lang.toStdString() + R"("})");
  // The consents were already given when this was sent, yet they travel only with the code in the
  // next request.
  EXPECT_EQ(json(server_.requests[1].body).dump(),
            R"({"email":"new@b.co","username":"new_user","invite":"inv-1","uiLang":")" +
                lang.toStdString() + R"("})");
  EXPECT_EQ(json(server_.requests[2].body).dump(),
            R"({"email":"new@b.co","username":"new_user","invite":"inv-1","uiLang":")" +
                lang.toStdString() +
                R"(","code":"123456","consents":{"age":true,"terms":true,"privacy":true,)"
                R"("sensitive":false}})");
  // The text names neither the address, the user name nor the invite.
  EXPECT_EQ(signUp.toString(), "AuthRequest(signingUp: true)");
}

TEST_F(SignInTest, AVerifiedCodeHandsOverToTheSession) {
  answer("/api/auth/verify", {{200,
                               {{"Set-Cookie", "pc_session=fresh; Path=/; HttpOnly"}},
                               R"({"ok":true,"isNew":false,"onboarded":true})"}});
  answer("/api/me", {{200, {}, QByteArray::fromStdString(test::meJson("u1").dump())}});
  auto session = container_->read(sessionProvider);
  // The session first has to settle as signed out, so that the change to Ready can only come from
  // the verification.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !session->value().isLoading(); }));
  ASSERT_TRUE(session->value().value()->isSignedOut());

  auto request = AuthRequest::signIn("a@b.co");
  EXPECT_EQ(await(flow()->verify(request, "123456")), std::nullopt);
  EXPECT_EQ(session->value().value()->toString(), "Ready");
  EXPECT_FALSE(container_->read(signInPendingProvider)->value());
  // The account is fetched with the new cookie, sent back without its attributes.
  EXPECT_EQ(server_.requests.back().header("cookie"), "pc_session=fresh");
}

TEST_F(SignInTest, AVerifiedCodeWhoseAccountCannotBeFetchedWaits) {
  // The first reply brings a cookie and the second does not, for the two verifications below.
  answer(
      "/api/auth/verify",
      {{200, {{"Set-Cookie", "pc_session=fresh"}}, R"({"ok":true,"isNew":true,"onboarded":false})"},
       {200, {}, R"({"ok":true,"isNew":true,"onboarded":false})"}});
  server_.on("/api/me", {503, {}, ""});
  // The code was right, so this is no error although the account could not be fetched. The pending
  // flag records that the sign-in still waits for it.
  EXPECT_EQ(await(flow()->verify(AuthRequest::signIn("a@b.co"), "111111")), std::nullopt);
  EXPECT_TRUE(container_->read(signInPendingProvider)->value());

  // A verification that left no cookie behind cannot wait for anything.
  container_->read(signInPendingProvider)->clear();
  // Removes the cookie of the first verification. Otherwise the second would find it in the store
  // and wait as well.
  await(container_->read(sessionStoreProvider)->clear());
  EXPECT_EQ(await(flow()->verify(AuthRequest::signIn("a@b.co"), "111111")), QString("unexpected"));
  EXPECT_FALSE(container_->read(signInPendingProvider)->value());
}

TEST_F(SignInTest, AnAnswerAfterTheFlowWasResetIsReturnedButNotPublished) {
  // The reply is held back so that the flow can be reset between the request and its answer.
  server_.hold("/api/auth/request");
  auto asking = share(flow()->askCode(AuthRequest::signIn("a@b.co")));
  // The request must have reached the server before the reset, or there would be no answer to come
  // late.
  ASSERT_TRUE(QTest::qWaitFor([&] { return server_.heldCount() == 1; }));
  container_->invalidate(signInProvider);  // signed out meanwhile
  server_.write(0, kOk.bytes());
  EXPECT_EQ(await(asking), std::nullopt);
  EXPECT_EQ(flow()->value(), SignInFlow{});
}

TEST_F(SignInTest, AfterSignInNoCookieIsOnDiskInClear) {
  // With no session bus to reach, the secrets have to be kept in the two folders under root, which
  // are searched below.
  qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
  QTemporaryDir root;
  const QString cache = root.filePath("cache");
  wire(SessionStore::create(newLinuxSecretStore(cache, root.filePath("config"))));
  const QByteArray cookie = "Zm9vYmFy-session-cookie-0123456789";
  answer("/api/auth/verify", {{200,
                               {{"Set-Cookie", "pc_session=" + cookie + "; Max-Age=86400"}},
                               R"({"ok":true,"isNew":false,"onboarded":true})"}});
  answer("/api/me", {{200, {}, QByteArray::fromStdString(test::meJson("u1").dump())}});
  EXPECT_EQ(await(flow()->verify(AuthRequest::signIn("a@b.co"), "123456"), 30'000), std::nullopt);
  EXPECT_TRUE(container_->read(sessionProvider)->value().value()->isReady());

  // Hidden files are asked for by name, since the iterator would otherwise skip them and a cookie
  // in one would go unnoticed.
  QDirIterator it(root.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  int files = 0;
  while (it.hasNext()) {
    QFile file(it.next());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    EXPECT_FALSE(bytes.contains(cookie)) << file.fileName().toStdString();
    EXPECT_FALSE(bytes.contains("user_u1")) << "nor the account";
    ++files;
  }
  // Without any file the loop above would check nothing and still pass.
  EXPECT_GE(files, 1);

  // And a new run finds the session.
  auto again = SessionStore::create(newLinuxSecretStore(cache, root.filePath("config")));
  EXPECT_EQ(await(again->cookie(), 30'000), QString::fromLatin1(cookie));
}

TEST(SignInRules, UserNamesFold) {
  // Accents are stripped, and spaces, hyphens and dots dropped. Letters that are no base letter
  // with a mark, such as ß, Æ and Ø, vanish instead of being spelled out: "Straße" gives "strae".
  // The 25 letters are cut to 20.
  const std::pair<const char16_t*, const char16_t*> cases[] = {
      {u"Ağça Öz_12", u"agcaoz_12"},
      {u"İSTANBUL", u"istanbul"},
      {u"ılık", u"ilik"},
      {u"abcdefghijklmnopqrstuvwxy", u"abcdefghijklmnopqrst"},
      {u"😀🎉", u""},
      {u"Straße Æsir Øre", u"straesirre"},
      {u"quick-brown.fox", u"quickbrownfox"},
      {u"Ǖber Ṩ", u"ubers"},
      {u"日本語", u""},
  };
  for (const auto& [text, folded] : cases) {
    EXPECT_EQ(foldUsername(QString::fromUtf16(text)), QString::fromUtf16(folded))
        << QString::fromUtf16(text).toStdString();
  }
}

TEST(SignInRules, AddressesLookLikeMail) {
  // The domain needs a dot with text around it, and only one @ is allowed. White space is refused
  // even at the end, so the text must be trimmed before it gets here.
  const std::pair<const char*, bool> cases[] = {
      {"anna@example.com", true},
      {"a@b.co", true},
      {"a.b@c.d.e", true},
      {"anna @example.com", false},
      {"anna@example", false},
      {"a@b@c.com", false},
      {"@example.com", false},
      {"anna@.", false},
      {"a@b.co\n", false},
      {"a@b.co\u00a0", false},
      {"", false},
  };
  for (const auto& [text, looks] : cases) {
    EXPECT_EQ(looksLikeMail(QString::fromUtf8(text)), looks) << text;
  }
}

TEST(SignInRules, ErrorCodesShowTheirTexts) {
  // A code without a text of its own falls back to the generic error, so a new one from the
  // service still shows something.
  const std::pair<const char*, const char*> cases[] = {
      {"invalid_mail", "error.invalidMail"},
      {"wrong", "error.codeWrong"},
      {"too_many", "error.tooManyTries"},
      {"network", "error.offline"},
      {"consent_missing", "legal.signup.missing"},
      {"signup_blocked", "error.signupBlocked"},
      {"unexpected", "error.generic"},
      {"whatever_new", "error.generic"},
  };
  for (const auto& [code, key] : cases) EXPECT_EQ(authErrorKey(code), QString(key)) << code;
}

}  // namespace
}  // namespace mirelvoss
