// The root of the application: the whole program as a new user meets it against the local
// service (sign-in, restart, offline, the service away and back), and the root's own rules
// (the session listener, opened links, the language).
#include "app/app.h"
#include "app/core/socket/socket.h"
#include "app/core/sync/chat_live.h"
#include "app/core/sync/messages_repo.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "app/core/i18n/t.h"
#include "app/core/theme/platform_look.h"
#include "app/features/auth/sign_in.h"
#include "app/features/gate/router.h"
#include "app/features/invite/invite.h"
#include "app/features/shell/title_bar.h"
#include "localservice/service.h"
#include "localservice/sign_in.h"
#include "tests/app/support/app_run.h"
#include "tests/app/support/fake_portal.h"
#include "tests/support/async_wait.h"
#include "tests/support/me_fixture.h"
#include "tests/support/memory_secret_store.h"
#include "tests/support/private_bus.h"
#include "tests/support/qt_printers.h"

namespace mirelvoss {
namespace {

const QLocale kEn("en");
constexpr char kMail[] = "demo@example.test";

quint16 freePort() {
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost, 0);
  return probe.serverPort();
}

// Shared by the tests below: a root shown in a window of 1000 by 700.
class RootFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    setAppTexts(Texts::load());
    platformLook().set({.dark = false, .reduceMotion = true});
  }
  void TearDown() override {
    stop();
    platformLook().set({});
  }

  void start(QUrl api) {
    prepare(api);
    showRoot();
  }
  void prepare(QUrl api) {
    run_ = std::make_unique<test::AppRun>(api, secrets_, SystemClock::instance(), &frame_);
  }
  void showRoot() {
    root_ = std::make_unique<MirelvossApp>(run_->container);
    root_->resize(1000, 700);
    root_->show();
  }
  void stop() {
    root_.reset();
    run_.reset();
  }

  ProviderContainer& container() { return run_->container; }
  QString location() { return container().read(routerProvider)->location().toString(); }
  bool waitFor(const QString& path, int ms = 5000) {
    for (int waited = 0; waited < ms && location() != path; waited += 10) QTest::qWait(10);
    test::flushEvents();
    return location() == path;
  }
  template <class W = QWidget>
  W* shown(const char* name) {
    for (W* w : root_->findChildren<W*>(name)) {
      if (w->isVisible()) return w;
    }
    return nullptr;
  }
  void click(const char* name) {
    QWidget* w = shown(name);
    ASSERT_NE(w, nullptr) << name;
    QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(w->width() / 2, w->height() - 10));
  }
  void type(QWidget* field, const QString& text) {
    for (QChar c : text) {
      QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
      QApplication::sendEvent(field, &press);
    }
  }

  std::shared_ptr<test::MemorySecretStore> secrets_ = std::make_shared<test::MemorySecretStore>();
  test::FakeFrame frame_;
  std::unique_ptr<test::AppRun> run_;
  std::unique_ptr<MirelvossApp> root_;
};

// ---- against the local service ----

class AppAgainstTheService : public RootFixture {
 protected:
  void SetUp() override {
    RootFixture::SetUp();
    ASSERT_TRUE(dir_.isValid());
    port_ = freePort();
    startService();
    localservice::NewAccount demo;
    demo.email = kMail;
    demo.username = "demo";
    service_->createAccount(demo);
  }
  void TearDown() override {
    RootFixture::TearDown();
    service_.reset();
  }

  QUrl api() const { return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port_)); }
  void startService() {
    localservice::ServiceOptions options;
    options.statePath = dir_.filePath("state.sqlite").toStdString();
    options.port = port_;
    options.testRoutes = true;
    service_ = std::make_unique<localservice::Service>(options);
    QString error;
    ASSERT_TRUE(service_->start(&error)) << error.toStdString();
  }

  // Sign in as a new user does: the address, then the code the service mailed.
  void signIn() {
    ASSERT_TRUE(waitFor("/signin"));
    type(shown("sign-in-mail"), kMail);
    click("sign-in-continue");
    ASSERT_TRUE(waitFor("/signin/code"));
    const std::optional<std::string> code = service_->signIn().lastCode(kMail);
    ASSERT_TRUE(code.has_value());
    type(shown("code-field"), QString::fromStdString(*code));
    ASSERT_TRUE(waitFor("/home"));
  }

  QTemporaryDir dir_;
  quint16 port_ = 0;
  std::unique_ptr<localservice::Service> service_;
};

