// A chat's profile as the service gives it: read once per account and chat, the id one path
// segment, none when the call fails, read again when the family is invalidated.
#include "app/features/chats/chats_state.h"

#include <QTest>

#include <gtest/gtest.h>

#include "app/core/config/config.h"
#include "app/core/net/api.h"
#include "app/core/session/store/session_store.h"
#include "tests/app/core/net/http_test_server.h"
#include "tests/support/async_wait.h"
#include "tests/support/local_service.h"
#include "tests/support/memory_secret_store.h"
#include "tests/support/qt_printers.h"

namespace mirelvoss {
namespace {

// The container's HTTPS client over a base address, signed in with a cookie.
void useService(ProviderContainer& container, const QUrl& base, const std::string& cookie) {
  auto secrets = std::make_shared<test::MemorySecretStore>();
  secrets->values[SessionStore::kCookieKey] = QString::fromStdString(cookie);
  container.overrideWithValue(appConfigProvider, AppConfig::fromSettings(base.toString(), {}));
  container.overrideWithValue(sessionStoreProvider, SessionStore::create(secrets));
}

// The profile once its read has finished.
std::optional<ChatProfileDto> settled(ProviderContainer& container, const ChatKey& key) {
  const auto read = [&] { return container.read(chatProfileReadProvider(key)); };
  if (!QTest::qWaitFor([&] { return !read().isLoading(); }, 5000)) {
    throw std::runtime_error("the profile read did not finish");
  }
  return read().requireValue();
}

TEST(ChatProfileRead, ReadsTheChatsProfileFromTheService) {
  test::LocalService service;
  service.addAccount("ana@example.test", "ana", "en");
  service.addAccount("ben@example.test", "ben", "de");
  const std::string chat = service.openChat("ana@example.test", "ben@example.test");
  ProviderContainer container;
  useService(container, service.baseUrl(), service.sessionFor("ana@example.test"));
  const QString ana = QString::fromStdString(service.accountId("ana@example.test"));

  Subscription keep =
      container.listen(chatProfileReadProvider({ana, QString::fromStdString(chat)}));
  const std::optional<ChatProfileDto> profile =
      settled(container, {ana, QString::fromStdString(chat)});
  ASSERT_TRUE(profile);
  EXPECT_EQ(profile->id, chat);
  ASSERT_TRUE(profile->other);
  EXPECT_EQ(profile->other->username, "ben");
  EXPECT_EQ(profile->readLang, "en");
  // A chat the account is not in: the service refuses, the profile is none.
  EXPECT_EQ(settled(container, {ana, "00000000-0000-4000-8000-000000000999"}), std::nullopt);
}

TEST(ChatProfileRead, TheIdIsOnePathSegmentAndAFailureGivesNone) {
  test::HttpTestServer server;
  int reads = 0;
  server.on("/api/chats/a%2Fb%3Fc%20d", [&](const test::TestRequest&) {
    ++reads;
    Json profile{{"id", "a/b?c d"},
                 {"other", nullptr},
                 {"readLang", "en"},
                 {"theirReadLang", nullptr},
                 {"muted", reads > 1},
                 {"blocked", false},
                 {"peerVoice", nullptr},
                 {"aiConsent", Json{{"mine", true}, {"theirs", nullptr}}},
                 {"nicknames", Json{{"mine", nullptr}, {"theirs", nullptr}}}};
    return test::HttpReply{
        200, {{"content-type", "application/json"}}, QByteArray::fromStdString(profile.dump())};
  });
  server.on("/api/chats/broken", test::HttpReply{500, {}, ""});
  ProviderContainer container;
  useService(container, server.base(), "cookie");
  const ChatKey key{"u1", "a/b?c d"};
  Subscription keep = container.listen(chatProfileReadProvider(key));
  std::optional<ChatProfileDto> profile = settled(container, key);
  ASSERT_TRUE(profile);
  EXPECT_FALSE(profile->muted);
  // Kept: another reader does not fetch again; an invalidation of the family does.
  EXPECT_EQ(settled(container, key)->muted, false);
  EXPECT_EQ(reads, 1);
  container.invalidate(chatProfileReadProvider);
  test::flushEvents();
  ASSERT_TRUE(QTest::qWaitFor([&] { return reads == 2; }, 5000));
  EXPECT_TRUE(settled(container, key)->muted);

  EXPECT_EQ(settled(container, {"u1", "broken"}), std::nullopt);
  // An id that cannot name a chat asks nothing.
  const qsizetype asked = server.requests.size();
  EXPECT_EQ(settled(container, {"u1", ""}), std::nullopt);
  EXPECT_EQ(settled(container, {"u1", "a\nb"}), std::nullopt);
  EXPECT_EQ(server.requests.size(), asked);
}

}  // namespace
}  // namespace mirelvoss
