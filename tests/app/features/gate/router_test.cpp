// The application's router: the gate moves the pages as the session changes; the route table.
#include "app/features/gate/router.h"

#include <QLabel>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "app/core/i18n/t.h"
#include "app/core/net/api.h"
#include "app/core/session/session.h"
#include "app/core/socket/socket.h"
#include "app/core/theme/platform_look.h"
#include "app/features/auth/sign_in.h"
#include "app/features/call/call_page.h"
#include "app/features/gate/connect_screen.h"
#include "app/features/shell/routes.h"
#include "base/provider_scope.h"
#include "tests/support/async_wait.h"
#include "tests/support/me_fixture.h"
#include "tests/support/qt_printers.h"
#include "tests/support/screens.h"

namespace mirelvoss {
namespace {

// Runs the application's router in a window and checks where it goes when the session, the pending
// sign-in or the requested location changes. The fixture attaches a provider container to the
// window and replaces the session with a controller that the test feeds by hand. publish() sets a
// value and lets events run, after which location() and find() read the address and the widgets.
// SetUp publishes nothing, so a test starts at the loading page.
class GateRouterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setAppTexts(Texts::load());
    // The look is reached through a free function and not through the container, so it is set back
    // to its default here.
    platformLook().set({});
    // A controller that is never started: the test publishes its values.
    session_ = SessionController::create(nullptr, nullptr, nullptr);
    container_.overrideWithValue(sessionProvider, session_);
    // The published session is the test's own: no socket asks it to check itself.
    container_.overrideWithValue(chatSocketProvider, nullptr);
    ProviderScope::attach(&window_, &container_);
    auto* layout = new QVBoxLayout(&window_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(container_.read(routerProvider)->widget());
    window_.resize(1000, 700);
    window_.show();
    test::flushEvents();
  }
  void TearDown() override {
    // Deleting a layout leaves its widgets alive, so the pages are deleted separately, while the
    // container is still attached to the window.
    delete window_.layout();
    // Direct children are enough, as they take their descendants with them. A recursive list would
    // hold pointers already freed by deleting a parent.
    qDeleteAll(window_.findChildren<QWidget*>(Qt::FindDirectChildrenOnly));
    ProviderScope::attach(&window_, nullptr);
  }

  void publish(SessionValue value) {
    session_->set(std::move(value));
    test::flushEvents();
  }
  static SessionState account(bool onboarded = true) {
    return SessionState::of(MeDto::fromJson(test::meJson("u1", onboarded)));
  }
  QString location() { return test::location(*container_.read(routerProvider)); }
  template <class W = QWidget>
  W* find(const char* name) {
    return test::shown<W>(&window_, name);
  }

  ProviderContainer container_;
  // The same controller the container hands out, kept here so that a test can publish through it.
  std::shared_ptr<SessionController> session_;
  QWidget window_;
};

TEST_F(GateRouterTest, StartsLoadingAndFollowsTheSession) {
  EXPECT_EQ(location(), "/loading");
  EXPECT_NE(find("loading-screen"), nullptr);

  publish(SessionValue::data(SessionState::signedOut()));
  EXPECT_EQ(location(), "/signin");
  EXPECT_NE(find("sign-in-screen"), nullptr);

  // A verified sign-in waiting for its account: the unreachable page, without a failure.
  container_.read(signInPendingProvider)->wait();
  test::flushEvents();
  EXPECT_EQ(location(), "/unreachable");
  EXPECT_EQ(find("unreachable-failure"), nullptr);
  container_.read(signInPendingProvider)->clear();
  test::flushEvents();
  EXPECT_EQ(location(), "/signin");

  publish(SessionValue::data(account(false)));
  EXPECT_EQ(location(), "/setup");
  EXPECT_NE(find("setup-screen"), nullptr);

  publish(SessionValue::data(account()));
  EXPECT_EQ(location(), "/home");
  EXPECT_NE(find("ready-shell"), nullptr);
  EXPECT_NE(find("chats-shell"), nullptr);
  EXPECT_NE(find("empty-pane"), nullptr);  // wide: the list beside the empty pane
  EXPECT_NE(find("chat-list-pane"), nullptr);

  // A failed reload keeps the user where they are.
  container_.read(routerProvider)->go(AppRoutes::chat(u"c1"));
  // The second argument carries the state known before. Without it the gate leads to
  // "/unreachable", as the next test shows.
  publish(SessionValue::failure(std::make_exception_ptr(ApiException::network()), account()));
  EXPECT_EQ(location(), "/home/chat/c1");
  EXPECT_NE(find("chat-screen"), nullptr);
}

TEST_F(GateRouterTest, UnreachableShowsTheFailuresHint) {
  publish(SessionValue::failure(std::make_exception_ptr(ApiException::network())));
  EXPECT_EQ(location(), "/unreachable");
  auto* hint = find<QLabel>("unreachable-failure");
  ASSERT_NE(hint, nullptr);
  EXPECT_EQ(hint->accessibleName(), t(QLocale("en"), "error.offline"));
  EXPECT_NE(find("unreachable-retry"), nullptr);
}

TEST_F(GateRouterTest, TheCallPageTakesItsCallFromTheLocation) {
  publish(SessionValue::data(account()));
  auto router = container_.read(routerProvider);
  // Pushed over the home page with the call id as the extra value, so canPop() is true and pop()
  // leads back to "/home".
  router->push("/call", QString("c7"));
  test::flushEvents();
  auto* call = window_.findChild<CallPage*>();
  ASSERT_NE(call, nullptr);
  EXPECT_EQ(call->callId(), "c7");
  EXPECT_FALSE(call->lockScreen());
  EXPECT_TRUE(router->canPop());
  router->pop();
  EXPECT_EQ(location(), "/home");

  // The lock parameter wins over an extra value.
  router->go(AppRoutes::lockedCall(u"k 1"), QString("other"));
  test::flushEvents();
  call = find<CallPage>("call-page");
  ASSERT_NE(call, nullptr);
  EXPECT_EQ(call->callId(), "k 1");
  EXPECT_TRUE(call->lockScreen());
  // Without a call id and without a call there is nothing to show: the page closes itself.
  router->go("/call");
  bool plain = false;
  // Searched before events run, because the page closes itself once they do. Other call pages can
  // still be in the tree, so one page without an id is enough.
  for (CallPage* page : window_.findChildren<CallPage*>()) plain |= !page->callId().has_value();
  EXPECT_TRUE(plain);
  test::flushEvents();
  EXPECT_EQ(location(), "/home");
}

TEST_F(GateRouterTest, OpenPagesWhateverTheSession) {
  auto router = container_.read(routerProvider);
  router->go(Routes::legal(u"terms-of-use"));
  EXPECT_EQ(location(), "/loading") << "not while nothing is known";
  publish(SessionValue::data(SessionState::signedOut()));
  // Asked for again now that the session is known; the first request ended at "/loading".
  router->go(Routes::legal(u"terms-of-use"));
  EXPECT_EQ(location(), "/legal/terms-of-use");
  router->go("/complaints?type=decision");
  // The query does not stop the page from counting as open, and it stays in the location.
  EXPECT_EQ(location(), "/complaints?type=decision");
  router->go("/home/settings");
  EXPECT_EQ(location(), "/signin");
}

}  // namespace
}  // namespace mirelvoss