TEST_F(AppAgainstTheService, ANewUserSignsInAndARestartGoesStraightToTheShell) {
  // The first page, while the session is not known yet (the store is slow to answer).
  secrets_->hold();
  start(api());
  test::flushEvents();
  EXPECT_EQ(location(), "/loading");
  EXPECT_NE(shown("loading-screen"), nullptr);
  ASSERT_FALSE(frame_.layouts.isEmpty());
  EXPECT_TRUE(frame_.layouts.last().dark);
  secrets_->release();

  signIn();
  EXPECT_NE(shown("chats-shell"), nullptr);
  EXPECT_NE(shown("chat-list-pane"), nullptr);
  EXPECT_NE(shown("empty-pane"), nullptr);
  // The signed-in screens are paper in the default theme: the bar follows.
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return root_->chrome()->titleBar()->surface() == Surface::paper; }, 5000));
  EXPECT_EQ(root_->chrome()->titleBar()->surface(), Surface::paper);
  EXPECT_FALSE(frame_.layouts.last().dark);

  // A restart: no sign-in page on the way.
  stop();
  start(api());
  QStringList seen;
  for (int i = 0; i < 1000 && location() != "/home"; ++i) {
    if (seen.isEmpty() || seen.last() != location()) seen << location();
    QTest::qWait(10);
  }
  EXPECT_EQ(location(), "/home");
  EXPECT_FALSE(seen.contains("/signin")) << seen.join(", ").toStdString();
}

TEST_F(AppAgainstTheService, WithACachedAccountTheShellOpensOffline) {
  start(api());
  signIn();
  stop();
  service_.reset();
  start(api());
  EXPECT_TRUE(waitFor("/home"));
  EXPECT_NE(shown("chats-shell"), nullptr);
}

TEST_F(AppAgainstTheService, WithoutAnAnswerOrACacheRetryWaitsForTheService) {
  start(api());
  signIn();
  stop();
  // The session stays stored, the cached account is gone, and so is the service.
  secrets_->values.erase(SessionStore::kMeKey);
  service_.reset();
  start(api());
  ASSERT_TRUE(waitFor("/unreachable"));
  auto* hint = shown<QLabel>("unreachable-failure");
  ASSERT_NE(hint, nullptr);
  EXPECT_EQ(hint->accessibleName(), t(kEn, "error.offline"));

  // Retry while the service is still away: the page stays.
  click("unreachable-retry");
  QTest::qWait(200);
  EXPECT_EQ(location(), "/unreachable");
  startService();
  click("unreachable-retry");
  EXPECT_TRUE(waitFor("/home"));
}

// ---- the root's own rules, with a session the test publishes ----

class RootRules : public RootFixture {
 protected:
  void SetUp() override {
    RootFixture::SetUp();
    // Nothing answers: the root's rules do not need the service.
    prepare(QUrl("http://127.0.0.1:9"));
    session_ = SessionController::create(nullptr, nullptr, nullptr);
    container().overrideWithValue(sessionProvider, session_);
    // The published session is the test's own: no socket asks it to check itself.
    container().overrideWithValue(chatSocketProvider, nullptr);
    showRoot();
    test::flushEvents();
  }
  void publish(SessionValue value) {
    session_->set(std::move(value));
    test::flushEvents();
  }
  static SessionState account(const char* uiLang = "en", bool onboarded = true,
                              const char* theme = "night") {
    Json me = test::meJson("u1", onboarded);
    me["uiLang"] = uiLang;
    me["appearance"]["theme"] = theme;
    return SessionState::of(MeDto::fromJson(me));
  }
  std::shared_ptr<InviteController> invite() { return container().read(inviteProvider); }
  void open(const QString& link) {
    emit container().read(inviteLinkSourceProvider)->links(link);
    test::flushEvents();
  }

  std::shared_ptr<SessionController> session_;
};

TEST_F(RootFixture, TheRootKeepsTheLongLivedServicesAliveInTheirOrder) {
  prepare(QUrl("http://127.0.0.1:9"));
  std::vector<std::string> built;
  auto recorded = [&built](const char* name) {
    return [&built, name](auto) {
      built.push_back(name);
      return nullptr;
    };
  };
  container().overrideWith(chatSocketProvider, recorded("socket"));
  container().overrideWith(messagesRepoProvider, recorded("messages"));
  container().overrideWith(chatsRepoProvider, recorded("chats"));
  container().overrideWith(chatLiveProvider, recorded("live"));
  showRoot();
  test::flushEvents();
  EXPECT_EQ(built, (std::vector<std::string>{"socket", "messages", "chats", "live"}));
  for (const ProviderBase* kept : std::initializer_list<const ProviderBase*>{
           &chatSocketProvider, &messagesRepoProvider, &chatsRepoProvider, &chatLiveProvider}) {
    EXPECT_TRUE(container().exists(*kept)) << kept->name();
  }
}

