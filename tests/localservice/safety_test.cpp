// Muting, blocking, the blocked list, reports and complaints.
#include <string>

#include <gtest/gtest.h>

#include "app/gen/api.h"
#include "localservice/messages.h"
#include "tests/localservice/service_client.h"
#include "tests/localservice/socket_fixture.h"

namespace mirelvoss::test {
namespace {

// Adds HTTP calls to the two people and their chat. Both profile and setAccess go through call(),
// where the cookie decides who is asking and an empty one stands for somebody signed out.
class SafetyTest : public TwoPeopleTest {
 protected:
  HttpReply call(const std::string& cookie, const QByteArray& method, const QString& path,
                 const std::optional<Json>& body = std::nullopt) {
    return httpCall(service.baseUrl(), method, path, body, cookie);
  }
  // The profile as the owner of the cookie sees it. Muted and blocked can differ between the two
  // members of one chat, so the tests ask for each side separately.
  ChatProfileDto profile(const std::string& cookie) {
    return ChatProfileDto::fromJson(call(cookie, "GET", chatPath()).body);
  }
  QString chatPath() const {
    return QStringLiteral("/api/chats/") + QString::fromStdString(chatId);
  }
  // Must return void, as ASSERT_EQ leaves the function with a plain return. It leaves this helper
  // only: the calling test goes on after a failure.
  void setAccess(const char* email, const Json& access) {
    ASSERT_EQ(
        call({}, "POST", "/api/test/access", Json{{"email", email}, {"access", access}}).status,
        200);
  }
};

TEST_F(SafetyTest, MutingIsTheAccountsOwn) {
  HttpReply muted = call(anaCookie, "PATCH", chatPath(), Json{{"muted", true}});
  ASSERT_EQ(muted.status, 200) << muted.raw.toStdString();
  EXPECT_TRUE(ChatProfileDto::fromJson(muted.body).muted);
  EXPECT_TRUE(profile(anaCookie).muted);
  // Ana and ben share the chat but not the setting, so her muting must leave his profile as it
  // was.
  EXPECT_FALSE(profile(benCookie).muted);
  // The string "yes" is not taken for true; the value has to be a JSON boolean.
  EXPECT_EQ(call(anaCookie, "PATCH", chatPath(), Json{{"muted", "yes"}}).status, 400);
  // Cleo is signed in but not in this chat, and for her the chat is simply not found.
  EXPECT_EQ(call(cleoCookie, "PATCH", chatPath(), Json{{"muted", true}}).status, 404);
  call(anaCookie, "PATCH", chatPath(), Json{{"muted", false}});
  EXPECT_FALSE(profile(anaCookie).muted);
}

TEST_F(SafetyTest, ABlockShowsToTheBlockerAndStopsTheChatBothWays) {
  SocketClient ana(service.socketUrl(), anaCookie);
  SocketClient ben(service.socketUrl(), benCookie);
  ASSERT_EQ(
      call(anaCookie, "POST", "/api/block", Json{{"userId", benId}, {"blocked", true}}).status,
      200);
  EXPECT_TRUE(profile(anaCookie).blocked);
  EXPECT_FALSE(profile(benCookie).blocked);  // only the blocker can lift it
  ChatsResponse list = ChatsResponse::fromJson(call(anaCookie, "GET", "/api/chats").body);
  ASSERT_EQ(list.chats.size(), 1u);
  EXPECT_EQ(list.chats[0].blocked, true);
  BlocksResponse blocks = BlocksResponse::fromJson(call(anaCookie, "GET", "/api/blocks").body);
  ASSERT_EQ(blocks.blocked.size(), 1u);
  EXPECT_EQ(blocks.blocked[0].id, benId);
  EXPECT_EQ(blocks.blocked[0].username, "ben");
  // A block is listed for the person who made it, so ben's own list stays empty although he is the
  // one blocked.
  EXPECT_TRUE(BlocksResponse::fromJson(call(benCookie, "GET", "/api/blocks").body).blocked.empty());

  // The block stops the blocker too: ana is refused for the same reason as ben.
  ana.send(sendEvent("a1", "Hi"));
  EXPECT_EQ(ana.waitFor("message.refused")["reason"], "blocked");
  ben.send(ClientMessageSend{.clientId = "b1", .chatId = chatId, .body = "Hallo"}.toJson());
  EXPECT_EQ(ben.waitFor("message.refused")["reason"], "blocked");
  // Posting inside the service, without any socket, obeys the block as well: the empty result says
  // that no message was made.
  EXPECT_FALSE(service.service().messages().post(benId, chatId, "scripted"));

  call(anaCookie, "POST", "/api/block", Json{{"userId", benId}, {"blocked", false}});
  EXPECT_FALSE(profile(anaCookie).blocked);
  EXPECT_TRUE(BlocksResponse::fromJson(call(anaCookie, "GET", "/api/blocks").body).blocked.empty());
  // Lifting the block has to bring back sending, and not merely change what the profile and the
  // list say.
  ana.send(sendEvent("a2", "Hi again"));
  EXPECT_TRUE(ana.receives("message.ack", 3000));

  struct Case {
    Json body;
    int status;
  };
  // Blocking oneself, a string in place of a boolean, and a user who does not exist. The first two
  // are faults of the request, hence 400; the last is 404.
  const Case refused[] = {{{{"userId", anaId}, {"blocked", true}}, 400},
                          {{{"userId", benId}, {"blocked", "yes"}}, 400},
                          {{{"userId", "nobody"}, {"blocked", true}}, 404}};
  for (const Case& c : refused)
    EXPECT_EQ(call(anaCookie, "POST", "/api/block", c.body).status, c.status) << c.body.dump();
  EXPECT_EQ(call({}, "GET", "/api/blocks").status, 401);
}

TEST_F(SafetyTest, ReportsAreCheckedKeyByKeyAndAnsweredWithTheirConfirmation) {
  // post() writes a message for the given sender without a socket. This one is ben's and lies in
  // ana's chat, so she may report it.
  const std::string theirs = *service.service().messages().post(benId, chatId, "Hallo");
  // Ben is in both chats and ana only in hers. Cleo and her message therefore exist, but out of
  // ana's reach, which the 404 cases need.
  const std::string cleoChat = service.openChat(kBen, "cleo@example.test");
  const std::string elsewhere = *service.service().messages().post(cleoId, cleoChat, "Salut");
  auto report = [&](const Json& body) { return call(anaCookie, "POST", "/api/reports", body); };
  // A valid report about a person. It is sent as it stands, turned into a serious one, and
  // repeated until the rate limit.
  const Json person{{"kind", "user"}, {"chatId", chatId}, {"userId", benId}, {"reason", "spam"}};

  struct Case {
    Json body;
    int status;
  };
  // In order: an unknown reason, a block within a message report, the reason myImage without its
  // flag, the flag without its reason, details that are no string, details one over 2000, myImage
  // about a person, and an unknown kind. The 404 cases are a message from another chat, a person
  // who is not in the named chat, and a chat that ana is not in.
  const Case refused[] = {
      {{{"kind", "message"}, {"messageId", theirs}, {"reason", "rude"}}, 400},
      {{{"kind", "message"}, {"messageId", theirs}, {"reason", "spam"}, {"block", true}}, 400},
      {{{"kind", "message"}, {"messageId", theirs}, {"reason", "myImage"}}, 400},
      {{{"kind", "message"}, {"messageId", theirs}, {"reason", "spam"}, {"myImage", true}}, 400},
      {{{"kind", "message"}, {"messageId", theirs}, {"reason", "spam"}, {"details", 7}}, 400},
      {{{"kind", "message"},
        {"messageId", theirs},
        {"reason", "spam"},
        {"details", std::string(2001, 'x')}},
       400},
      {{{"kind", "user"},
        {"chatId", chatId},
        {"userId", benId},
        {"reason", "myImage"},
        {"myImage", true}},
       400},
      {{{"kind", "post"}, {"messageId", theirs}, {"reason", "spam"}}, 400},
      {{{"kind", "message"}, {"messageId", elsewhere}, {"reason", "spam"}}, 404},
      {{{"kind", "user"}, {"chatId", chatId}, {"userId", cleoId}, {"reason", "spam"}}, 404},
      {{{"kind", "user"}, {"chatId", cleoChat}, {"userId", cleoId}, {"reason", "spam"}}, 404},
  };
  for (const Case& c : refused) EXPECT_EQ(report(c.body).status, c.status) << c.body.dump();

  struct Sent {
    Json body;
    const char* sentKey;
  };
  // The confirmation depends on the reason: spam gets the plain one, myImage its own, a threat the
  // serious one. The same message may be reported more than once, as these three reports of it
  // show.
  const Sent sent[] = {
      {{{"kind", "message"}, {"messageId", theirs}, {"reason", "spam"}, {"details", "ads"}},
       "report.sent"},
      {{{"kind", "message"}, {"messageId", theirs}, {"reason", "myImage"}, {"myImage", true}},
       "report.sent.myImage"},
      {{{"kind", "message"}, {"messageId", theirs}, {"reason", "threat"}}, "report.sentSerious"},
      {person, "report.sent"},
  };
  for (const Sent& s : sent) {
    HttpReply reply = report(s.body);
    ASSERT_EQ(reply.status, 200) << s.body.dump();
    EXPECT_EQ(ReportResponse::fromJson(reply.body).sentKey, s.sentKey);
  }
  // A copy, so that person keeps its harmless reason for the loop below. After myImage and threat
  // above, "child" uses up what is allowed of serious reports, and the next one is
  // too_many_serious.
  Json serious = person;
  serious["reason"] = "child";
  serious["block"] = true;
  HttpReply third = report(serious);  // the third serious one of the day, and a block
  EXPECT_EQ(ReportResponse::fromJson(third.body).sentKey, "report.sent.personSerious");
  EXPECT_TRUE(profile(anaCookie).blocked);
  EXPECT_EQ(report(serious).error(), "too_many_serious");
  HttpReply limited;
  // Runs until the first 429, so the test need not know the exact limit, and the bound of 20 ends
  // it if none comes. The reason spam is not a serious one, so the limit just reached does not get
  // in the way.
  for (int i = 0; i < 20 && limited.status != 429; ++i) limited = report(person);
  EXPECT_EQ(limited.error(), "rate_limited");

  // A restricted account is told so; one owing consent is sent to the consent screen.
  setAccess(kBen, {{"kind", "suspended"}, {"until", "2030-01-01T00:00:00Z"}, {"reason", "spam"}});
  // A sound report from ben about ana: what refuses it must be the state of his account and not
  // its content.
  Json back{{"kind", "user"}, {"chatId", chatId}, {"userId", anaId}, {"reason", "spam"}};
  HttpReply restricted = call(benCookie, "POST", "/api/reports", back);
  EXPECT_EQ(restricted.status, 401);
  EXPECT_EQ(restricted.error(), "account_restricted");
  // The restriction is lifted first, or it would answer before the missing consent could.
  setAccess(kBen, {{"kind", "ok"}});
  // A copy of the account: the change to its consent takes effect only when saveMe stores it.
  localservice::Account ben = *service.service().accounts().byId(benId);
  ben.me["consent"]["required"] = {"terms"};
  service.service().accounts().saveMe(benId, ben.me);
  HttpReply owing = call(benCookie, "POST", "/api/reports", back);
  EXPECT_EQ(owing.status, 403);
  EXPECT_EQ(owing.error(), "consent_required");
}

TEST_F(SafetyTest, ComplaintsComeFromAnyoneAndNameTheFieldThatFails) {
  // Signed out there is no address to give, so the answer is an empty string and not an error;
  // signed in it is the account's own.
  EXPECT_EQ(call({}, "GET", "/api/complaints").body, (Json{{"email", ""}}));
  EXPECT_EQ(call(anaCookie, "GET", "/api/complaints").body, (Json{{"email", kAna}}));

  // A complaint that passes, even with blanks around its body. Every refused case below changes
  // just one field of it.
  const Json good{
      {"email", "x@example.test"}, {"type", "privacy"}, {"body", " My data "}, {"lang", "en"}};
  struct Case {
    const char* key;
    Json value;
  };
  // An address whose domain has no dot, one with a space, an unknown type, a blank body, a body
  // one over 5000, and null for the language. As the rest stays good, the field named in the
  // answer must be the changed one.
  const Case refused[] = {
      {"email", "x@example"}, {"email", "x y@example.test"},    {"type", "rude"},
      {"body", "   "},        {"body", std::string(5001, 'b')}, {"lang", nullptr}};
  for (const Case& c : refused) {
    Json body = good;
    body[c.key] = c.value;
    HttpReply reply = call({}, "POST", "/api/complaints", body);
    EXPECT_EQ(reply.status, 400) << body.dump();
    EXPECT_EQ(reply.body["field"], c.key) << body.dump();
  }
  // Sent as raw text, since a Json value could not be malformed. Nothing of the body was read, so
  // the answer has no field to name.
  HttpReply malformed = httpSend(service.baseUrl(), "POST", "/api/complaints", "{not json");
  EXPECT_EQ(malformed.status, 400);
  EXPECT_EQ(malformed.body, (Json{{"error", "invalid"}}));

  HttpReply sent = call({}, "POST", "/api/complaints", good);
  ASSERT_EQ(sent.status, 200);
  EXPECT_EQ(ComplaintResponse::fromJson(sent.body).sentKey, "complaint.sent.privacy");
  Json decision = good;
  decision["type"] = "decision";
  EXPECT_EQ(ComplaintResponse::fromJson(call(anaCookie, "POST", "/api/complaints", decision).body)
                .sentKey,
            "complaint.sent");
  // Signed out, the address the complaints come from is the sender: four more pass.
  HttpReply limited;
  // One signed-out complaint was accepted above, so these five turns are the second to the sixth,
  // and the sixth has to be refused.
  for (int i = 0; i < 5 && limited.status != 429; ++i)
    limited = call({}, "POST", "/api/complaints", good);
  EXPECT_EQ(limited.status, 429);
  // Signed in, the account is the sender and has its own count, so the limit on the address does
  // not touch ana.
  EXPECT_EQ(call(anaCookie, "POST", "/api/complaints", decision).status, 200);
}

}  // namespace
}  // namespace mirelvoss::test
