/*
 * Checks that account changes show at once and still settle correctly when the service answers
 * late, out of order, with an error or not at all. A save lays its change over the session's
 * account and sends a PATCH, which the scripted server holds until the test writes the reply by
 * index. The editor numbers its saves and remembers the number of the newest answer adopted, so an
 * older one cannot overwrite it. The session's pending edits keep unanswered changes visible
 * meanwhile. The account must be loaded before requests are held, or the session would never get
 * its first answer.
 */
#include "app/features/account/account_editor.h"

#include <gtest/gtest.h>
#include <QTest>

#include "tests/app/core/net/http_test_server.h"
#include "tests/support/async_wait.h"
#include "tests/support/me_fixture.h"
#include "tests/support/memory_secret_store.h"
#include "tests/support/qt_printers.h"

namespace mirelvoss {
namespace {

using test::HttpReply;
using test::meJson;

// Held requests are answered with raw bytes, so the whole HTTP reply is built here, status and
// body.
QByteArray answer(int status, const Json& body) {
  return HttpReply{status, {}, QByteArray::fromStdString(body.dump())}.bytes();
}

// A signed-in session against a scripted service whose PATCH answers the test writes.
class AccountEditorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    secrets_->values = {{"pc_session", "abc"}};
    server_.on("/api/me", HttpReply{200, {}, QByteArray::fromStdString(meJson("u1").dump())});
    api_ = Api::create(server_.base(), store_, container_.read(httpClientProvider));
    session_ = SessionController::create(api_, store_, nullptr);
    session_->start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return session_->me() != nullptr; }));
    // Held only now that the first account has arrived: from here on requests to this path wait
    // for the test's own reply.
    server_.hold("/api/me");
    AccountEditor::Services services;
    // The services are functions, asked when needed, so a test can replace a member such as the
    // Api after the editor was built and the next save uses the new one.
    services.session = [this] { return session_; };
    services.store = [this] { return store_; };
    services.api = [this] { return api_; };
    services.refreshChats = [this]() -> QCoro::Task<void> {
      ++chatRefreshes_;
      co_return;
    };
    services.rereadMessages = [this] { ++rereads_; };
    editor_ = AccountEditor::create(std::move(services));
  }
  void TearDown() override { session_->dispose(); }

  SharedFuture<std::optional<QString>> save(Json change) {
    const int held = server_.heldCount();
    auto result = share(editor_->save(std::move(change)));
    // Returns only once the request has reached the server, still unanswered. This ties the index
    // to the order of the saves: the first one held is 0, the second 1, and answering one does not
    // renumber the others.
    EXPECT_TRUE(QTest::qWaitFor([&] { return server_.heldCount() == held + 1; }));
    return result;
  }
  // The account as the service would answer after the given members changed.
  static Json served(const Json& members) {
    Json me = meJson("u1");
    for (const auto& [key, value] : members.items()) me[key] = value;
    return me;
  }
  const MeDto& shown() const { return *session_->me(); }

  test::HttpTestServer server_;
  ProviderContainer container_;
  std::shared_ptr<test::MemorySecretStore> secrets_ = std::make_shared<test::MemorySecretStore>();
  std::shared_ptr<SessionStore> store_ = SessionStore::create(secrets_);
  std::shared_ptr<Api> api_;
  std::shared_ptr<SessionController> session_;
  std::shared_ptr<AccountEditor> editor_;
  int chatRefreshes_ = 0;
  int rereads_ = 0;
};

TEST_F(AccountEditorTest, AnAnswerOlderThanTheOneAdoptedIsDroppedAndNewerChangesStayShown) {
  auto a = save({{"showSeen", false}});
  auto b = save({{"showOnline", false}});
  EXPECT_FALSE(shown().showSeen);
  EXPECT_FALSE(shown().showOnline);

  // B first: the service had both changes by then.
  server_.write(1, answer(200, served({{"showSeen", false}, {"showOnline", false}, {"bio", "b"}})));
  EXPECT_EQ(test::await(b), std::nullopt);
  EXPECT_EQ(shown().bio, "b");
  // The saves were numbered 1 and 2, so 2 is now the newest adopted. A's answer, number 1, is then
  // dropped, yet its save still ends as a success.
  EXPECT_EQ(editor_->lastAdopted(), 2);

  // A's answer predates B's and must not bring showOnline back.
  server_.write(0, answer(200, served({{"showSeen", false}, {"bio", "a"}})));
  EXPECT_EQ(test::await(a), std::nullopt);
  EXPECT_EQ(shown().bio, "b");
  EXPECT_FALSE(shown().showOnline);
  EXPECT_FALSE(session_->pendingEdits.has_value());
}

TEST_F(AccountEditorTest, AnOlderAnswerIsShownWithTheChangeStillInFlightLaidOver) {
  auto a = save({{"showSeen", false}});
  auto b = save({{"showOnline", false}});
  // This reply does not contain B's change. Adopting it as it stands would undo showOnline on
  // screen, so the pending change has to be laid over it.
  server_.write(0, answer(200, served({{"showSeen", false}})));
  EXPECT_EQ(test::await(a), std::nullopt);
  EXPECT_FALSE(shown().showSeen);
  EXPECT_FALSE(shown().showOnline) << "B is still in flight";
  ASSERT_TRUE(session_->pendingEdits.has_value());

  server_.write(1, answer(200, served({{"showSeen", false}, {"showOnline", false}})));
  EXPECT_EQ(test::await(b), std::nullopt);
  EXPECT_EQ(editor_->lastAdopted(), 2);
  EXPECT_FALSE(session_->pendingEdits.has_value());
}

