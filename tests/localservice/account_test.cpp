// The account routes: the session check on every route, PATCH /api/me, onboarding and
// consent, and the gate that an account owing consent meets at the chats and the socket.
#include <string>

#include <gtest/gtest.h>

#include "app/gen/api.h"
#include "tests/localservice/service_client.h"
#include "tests/support/local_service.h"

namespace mirelvoss::test {
namespace {

// Drives the account routes over HTTP against a local service started afresh for each test, and
// checks both the replies and what the service has stored afterwards. The fixture adds two
// accounts and a session for ana, and every request made through its helper carries the cookie
// held at that moment. Tests about an account still being set up add a third person and put that
// person's cookie in its place. Most then send a change and read /api/me back, so a reply that
// claims more than was saved would show.
class AccountTest : public ::testing::Test {
 protected:
  AccountTest() {
    service.addAccount("ana@example.test", "ana");
    service.addAccount("ben@example.test", "ben");
    cookie = service.sessionFor("ana@example.test");
  }

  // The cookie is read at each call, so a test that assigns a new one speaks as that account from
  // then on. Without a body argument the request is made with nullopt, not with an empty object.
  HttpReply call(const QByteArray& method, const QString& path,
                 const std::optional<Json>& body = std::nullopt) {
    return httpCall(service.baseUrl(), method, path, body, cookie);
  }

