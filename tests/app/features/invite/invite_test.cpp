// Invite codes in links and texts, and the check of a code with the service.
#include "app/features/invite/invite.h"

#include <QTest>

#include <gtest/gtest.h>

#include "app/core/session/store/session_store.h"
#include "tests/app/core/net/http_test_server.h"
#include "tests/support/async_wait.h"
#include "tests/support/log_capture.h"
#include "tests/support/memory_secret_store.h"
#include "tests/support/qt_printers.h"

namespace mirelvoss {
namespace {

// Covers finding an invite code in a link, a text or a bare code, and checking a code with the
// service. The finding is a plain function tried on a table of inputs. The checking runs an
// InviteController against a local HTTP server with prepared replies, through a container whose
// session store and API are replaced. A check goes from checking to usable, unusable or failed,
// and clear() leads back to none. Held replies let a test start a newer check, or clear, before an
// older answer arrives.
TEST(InviteCodeOf, LinksTextsAndBareCodes) {
  const QString long128(128, u'a');
  // The host does not matter, but the path does: "HTTPS" is accepted as a scheme while "INVITE" is
  // not accepted as a segment. A link inside another link's query is decoded first, so
  // "https%3A%2F%2Fmirelvoss.app%2Finvite%2Fabc" gives "abc". A code of 128 characters passes and
  // one of 129 gives nothing, bare or in a link.
  const struct {
    QString text;
    std::optional<QString> code;
  } cases[] = {
      {"https://mirelvoss.app/invite/Abc_12-x", "Abc_12-x"},
      {"https://mirelvoss.app/invite/Abc_12-x/more", std::nullopt},
      {"ftp://mirelvoss.app/invite/abc", std::nullopt},
      {"Join me! mirelvoss://invite/abc", "abc"},
      {"mirelvoss://any-host/invite/abc", "abc"},
      {"mirelvoss.app/invite/abc?ref=1", "abc"},
      {"/invite/abc#x", "abc"},
      {"https://mirelvoss.app/invite/abc/", "abc"},
      {"https://r.example/out?url=https%3A%2F%2Fmirelvoss.app%2Finvite%2Fabc", "abc"},
      {"https://search.example/?q=mirelvoss.app/invite/xyz&hl=en", "xyz"},
      {"https://r.example/out?url=%ZZ%2Finvite%2Fabc", std::nullopt},  // a malformed escape
      {"(abc).", "abc"},
      {"  \"abc_1\"  ", "abc_1"},
      {"two words", std::nullopt},
      {long128, long128},
      {long128 + "a", std::nullopt},
      {"https://x/invite/" + long128 + "a", std::nullopt},
      {"https://x/INVITE/abc", std::nullopt},
      {"HTTPS://x/invite/abc", "abc"},
      {"", std::nullopt},
      {"   ", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(inviteCodeOf(c.text), c.code) << c.text.toStdString();
}

class InviteCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    container_.overrideWithValue(sessionStoreProvider,
                                 SessionStore::create(std::make_shared<test::MemorySecretStore>()));
    container_.overrideWith(apiProvider, [this](Ref ref) {
      return Api::create(server_.base(), ref.watch(sessionStoreProvider),
                         ref.watch(httpClientProvider));
    });
    server_.on("/api/invite/good",
               {200, {}, R"({"valid":true,"inviter":{"username":"ben","displayName":"Ben"}})"});
    server_.on("/api/invite/old", {200, {}, R"({"valid":false})"});
    // Registered in escaped form, the way the slash in "a/b" must be sent to stay in one segment.
    server_.on("/api/invite/a%2Fb", {200, {}, R"({"valid":false})"});
    server_.on("/api/invite/bad", {200, {}, R"({"inviter":{}})"});
  }
  std::shared_ptr<InviteController> invite() { return container_.read(inviteProvider); }

  // Declared before the container, so it outlives the API client the container holds.
  test::HttpTestServer server_;
  ProviderContainer container_;
};

TEST_F(InviteCheck, UsableUnusableAndFailed) {
  std::vector<InviteState::Kind> seen;
  Subscription watch = invite()->listen([&](const InviteState& s) { seen.push_back(s.kind); });
  test::await(invite()->use("good"));
  EXPECT_EQ(invite()->value().kind, InviteState::Kind::usable);
  EXPECT_EQ(invite()->value().code, "good");
  EXPECT_EQ(invite()->value().inviterUsername, "ben");
  EXPECT_EQ(invite()->value().inviterDisplayName, "Ben");
  // The listener hears changes only; the state before the first check is not among them.
  EXPECT_EQ(seen, (std::vector{InviteState::Kind::checking, InviteState::Kind::usable}));

  test::await(invite()->use("old"));
  EXPECT_EQ(invite()->value().kind, InviteState::Kind::unusable);
  // The code is one path segment whatever it holds.
  test::await(invite()->use("a/b"));
  EXPECT_EQ(invite()->value().kind, InviteState::Kind::unusable);
  EXPECT_EQ(server_.requests.last().path, "/api/invite/a%2Fb");

  test::await(invite()->use("bad"));
  EXPECT_EQ(invite()->value().kind, InviteState::Kind::failed);
  // The reply is valid JSON with status 200 but has no "valid" field. That counts as a failed
  // check, not as an unusable code.
  EXPECT_EQ(invite()->value().error->error(), "bad_response");
  invite()->clear();
  EXPECT_EQ(invite()->value(), InviteState{});
}

TEST_F(InviteCheck, OnlyTheLatestCheckIsShown) {
  server_.hold("/api/invite/slow");
  auto first = share(invite()->use("slow"));
  // The older request must have reached the server before the newer check starts, or the order
  // under test would not be certain.
  ASSERT_TRUE(QTest::qWaitFor([&] { return server_.heldCount() == 1; }, 5000));
  test::await(invite()->use("good"));
  // The late answer says false, so accepting it would turn usable into unusable and show up below.
  server_.write(0, test::HttpReply{200, {}, R"({"valid":false})"}.bytes());
  test::await(first);
  EXPECT_EQ(invite()->value().kind, InviteState::Kind::usable) << "the older answer is dropped";

  server_.hold("/api/invite/slow");
  auto again = share(invite()->use("slow"));
  // The count includes the reply already written, so the second held request makes it 2 and has
  // index 1.
  ASSERT_TRUE(QTest::qWaitFor([&] { return server_.heldCount() == 2; }, 5000));
  invite()->clear();
  server_.write(1, test::HttpReply{200, {}, R"({"valid":false})"}.bytes());
  test::await(again);
  // Clearing also makes a running check outdated: its answer does not bring a state back.
  EXPECT_EQ(invite()->value().kind, InviteState::Kind::none);
}

TEST_F(InviteCheck, AnErrorOtherThanTheServicesFailsAndTheRetryWorks) {
  test::LogCapture log;
  bool broken = true;
  ProviderContainer container;
  container.overrideWithValue(sessionStoreProvider,
                              SessionStore::create(std::make_shared<test::MemorySecretStore>()));
  container.overrideWith(apiProvider, [this, &broken](Ref ref) -> std::shared_ptr<Api> {
    if (broken) throw std::runtime_error("no client");
    return Api::create(server_.base(), ref.watch(sessionStoreProvider),
                       ref.watch(httpClientProvider));
  });
  auto invite = container.read(inviteProvider);
  test::await(invite->use("good"));
  EXPECT_EQ(invite->value().kind, InviteState::Kind::failed);
  EXPECT_EQ(invite->value().code, "good");
  // The exception did not come from the service, so there is no service error to keep. The log
  // names its type instead.
  EXPECT_EQ(invite->value().error, nullptr);
  EXPECT_TRUE(log.mentions("the invite could not be checked (runtime_error)"))
      << log.lines().join('\n').toStdString();

  broken = false;
  // Drops the failed API, so the next check runs the factory again, now with broken set to false.
  container.invalidate(apiProvider);
  test::await(invite->use("good"));
  EXPECT_EQ(invite->value().kind, InviteState::Kind::usable);
}

}  // namespace
}  // namespace mirelvoss