TEST_F(AccountEditorTest, AFailureTakesItsChangeBackAndKeepsTheOneStillInFlight) {
  auto a = save({{"showSeen", false}});
  auto b = save({{"showOnline", false}});
  server_.write(0, answer(500, Json{{"error", "boom"}}));
  EXPECT_EQ(test::await(a), QString("error.generic"));
  EXPECT_TRUE(shown().showSeen) << "the confirmed account again";
  EXPECT_FALSE(shown().showOnline) << "B stays laid over";

  server_.write(1, answer(200, served({{"showOnline", false}})));
  EXPECT_EQ(test::await(b), std::nullopt);
  EXPECT_TRUE(shown().showSeen);
  EXPECT_FALSE(shown().showOnline);
}

TEST_F(AccountEditorTest, NoAnswerIsReportedAsOffline) {
  QUrl closed;
  {
    // The server is built only to obtain a free port and is destroyed at the end of the block, so
    // connecting to its address fails.
    test::HttpTestServer gone;  // a port nobody listens on any more
    closed = gone.base();
  }
  api_ = Api::create(closed, store_, container_.read(httpClientProvider));
  // The fixture's own save helper is not used, since it waits for a held request and none can
  // arrive here.
  EXPECT_EQ(test::await(editor_->save({{"lockPreview", true}})), QString("error.offline"));
  EXPECT_FALSE(shown().lockPreview);
  EXPECT_FALSE(session_->pendingEdits.has_value());
}

TEST_F(AccountEditorTest, ARefreshWhileAChangeIsInFlightKeepsTheChangeShown) {
  auto a = save({{"showSeen", false}});
  // The account scripted here lacks the change, as if it had been read before the PATCH took
  // effect.
  server_.on("/api/me", HttpReply{200, {}, QByteArray::fromStdString(meJson("u1").dump())});
  (void)session_->refresh();
  EXPECT_FALSE(shown().showSeen);
  server_.write(0, answer(200, served({{"showSeen", false}})));
  EXPECT_EQ(test::await(a), std::nullopt);
}

TEST_F(AccountEditorTest, AReadingLanguageChangeRefreshesOnlyWhenItChangedAndTheSessionStayed) {
  struct Case {
    const char* name;
    const char* lang;
    bool signOutMeanwhile;
    int refreshes;
  };
  const Case cases[] = {
      {"same language", "en", false, 0},
      {"new language", "de", false, 1},
      {"signed out before the answer", "de", true, 0},
  };
  // The row that signs out must stay last: without an account nothing is sent, and a later row
  // would wait in vain for its request.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    chatRefreshes_ = rereads_ = 0;
    auto a = save({{"readLang", c.lang}});
    if (c.signOutMeanwhile) test::await(session_->signOut());
    server_.write(server_.heldCount() - 1, answer(200, served({{"readLang", c.lang}})));
    EXPECT_EQ(test::await(a), std::nullopt);
    EXPECT_EQ(chatRefreshes_, c.refreshes);
    EXPECT_EQ(rereads_, c.refreshes);
  }
}

TEST_F(AccountEditorTest, SavingWithoutAnAccountSendsNothing) {
  test::await(session_->signOut());
  // Counted after the sign-out, so that requests made by signing out do not blur the comparison.
  const auto sent = server_.requests.size();
  EXPECT_EQ(test::await(editor_->save({{"showSeen", false}})), QString("error.generic"));
  EXPECT_EQ(server_.requests.size(), sent);
  EXPECT_EQ(editor_->serial(), 0);
}

// The program's editor reads its services from the container; a save answered after the
// container went (the program closing with a change in flight) ends without touching it.
TEST_F(AccountEditorTest, ASaveAnsweredAfterTheContainerWentEndsQuietly) {
  auto container = std::make_unique<ProviderContainer>();
  container->overrideWithValue(sessionProvider, session_);
  container->overrideWithValue(sessionStoreProvider, store_);
  container->overrideWithValue(apiProvider, api_);
  // Replaces the fixture's editor, so the save helper goes through the one wired by the container,
  // while the shared Api still leads to the same server.
  editor_ = container->read(accountEditorProvider);
  auto a = save({{"showSeen", false}});
  container.reset();
  server_.write(0, answer(200, served({{"showSeen", false}})));
  EXPECT_EQ(test::await(a), std::nullopt);
}

TEST(WithChange, AnAppearanceChangeKeepsTheOtherAppearanceMembers) {
  const MeDto me = MeDto::fromJson(meJson("u1"));
  const MeDto changed = withChange(me, {{"appearance", {{"accent", "rose"}}}, {"uiLang", "de"}});
  EXPECT_EQ(changed.appearance.accent.value, "rose");
  // Comparing the whole appearance, with just the accent replaced, reveals any other member lost
  // in the merge.
  Json expected = me.appearance.toJson();
  expected["accent"] = "rose";
  EXPECT_EQ(changed.appearance.toJson(), expected);
  EXPECT_EQ(changed.uiLang, "de");
  EXPECT_EQ(changed.displayName, me.displayName);
}

}  // namespace
}  // namespace mirelvoss