  LocalService service;
  std::string cookie;
};

TEST_F(AccountTest, EveryRouteAsksForAValidSession) {
  // A real chat id, so the last route names a chat ana could open: the 401 there can come only
  // from the session.
  const std::string chatId = service.openChat("ana@example.test", "ben@example.test");
  struct Route {
    QByteArray method;
    QString path;
  };
  const Route routes[] = {{"GET", "/api/me"},
                          {"PATCH", "/api/me"},
                          {"POST", "/api/me/onboarded"},
                          {"POST", "/api/consent"},
                          {"GET", "/api/chats"},
                          {"GET", QString::fromStdString("/api/chats/" + chatId)}};
  for (const Route& route : routes) {
    // No session, one that was never issued, and a valid cookie with one character added. The last
    // fails if the check matches only the beginning. Six routes by three values make 18 requests.
    for (const std::string& wrong : {std::string(), std::string("not-a-session"), cookie + "0"}) {
      HttpReply reply =
          httpCall(service.baseUrl(), route.method, route.path, Json::object(), wrong);
      EXPECT_EQ(reply.status, 401) << route.path.toStdString() << " with '" << wrong << "'";
      EXPECT_EQ(reply.error(), "unauthorized");
    }
  }
}

TEST_F(AccountTest, PatchChangesWhatItMayAndNothingElse) {
  HttpReply changed = call("PATCH", "/api/me",
                           Json{{"displayName", "  Ana Lima "},
                                {"readLang", "pt"},
                                {"appearance", {{"theme", "night"}}},
                                {"seenAiVoice", true}});
  ASSERT_EQ(changed.status, 200);
  MeDto me = MeDto::fromJson(changed.body);
  EXPECT_EQ(me.displayName, "Ana Lima");
  EXPECT_EQ(me.readLang, "pt");
  EXPECT_EQ(me.appearance.theme, "night");
  EXPECT_EQ(me.appearance.accent, "base");  // merged, not replaced
  EXPECT_EQ(me.appearance.textSize, 16);
  EXPECT_TRUE(me.seen.aiVoice);
  // The PATCH reply must equal a later GET in full, so it has to carry the whole stored account
  // and not just the changed fields.
  EXPECT_EQ(call("GET", "/api/me").body, changed.body);

  struct Case {
    Json change;
    int status;
    const char* error;
  };
  // The last row pairs a name that would be accepted alone with a field that may not be set. The
  // request must fail whole: saving the name before reaching the bad field would leave "Nobody"
  // behind.
  const Case refused[] = {
      {{{"id", "someone-else"}}, 400, "invalid"},
      {{{"onboarded", false}}, 400, "invalid"},
      {{{"showSeen", "yes"}}, 400, "invalid"},
      {{{"appearance", {{"textSize", "big"}}}}, 400, "invalid"},
      {{{"appearance", "night"}}, 400, "invalid"},
      {{{"readLang", "xx"}}, 400, "invalid"},
      {{{"displayName", "   "}}, 400, "invalid"},
      {{{"username", "anna"}}, 409, "locked"},  // setup is over
      {{{"displayName", "Nobody"}, {"access", {{"kind", "ok"}}}}, 400, "invalid"},
  };
  for (const Case& c : refused) {
    HttpReply reply = call("PATCH", "/api/me", c.change);
    EXPECT_EQ(reply.status, c.status) << c.change.dump();
    EXPECT_EQ(reply.error(), c.error) << c.change.dump();
  }
  // One comparison covers all the refusals, since any trace of them would make this body differ
  // from the one saved at the start.
  EXPECT_EQ(call("GET", "/api/me").body, changed.body);
}

TEST_F(AccountTest, TheUserNameIsChosenDuringSetupAndFixedAfterIt) {
  localservice::NewAccount fresh;
  fresh.email = "cleo@example.test";
  fresh.username = "cleo";
  fresh.onboarded = false;
  service.addAccount(fresh);
  cookie = service.sessionFor("cleo@example.test");

  struct Case {
    const char* username;
    int status;
    const char* error;
  };
  // The rows run in order on one account. "cleo" must not count as taken by its own holder, and
  // "cleo_l" comes last because the checks after onboarding expect it as the current name.
  const Case cases[] = {{"ab", 400, "username_short"},
                        {"Cleo!", 400, "invalid"},
                        {"ben", 409, "username_taken"},
                        {"cleo", 200, ""},  // unchanged
                        {"cleo_l", 200, ""}};
  for (const Case& c : cases) {
    HttpReply reply = call("PATCH", "/api/me", Json{{"username", c.username}});
    EXPECT_EQ(reply.status, c.status) << c.username;
    EXPECT_EQ(reply.error(), c.error) << c.username;
  }
  ASSERT_EQ(call("POST", "/api/me/onboarded").status, 200);
  EXPECT_EQ(call("PATCH", "/api/me", Json{{"username", "cleo_x"}}).error(), "locked");
  // The lock refuses a different name, not the presence of the field: sending the current one
  // along with a bio still passes.
  EXPECT_EQ(call("PATCH", "/api/me", Json{{"username", "cleo_l"}, {"bio", "hi"}}).status, 200);
  EXPECT_EQ(MeDto::fromJson(call("GET", "/api/me").body).username, "cleo_l");
}

TEST_F(AccountTest, AnAccountOwingConsentMeetsTheGateUntilItConsents) {
  localservice::NewAccount owing;
  owing.email = "cleo@example.test";
  owing.username = "cleo";
  owing.consented = false;
  owing.onboarded = false;
  service.addAccount(owing);
  cookie = service.sessionFor("cleo@example.test");

  // The account itself stays readable before consent; the gate stands at the chats and the socket.
  EXPECT_EQ(call("GET", "/api/me").status, 200);
  HttpReply chats = call("GET", "/api/chats");
  EXPECT_EQ(chats.status, 403);
  EXPECT_EQ(chats.error(), "consent_required");
  SocketClient refused(service.socketUrl(), cookie);
  EXPECT_FALSE(refused.isOpen());

  HttpReply missing =
      call("POST", "/api/consent", Json{{"age", true}, {"terms", true}, {"privacy", false}});
  EXPECT_EQ(missing.error(), "consent_missing");
  // Only "sensitive" is false here, and it is optional: consent is complete without it, and
  // sensitiveSince stays unset.
  HttpReply given =
      call("POST", "/api/consent",
           Json{{"age", true}, {"terms", true}, {"privacy", true}, {"sensitive", false}});
  ASSERT_EQ(given.status, 200);
  ConsentResponse consent = ConsentResponse::fromJson(given.body);
  EXPECT_TRUE(consent.consent.required.empty());
  EXPECT_FALSE(consent.consent.sensitiveSince);
  EXPECT_EQ(call("GET", "/api/chats").status, 200);
  // The same cookie that was turned away now opens a socket, so consenting needs no new session.
  SocketClient admitted(service.socketUrl(), cookie);
  EXPECT_TRUE(admitted.isOpen());

  // Consent does not finish setup; that takes its own request.
  EXPECT_FALSE(MeDto::fromJson(call("GET", "/api/me").body).onboarded);
  HttpReply onboarded = call("POST", "/api/me/onboarded");
  EXPECT_EQ(onboarded.body, (Json{{"ok", true}}));
  EXPECT_TRUE(MeDto::fromJson(call("GET", "/api/me").body).onboarded);
}

TEST_F(AccountTest, ConsentNoticesAreMarkedSeenOrAnswered) {
  // This is a copy, so the notices put into it reach the routes only through saveMe.
  localservice::Account ana = *service.service().accounts().byEmail("ana@example.test");
  ana.me["consent"]["notice"] = {"terms", "sensitive"};
  service.service().accounts().saveMe(ana.id, ana.me);

  ConsentDto seen =
      ConsentResponse::fromJson(call("POST", "/api/consent", Json{{"seen", "terms"}}).body).consent;
  ASSERT_EQ(seen.notice.size(), 1u);
  EXPECT_EQ(seen.notice[0], "sensitive");
  ConsentDto accepted = ConsentResponse::fromJson(
                            call("POST", "/api/consent", Json{{"sensitiveNotice", "accept"}}).body)
                            .consent;
  EXPECT_TRUE(accepted.notice.empty());
  EXPECT_TRUE(accepted.sensitiveSince);
  // No notice is pending any more, yet withdrawing still works and clears the time that accepting
  // had set.
  ConsentDto withdrawn =
      ConsentResponse::fromJson(
          call("POST", "/api/consent", Json{{"sensitiveNotice", "withdraw"}}).body)
          .consent;
  EXPECT_FALSE(withdrawn.sensitiveSince);
  EXPECT_EQ(call("POST", "/api/consent", Json{{"sensitiveNotice", "maybe"}}).error(), "invalid");
}

}  // namespace
}  // namespace mirelvoss::test
