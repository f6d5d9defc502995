// GET /api/chats and GET /api/chats/<id>: an account sees its own chats, in the order of
// their last message, and nothing of the others.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/gen/api.h"
#include "base/manual_clock.h"
#include "localservice/messages.h"
#include "tests/localservice/service_client.h"
#include "tests/support/local_service.h"

namespace mirelvoss::test {
namespace {

// Checks the chat list and the chat profile over HTTP against a service that runs inside the test.
// Each test starts with three accounts and a chat between each two of them, so the chat of ben and
// cleo is the one ana must not see. Messages and read marks go in directly through the service
// object, while the answers come back through real requests made with an account's session. Time
// moves only when a test advances the clock, which decides whether messages get different times or
// the same one.
class ChatsTest : public ::testing::Test {
 protected:
  ChatsTest() : service(&clock) {
    ana = service.addAccount("ana@example.test", "ana");
    // Ana is added without a language and counts as "en" in the profile test; ben's "de" is what
    // she sees there as his.
    ben = service.addAccount("ben@example.test", "ben", "de");
    cleo = service.addAccount("cleo@example.test", "cleo", "fr");
    anaBen = service.openChat("ana@example.test", "ben@example.test");
    anaCleo = service.openChat("ana@example.test", "cleo@example.test");
    benCleo = service.openChat("ben@example.test", "cleo@example.test");
  }

  // Moves the clock on by a second first, so each message is later than the one before. Sender and
  // chat are ids, whereas get takes an email.
  void post(const std::string& sender, const std::string& chat, const std::string& text) {
    clock.advance(1000);
    service.service().messages().post(sender, chat, text);
  }

  HttpReply get(const std::string& email, const std::string& path) {
    return httpCall(service.baseUrl(), "GET", QString::fromStdString(path), std::nullopt,
                    service.sessionFor(email));
  }