TEST_F(RootRules, SigningInClearsTheInviteAndThePendingFlag) {
  publish(SessionValue::data(SessionState::signedOut()));
  auto flow = container().read(signInProvider);
  invite()->set({InviteState::Kind::usable, "c", "ben", "", nullptr});
  container().read(signInPendingProvider)->wait();
  publish(SessionValue::data(account("en", false)));  // a gate
  EXPECT_EQ(invite()->value(), InviteState{});
  EXPECT_FALSE(container().read(signInPendingProvider)->value());
  EXPECT_EQ(container().read(signInProvider), flow) << "signing in keeps the flow";

  // Signing out starts the flow afresh; a first value that is signed out did not.
  publish(SessionValue::data(account()));
  publish(SessionValue::data(SessionState::signedOut()));
  EXPECT_NE(container().read(signInProvider), flow);
}

TEST_F(RootRules, InviteLinksOnlyWhileSignedOut) {
  // Still loading: the check starts, the gate navigates later.
  open("mirelvoss://invite/abc");
  EXPECT_EQ(invite()->value().kind, InviteState::Kind::checking);
  EXPECT_EQ(invite()->value().code, "abc");
  EXPECT_EQ(location(), "/loading");

  publish(SessionValue::data(SessionState::signedOut()));
  container().read(routerProvider)->go("/legal/terms-of-use");
  open("https://mirelvoss.app/invite/xyz");
  EXPECT_EQ(invite()->value().code, "xyz");
  EXPECT_EQ(location(), "/signin");

  // No code in the link: nothing.
  invite()->clear();
  open("https://example.com/page");
  EXPECT_EQ(invite()->value(), InviteState{});

  // Signed in: ignored.
  publish(SessionValue::data(account()));
  open("mirelvoss://invite/late");
  EXPECT_EQ(invite()->value(), InviteState{});
}

TEST_F(RootRules, TheAccountsLanguageAndDirection) {
  publish(SessionValue::data(account("ar")));
  EXPECT_EQ(root_->lang(), "ar");
  EXPECT_EQ(root_->layoutDirection(), Qt::RightToLeft);
  ASSERT_TRUE(waitFor("/home"));
  auto* title = shown<QLabel>("empty-pane-title");
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->text(), t(QLocale("ar"), "pane.emptyTitle"));
  // The bar keeps its buttons at the right edge.
  test::flushEvents();
  ASSERT_FALSE(frame_.layouts.isEmpty());
  EXPECT_EQ(frame_.layouts.last().close.right(), 1000);

  // Another language: the pages are built again in it.
  publish(SessionValue::data(account("de-AT")));
  EXPECT_EQ(root_->lang(), "de");
  EXPECT_EQ(root_->layoutDirection(), Qt::LeftToRight);
  title = shown<QLabel>("empty-pane-title");
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->text(), t(QLocale("de"), "pane.emptyTitle"));
  // An unknown language is English.
  publish(SessionValue::data(account("ja")));
  EXPECT_EQ(root_->lang(), "en");
}

TEST_F(RootRules, TheAutoThemeFollowsTheDesktopsDarkMode) {
  // The desktop as the Linux platform reads it: a portal that says "prefer dark".
  test::PrivateBus bus;
  ASSERT_TRUE(bus.ok());
  const test::FakePortal::Key colorScheme{QStringLiteral("org.freedesktop.appearance"),
                                          QStringLiteral("color-scheme")};
  test::FakePortal portal(bus, {{colorScheme, QVariant::fromValue(1u)}});
  ASSERT_TRUE(portal.ok());
  PortalLook desktop(bus.connect(QStringLiteral("app")));
  followPlatformLook(desktop.look());

  publish(SessionValue::data(account("en", true, "auto")));
  ASSERT_TRUE(waitFor("/home"));
  auto* bar = root_->chrome()->titleBar();
  EXPECT_TRUE(QTest::qWaitFor([&] { return bar->surface() == Surface::night; }, 5000));
  EXPECT_EQ(root_->palette().color(QPalette::Window), coloursOf(Surface::night).background);

  // The desktop turns light: so do the root and the bar.
  portal.change(colorScheme.first, colorScheme.second, QVariant::fromValue(2u));
  EXPECT_TRUE(QTest::qWaitFor([&] { return bar->surface() == Surface::paper; }, 5000));
  EXPECT_EQ(root_->palette().color(QPalette::Window), coloursOf(Surface::paper).background);
}

}  // namespace
}  // namespace mirelvoss
