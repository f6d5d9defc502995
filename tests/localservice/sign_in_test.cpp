// Sign-in by e-mail code, sign-up with an invite, and sign-out, over HTTP.
#include <string>

#include <gtest/gtest.h>

#include "app/gen/api.h"
#include "base/manual_clock.h"
#include "localservice/sign_in.h"
#include "tests/localservice/service_client.h"
#include "tests/support/local_service.h"

namespace mirelvoss::test {
namespace {

const Json kAsk{{"email", "ana@example.test"}, {"uiLang", "en-US"}};

// Verify takes the fields of the request again plus the code, so a test builds one ask and uses it
// for both steps.
Json withCode(Json body, const std::string& code) {
  body["code"] = code;
  return body;
}

class SignInTest : public ::testing::Test {
 protected:
  SignInTest() : service(&clock) { service.addAccount("ana@example.test", "ana"); }

  HttpReply post(const QString& path, const Json& body, const std::string& cookie = {}) {
    return httpCall(service.baseUrl(), "POST", path, body, cookie);
  }

  // Declared before the service, which holds its address: it must be constructed first and
  // destroyed last.
  ManualClock clock;
  LocalService service;
};

TEST_F(SignInTest, CodeSetsTheSessionCookie) {
  // The address is compared trimmed and without case.
  Json ask = kAsk;
  ask["email"] = "  Ana@Example.TEST ";
  HttpReply asked = post("/api/auth/request", ask);
  EXPECT_EQ(asked.status, 200);
  EXPECT_NO_THROW(OkResponse::fromJson(asked.body));
  // Looked up under the plain address although the request had spaces and capitals, so the code is
  // filed under the normalized form.
  std::optional<std::string> code = service.lastCode("ana@example.test");
  ASSERT_TRUE(code);
  EXPECT_EQ(code->size(), 6u);

  HttpReply verified = post("/api/auth/verify", withCode(ask, *code));
  ASSERT_EQ(verified.status, 200);
  VerifyResponse reply = VerifyResponse::fromJson(verified.body);
  // The fixture has already added ana's account, so this is a sign-in and not a sign-up.
  EXPECT_FALSE(reply.isNew);
  EXPECT_TRUE(reply.onboarded);
  const QByteArray cookie = verified.header("set-cookie");
  EXPECT_TRUE(cookie.startsWith("pc_session=")) << cookie.constData();
  EXPECT_TRUE(cookie.contains("; Path=/")) << cookie.constData();
  EXPECT_TRUE(cookie.contains("; HttpOnly")) << cookie.constData();
  // 30 days in seconds: 30 * 86400.
  EXPECT_TRUE(cookie.contains("; Max-Age=2592000")) << cookie.constData();

  // "pc_session=" is 11 characters long, so the value runs from 11 to the first semicolon.
  const std::string session = cookie.mid(11, cookie.indexOf(';') - 11).toStdString();
  HttpReply me = httpCall(service.baseUrl(), "GET", "/api/me", std::nullopt, session);
  ASSERT_EQ(me.status, 200);
  EXPECT_EQ(MeDto::fromJson(me.body).id, service.accountId("ana@example.test"));
  // A code is good once.
  EXPECT_EQ(post("/api/auth/verify", withCode(ask, *code)).error(), "expired");
}

TEST_F(SignInTest, AskingAgainWithin30SecondsIsTooSoon) {
  ASSERT_EQ(post("/api/auth/request", kAsk).status, 200);
  const std::string first = *service.lastCode("ana@example.test");
  // One millisecond short of the wait is still refused. The advance by 1 below makes it exactly
  // kResendMs, which is accepted.
  clock.advance(localservice::SignIn::kResendMs - 1);
  HttpReply again = post("/api/auth/request", kAsk);
  EXPECT_EQ(again.status, 400);
  EXPECT_EQ(again.error(), "too_soon");
  // A refused request must leave the earlier code as it was.
  EXPECT_EQ(*service.lastCode("ana@example.test"), first);

  clock.advance(1);
  ASSERT_EQ(post("/api/auth/request", kAsk).status, 200);
  const std::string second = *service.lastCode("ana@example.test");
  // Two codes may happen to be equal, and then the old one would rightly be accepted.
  if (second != first) {  // the one code sent last is the one that counts
    EXPECT_EQ(post("/api/auth/verify", withCode(kAsk, first)).error(), "wrong");
  }
  // The failed try with the old code does not use up the new one.
  EXPECT_EQ(post("/api/auth/verify", withCode(kAsk, second)).status, 200);
}

TEST_F(SignInTest, WrongCodesLockAndCodesExpire) {
  ASSERT_EQ(post("/api/auth/request", kAsk).status, 200);
  const std::string code = *service.lastCode("ana@example.test");
  // Picks a value that is sure to differ from the real code.
  const std::string wrong = code == "000000" ? "000001" : "000000";
  // Runs kTries - 1 times. If kTries were 5, four tries would answer "wrong" and the fifth, below,
  // "locked".
  for (int i = 1; i < localservice::SignIn::kTries; ++i)
    EXPECT_EQ(post("/api/auth/verify", withCode(kAsk, wrong)).error(), "wrong") << i;
  EXPECT_EQ(post("/api/auth/verify", withCode(kAsk, wrong)).error(), "locked");
  // Once locked, even the right code is refused, with 429 instead of the 400 used for other
  // refusals.
  HttpReply locked = post("/api/auth/verify", withCode(kAsk, code));
  EXPECT_EQ(locked.status, 429);
  EXPECT_EQ(locked.error(), "locked");

  // Moves past the resend wait so that a new code can be asked for. The answer at the end is
  // "expired" and no longer "locked", so the lock does not carry over to the new code.
  clock.advance(localservice::SignIn::kResendMs);
  ASSERT_EQ(post("/api/auth/request", kAsk).status, 200);
  // Exactly kCodeMs after it was sent a code is already dead; the limit itself is not included.
  clock.advance(localservice::SignIn::kCodeMs);
  EXPECT_EQ(post("/api/auth/verify", withCode(kAsk, *service.lastCode("ana@example.test"))).error(),
            "expired");
}

TEST_F(SignInTest, RefusesAsksThatCannotBeServed) {
  // Takes the username "ben" for the conflict case in the table.
  service.addAccount("ben@example.test", "ben");
  // A real invite, so that the rows about the username fail for the username and not for the
  // invite.
  const std::string invite =
      service.service().signIn().createInvite(service.accountId("ana@example.test"));
  struct Case {
    Json ask;
    int status;
    const char* error;
  };
  // Each row breaks one thing and names the answer for it. "nu" is too short, while "ben" is long
  // enough to reach the check for taken names, which answers 409. An unknown address without an
  // invite is told that it needs one.
  const Case cases[] = {
      {{{"email", "no-at-sign"}}, 400, "invalid_mail"},
      {{{"email", "a b@example.test"}}, 400, "invalid_mail"},
      {{{"email", 7}}, 400, "invalid"},
      {Json::array(), 400, "invalid"},
      {{{"email", "new@example.test"}}, 400, "invite_required"},
      {{{"email", "new@example.test"}, {"username", "nu"}, {"invite", invite}},
       400,
       "username_short"},
      {{{"email", "new@example.test"}, {"username", "ben"}, {"invite", invite}},
       409,
       "username_taken"},
      {{{"email", "new@example.test"}, {"username", "newbie"}, {"invite", "nope"}},
       400,
       "invite_invalid"},
  };
  for (const Case& c : cases) {
    HttpReply reply = post("/api/auth/request", c.ask);
    EXPECT_EQ(reply.status, c.status) << c.ask.dump();
    EXPECT_EQ(reply.error(), c.error) << c.ask.dump();
  }
  // No body at all: zero bytes are not JSON and get the same word as JSON of the wrong shape.
  HttpReply notJson = httpCall(service.baseUrl(), "POST", "/api/auth/request", std::nullopt);
  EXPECT_EQ(notJson.error(), "invalid");
}

TEST_F(SignInTest, NewUserSignsUpWithInviteAndConsents) {
  // Made directly in the service with ana as the inviter; the test covers using an invite, not
  // creating one over HTTP.
  const std::string invite =
      service.service().signIn().createInvite(service.accountId("ana@example.test"));
  const Json ask{{"email", "cleo@example.test"},
                 {"username", "cleo"},
                 {"invite", invite},
                 {"uiLang", "de-AT"}};
  ASSERT_EQ(post("/api/auth/request", ask).status, 200);
  const std::string code = *service.lastCode("cleo@example.test");

  // Missing consents are refused without using up the code: the same code succeeds just below.
  EXPECT_EQ(post("/api/auth/verify", withCode(ask, code)).error(), "consent_missing");
  Json verify = withCode(ask, code);
  verify["consents"] = {{"age", true}, {"terms", true}, {"privacy", true}, {"sensitive", true}};
  HttpReply verified = post("/api/auth/verify", verify);
  ASSERT_EQ(verified.status, 200);
  VerifyResponse reply = VerifyResponse::fromJson(verified.body);
  EXPECT_TRUE(reply.isNew);
  EXPECT_FALSE(reply.onboarded);

  const QByteArray cookie = verified.header("set-cookie");
  const std::string session = cookie.mid(11, cookie.indexOf(';') - 11).toStdString();
  MeDto me =
      MeDto::fromJson(httpCall(service.baseUrl(), "GET", "/api/me", std::nullopt, session).body);
  EXPECT_EQ(me.username, "cleo");
  // The region is cut off, "de-AT" becoming "de", and the reading language starts out the same as
  // the interface language.
  EXPECT_EQ(me.uiLang, "de");
  EXPECT_EQ(me.readLang, "de");
  // The consents given at verify count at once, so none is left to ask for.
  EXPECT_TRUE(me.consent.required.empty());
  EXPECT_TRUE(me.consent.sensitiveSince);
  EXPECT_FALSE(me.onboarded);
}

TEST_F(SignInTest, SignOutEndsTheSessionAndItsSockets) {
  // Two sessions of one account, one through the HTTP sign-in and one made by the service, to show
  // that signing out ends just the one it was sent with.
  const std::string session = signInWithCode(service, "ana@example.test");
  const std::string other = service.sessionFor("ana@example.test");
  SocketClient socket(service.socketUrl(), session);
  SocketClient otherSocket(service.socketUrl(), other);
  ASSERT_TRUE(socket.isOpen());

  HttpReply out = post("/api/auth/logout", Json::object(), session);
  EXPECT_EQ(out.status, 200);
  // An empty value together with Max-Age=0 makes a browser drop the cookie.
  EXPECT_TRUE(out.header("set-cookie").startsWith("pc_session=;"));
  EXPECT_TRUE(out.header("set-cookie").contains("Max-Age=0"));
  // 4001 lies in the range WebSocket leaves to applications, so a client can tell this from an
  // ordinary close.
  EXPECT_EQ(socket.waitClosed(), 4001);
  // The session is dead in the service too: sending the old cookie again does not help.
  EXPECT_EQ(httpCall(service.baseUrl(), "GET", "/api/me", std::nullopt, session).status, 401);
  // The account's other session goes on.
  EXPECT_TRUE(otherSocket.isOpen());
  EXPECT_EQ(httpCall(service.baseUrl(), "GET", "/api/me", std::nullopt, other).status, 200);
  // Signing out without a session still clears the cookie.
  EXPECT_EQ(post("/api/auth/logout", Json::object()).status, 200);
}

}  // namespace
}  // namespace mirelvoss::test