  // Declared before the service, which is given its address: members are built in this order and
  // destroyed in reverse, so the clock outlives the service.
  ManualClock clock;
  LocalService service;
  std::string ana, ben, cleo, anaBen, anaCleo, benCleo;
};

TEST_F(ChatsTest, ListHoldsTheAccountsChatsNewestFirst) {
  // With one second between posts, anaBen ends at the fourth and anaCleo at the third, so anaBen
  // leads. The fifth goes to benCleo, which would top ana's list if it leaked.
  post(ben, anaBen, "Hallo");
  post(ana, anaCleo, "Hi Cleo");
  post(cleo, anaCleo, "Salut");
  post(ben, anaBen, "Bist du da?");
  post(cleo, benCleo, "Coucou");

  HttpReply reply = get("ana@example.test", "/api/chats");
  ASSERT_EQ(reply.status, 200);
  ChatsResponse list = ChatsResponse::fromJson(reply.body);
  ASSERT_EQ(list.chats.size(), 2u);
  const ChatSummary& first = list.chats[0];
  EXPECT_EQ(first.id, anaBen);
  EXPECT_EQ(first.lastSeq, 2);
  EXPECT_EQ(first.unread, 2);
  EXPECT_EQ(first.readSeq, 0);
  ASSERT_TRUE(first.other);
  EXPECT_EQ(first.other->id, ben);
  EXPECT_EQ(first.other->username, "ben");
  EXPECT_FALSE(first.myNickname);
  const ChatSummary& second = list.chats[1];
  EXPECT_EQ(second.id, anaCleo);
  EXPECT_EQ(second.unread, 1);  // ana's own message does not count
  EXPECT_LT(second.lastAt, first.lastAt);
  // Searches the raw bytes, so the id is found even in a field that ChatsResponse does not read.
  EXPECT_EQ(reply.raw.indexOf(QByteArray::fromStdString(benCleo)), -1);

  // Reading moves the count; a chat without messages is listed with lastSeq 0.
  service.service().messages().read({ben}, ClientChatRead{.chatId = anaBen, .seq = 2});
  // Ana has read 1 of 2 messages, which leaves 1 unread. Ben's own mark at 2 was set first and
  // must not change her count.
  service.service().messages().read({ana}, ClientChatRead{.chatId = anaBen, .seq = 1});
  ChatsResponse after = ChatsResponse::fromJson(get("ana@example.test", "/api/chats").body);
  EXPECT_EQ(after.chats[0].unread, 1);
  EXPECT_EQ(after.chats[0].readSeq, 1);
  service.addAccount("dan@example.test", "dan");
  service.openChat("dan@example.test", "ana@example.test");
  ChatsResponse dan = ChatsResponse::fromJson(get("dan@example.test", "/api/chats").body);
  ASSERT_EQ(dan.chats.size(), 1u);
  EXPECT_EQ(dan.chats[0].lastSeq, 0);
}

// Chats whose newest messages share a millisecond are listed newest first all the same, and
// chats without messages made in one millisecond the newest first.
TEST_F(ChatsTest, ListOrdersChatsOfTheSameMillisecondByWhatCameLast) {
  auto order = [&](const std::string& email) {
    std::vector<std::string> ids;
    for (const ChatSummary& chat : ChatsResponse::fromJson(get(email, "/api/chats").body).chats)
      ids.push_back(chat.id);
    return ids;
  };
  // One step of the clock for both posts: their times are equal, and only the order of posting can
  // decide.
  clock.advance(1000);
  service.service().messages().post(ben, anaBen, "Hallo");
  service.service().messages().post(cleo, anaCleo, "Salut");
  EXPECT_EQ(order("ana@example.test"), (std::vector<std::string>{anaCleo, anaBen}));
  // The clock still stands. anaBen was opened before anaCleo, so its return to the top shows that
  // the latest message breaks the tie, not the age of the chat.
  service.service().messages().post(ben, anaBen, "Bist du da?");
  EXPECT_EQ(order("ana@example.test"), (std::vector<std::string>{anaBen, anaCleo}));

  service.addAccount("dan@example.test", "dan");
  service.addAccount("eve@example.test", "eve");
  const std::string danAna = service.openChat("dan@example.test", "ana@example.test");
  const std::string danEve = service.openChat("dan@example.test", "eve@example.test");
  EXPECT_EQ(order("dan@example.test"), (std::vector<std::string>{danEve, danAna}));
  const std::string danBen = service.openChat("dan@example.test", "ben@example.test");
  EXPECT_EQ(order("dan@example.test"), (std::vector<std::string>{danBen, danEve, danAna}));
}

TEST_F(ChatsTest, ProfileOfAnOwnChatOnly) {
  HttpReply reply = get("ana@example.test", "/api/chats/" + anaBen);
  ASSERT_EQ(reply.status, 200);
  ChatProfileDto profile = ChatProfileDto::fromJson(reply.body);
  EXPECT_EQ(profile.id, anaBen);
  ASSERT_TRUE(profile.other);
  EXPECT_EQ(profile.other->id, ben);
  EXPECT_EQ(profile.readLang, "en");
  EXPECT_EQ(profile.theirReadLang, "de");
  EXPECT_FALSE(profile.blocked);

  // Another account's chat answers exactly like one that does not exist.
  HttpReply foreign = get("ana@example.test", "/api/chats/" + benCleo);
  HttpReply missing = get("ana@example.test", "/api/chats/00000000-0000-4000-8000-000000000000");
  EXPECT_EQ(foreign.status, 404);
  // Equal bodies matter as much as equal statuses: a different error would tell ana that the id
  // exists.
  EXPECT_EQ(foreign.body, missing.body);
  EXPECT_EQ(missing.status, 404);
  // The id is ana's own, so the 404 comes from the extra segment: the route has to match the whole
  // path.
  EXPECT_EQ(get("ana@example.test", "/api/chats/" + anaBen + "/more").status, 404);
}

}  // namespace
}  // namespace mirelvoss::test
