// Finding a person, starting a chat and invites: the find answers (self, none, found with and
// without a shared chat) and its rate limit, one chat per pair, and invite links that the
// invite check knows, signed out too.
#include <string>

#include <gtest/gtest.h>

#include "app/gen/api.h"
#include "base/manual_clock.h"
#include "localservice/people_routes.h"
#include "tests/localservice/service_client.h"
#include "tests/support/local_service.h"

namespace mirelvoss::test {
namespace {

// Sets up three accounts and one chat between ana and ben, then asks the find, chat and invite
// routes through call(), which signs in as ana unless told otherwise. Cleo starts without a chat
// with ana, so she serves as the person who is found but not yet talked to. The service reads its
// time from the fixture's clock, which lets the rate limit's window pass without waiting.
class PeopleTest : public ::testing::Test {
 protected:
  PeopleTest() : service(&clock) {
    ana = service.addAccount("ana@example.test", "ana");
    ben = service.addAccount("ben@example.test", "ben", "de");
    cleo = service.addAccount("cleo@example.test", "cleo", "fr");
    anaBen = service.openChat("ana@example.test", "ben@example.test");
  }

  HttpReply call(const QByteArray& method, const QString& path,
                 const std::optional<Json>& body = std::nullopt,
                 const std::string& email = "ana@example.test") {
    // An empty email sends the request signed out; any other one uses that account's session.
    return httpCall(service.baseUrl(), method, path, body,
                    email.empty() ? std::string() : service.sessionFor(email));
  }

  // Must stay above service: members are built in this order and destroyed in reverse, and the
  // service holds a pointer to the clock.
  ManualClock clock;
  LocalService service;
  std::string ana, ben, cleo, anaBen;
};

TEST_F(PeopleTest, FindAnswersSelfNoneAndFound) {
  EXPECT_EQ(call("GET", "/api/find?username=ana").body, (Json{{"result", "self"}}));
  EXPECT_EQ(call("GET", "/api/find?username=nobody").body, (Json{{"result", "none"}}));
  // An empty name is answered like an unknown one, not as a bad request.
  EXPECT_EQ(call("GET", "/api/find?username=").body, (Json{{"result", "none"}}));

  const FindResult withChat = FindResult::fromJson(call("GET", "/api/find?username=ben").body);
  // The underscore keeps this pointer from hiding the fixture's ben, the id it is compared with
  // below.
  const auto* ben_ = withChat.as<FindResultFound>();
  ASSERT_NE(ben_, nullptr);
  EXPECT_EQ(ben_->user.id, ben);
  EXPECT_EQ(ben_->user.username, "ben");
  EXPECT_EQ(ben_->chatId, anaBen);

  const FindResult without = FindResult::fromJson(call("GET", "/api/find?username=cleo").body);
  ASSERT_NE(without.as<FindResultFound>(), nullptr);
  // Found, but with no chat id: looking someone up does not start a chat.
  EXPECT_EQ(without.as<FindResultFound>()->chatId, std::nullopt);

  EXPECT_EQ(call("GET", "/api/find?username=ben", std::nullopt, "").status, 401);
}

TEST_F(PeopleTest, FindIsLimitedPerAccountAndWindow) {
  // Uses up the whole allowance; the clock stands still, so all of these calls fall into one
  // window and the next one is the first over the limit.
  for (int i = 0; i < localservice::PeopleRoutes::kFindBurst; ++i) {
    ASSERT_EQ(call("GET", "/api/find?username=ben").status, 200) << i;
  }
  const HttpReply limited = call("GET", "/api/find?username=ben");
  EXPECT_EQ(limited.status, 429);
  EXPECT_EQ(limited.body, (Json{{"error", "rate_limited"}}));
  // Another account still may; and the account again once the window has passed.
  EXPECT_EQ(call("GET", "/api/find?username=ben", std::nullopt, "cleo@example.test").status, 200);
  // One full window is enough, with no extra millisecond needed.
  clock.advance(localservice::PeopleRoutes::kFindWindowMs);
  EXPECT_EQ(call("GET", "/api/find?username=ben").status, 200);
}

TEST_F(PeopleTest, StartingAChatMakesOnePerPair) {
  // The fixture already opened this chat, so the route has to hand back its id instead of making
  // another.
  const HttpReply existing = call("POST", "/api/chats", Json{{"userId", ben}});
  ASSERT_EQ(existing.status, 200) << existing.raw.toStdString();
  EXPECT_EQ(existing.body, (Json{{"chatId", anaBen}}));

  const HttpReply made = call("POST", "/api/chats", Json{{"userId", cleo}});
  ASSERT_EQ(made.status, 200);
  const std::string chat = StartChatResponse::fromJson(made.body).chatId;
  EXPECT_NE(chat, anaBen);
  // Asking twice gives the same id, which makes the request harmless to repeat.
  EXPECT_EQ(call("POST", "/api/chats", Json{{"userId", cleo}}).body, (Json{{"chatId", chat}}));
  const ChatsResponse list = ChatsResponse::fromJson(call("GET", "/api/chats").body);
  // One chat with ben and one with cleo: the repeated requests added none.
  EXPECT_EQ(list.chats.size(), 2u);

  // A chat with oneself gets the same 404 as an unknown user, while an id of the wrong type is a
  // 400.
  EXPECT_EQ(call("POST", "/api/chats", Json{{"userId", ana}}).status, 404);
  EXPECT_EQ(call("POST", "/api/chats", Json{{"userId", "nobody"}}).status, 404);
  EXPECT_EQ(call("POST", "/api/chats", Json{{"userId", 7}}).status, 400);
  EXPECT_EQ(call("GET", "/api/chats").status, 200);  // the list stays where it was
}

TEST_F(PeopleTest, InviteLinksAreKnownToTheCheck) {
  const HttpReply made = call("POST", "/api/invite", Json::object());
  ASSERT_EQ(made.status, 200);
  const QString link = QString::fromStdString(InviteLinkResponse::fromJson(made.body).link);
  // The link must point at the address this service runs on, and whatever follows the prefix is
  // the code.
  const QString prefix = service.baseUrl().toString() + "/invite/";
  ASSERT_TRUE(link.startsWith(prefix)) << link.toStdString();
  const QString code = link.mid(prefix.size());

  // Signed out, as a new user asks.
  const HttpReply valid = call("GET", "/api/invite/" + code, std::nullopt, "");
  // Fatal, because the body is parsed as an InviteInfo next.
  ASSERT_EQ(valid.status, 200);
  const InviteInfo info = InviteInfo::fromJson(valid.body);
  ASSERT_NE(info.as<InviteInfoValid>(), nullptr);
  EXPECT_EQ(info.as<InviteInfoValid>()->inviter.username, "ana");

  // Percent-encoded, these contain a space, quotes and an equals sign, and accented letters. All
  // get the plain "not valid" answer that an unknown code gets, not an error.
  for (const char* bad : {"unknown-code", "has%20space", "x%27%20OR%201=1", "%C3%A9t%C3%A9"}) {
    EXPECT_EQ(call("GET", QString("/api/invite/") + bad, std::nullopt, "").body,
              (Json{{"valid", false}}))
        << bad;
  }
  // 129 letters: length brings no separate error either.
  const QString tooLong(129, 'a');
  EXPECT_EQ(call("GET", "/api/invite/" + tooLong, std::nullopt, "").body, (Json{{"valid", false}}));
  EXPECT_EQ(call("POST", "/api/invite", Json::object(), "").status, 401);
}

}  // namespace
}  // namespace mirelvoss::test
