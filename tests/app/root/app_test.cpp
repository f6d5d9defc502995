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
#include "app/core/theme/theme_scope.h"
#include "app/features/auth/sign_in.h"
#include "app/features/common/ui.h"
#include "app/features/gate/router.h"
#include "app/features/invite/invite.h"
#include "app/features/shell/title_bar.h"
#include "base/manual_clock.h"
#include "localservice/service.h"
#include "localservice/sign_in.h"
#include "tests/app/support/app_run.h"
#include "tests/app/support/fake_portal.h"
#include "tests/support/async_wait.h"
#include "tests/support/me_fixture.h"
#include "tests/support/memory_secret_store.h"
#include "tests/support/private_bus.h"
#include "tests/support/qt_printers.h"
#include "tests/support/screens.h"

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
  void prepare(QUrl api, Clock& clock = SystemClock::instance()) {
    run_ = std::make_unique<test::AppRun>(api, secrets_, clock, &frame_);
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
  QString location() { return test::location(*container().read(routerProvider)); }
  bool waitFor(const QString& path, int ms = 5000) {
    return test::waitForLocation(*container().read(routerProvider), path, ms);
  }
  template <class W = QWidget>
  W* shown(const char* name) {
    return test::shown<W>(root_.get(), name);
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
  // The signed-in screens are paper in the default theme, once the list shows: the bar
  // follows, and tells the window.
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return root_->chrome()->titleBar()->surface() == Surface::paper; }, 5000));
  EXPECT_EQ(root_->chrome()->titleBar()->surface(), Surface::paper);
  EXPECT_TRUE(QTest::qWaitFor([&] { return !frame_.layouts.last().dark; }, 5000));

  // A restart: no sign-in page on the way.
  stop();
  start(api());
  QStringList seen;
  auto router = container().read(routerProvider);
  QObject watching;
  QObject::connect(router.get(), &Router::locationChanged, &watching, [&] { seen << location(); });
  seen << location();
  EXPECT_TRUE(waitFor("/home"));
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

  // Retry while the service is still away: the page stays, and the button is usable again
  // once that retry has failed.
  auto* retry = shown<PillButton>("unreachable-retry");
  ASSERT_NE(retry, nullptr);
  click("unreachable-retry");
  EXPECT_TRUE(retry->busy());
  ASSERT_TRUE(QTest::qWaitFor([&] { return !retry->busy(); }, 5000));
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
    prepare(QUrl("http://127.0.0.1:9"), clock_);
    container().overrideWith(platformLanguageProvider, [this](Ref) { return platformLanguage_; });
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

  // Runs the theme's change to its end.
  void settleTheme() { clock_.advance(MirelvossApp::kThemeAnimationMs); }
  QColor window() const { return root_->palette().color(QPalette::Window); }

  ManualClock clock_;
  QString platformLanguage_ = QStringLiteral("en_US");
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
  // Still loading: the check starts (against a closed port: under load it may have failed by
  // now), the gate navigates later.
  open("mirelvoss://invite/abc");
  const InviteState::Kind kind = invite()->value().kind;
  EXPECT_TRUE(kind == InviteState::Kind::checking || kind == InviteState::Kind::failed)
      << int(kind);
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
  ASSERT_TRUE(QTest::qWaitFor([&] { return platformLook().value().dark; }, 5000));
  settleTheme();
  EXPECT_TRUE(QTest::qWaitFor([&] { return bar->surface() == Surface::night; }, 5000));
  EXPECT_EQ(window(), coloursOf(Surface::night).background);

  // The desktop turns light: so do the root and the bar.
  portal.change(colorScheme.first, colorScheme.second, QVariant::fromValue(2u));
  ASSERT_TRUE(QTest::qWaitFor([&] { return platformLook().value().dark == false; }, 5000));
  settleTheme();
  EXPECT_TRUE(QTest::qWaitFor([&] { return bar->surface() == Surface::paper; }, 5000));
  EXPECT_EQ(window(), coloursOf(Surface::paper).background);
}

TEST_F(RootRules, AChangeOfThemeIsBlendedOverTwoHundredMilliseconds) {
  publish(SessionValue::data(account("en", true, "paper")));
  settleTheme();
  const QColor paper = coloursOf(Surface::paper).background;
  const QColor night = coloursOf(Surface::night).background;
  ASSERT_EQ(window(), paper);

  publish(SessionValue::data(account("en", true, "night")));
  EXPECT_EQ(window(), paper) << "nothing moves before the first step";
  const auto between = [](const QColor& c, const QColor& a, const QColor& b) {
    const auto in = [](int v, int x, int y) { return v > std::min(x, y) && v < std::max(x, y); };
    return in(c.red(), a.red(), b.red()) || in(c.green(), a.green(), b.green()) ||
           in(c.blue(), a.blue(), b.blue());
  };
  clock_.advance(64);  // t = 0.32: the colours on their way, the surface still the old one
  const QColor early = window();
  EXPECT_TRUE(between(early, paper, night)) << early.name().toStdString();
  EXPECT_EQ(themeOf(root_.get())->look.surface, Surface::paper);
  clock_.advance(48);  // t = 0.56: the surface has switched, the colours go on
  const QColor late = window();
  EXPECT_TRUE(between(late, early, night)) << late.name().toStdString();
  EXPECT_EQ(themeOf(root_.get())->look.surface, Surface::night);
  clock_.advance(88);
  EXPECT_EQ(window(), night);
  EXPECT_EQ(clock_.pendingTimers(), 0) << "the steps stop at the end";

  // A change back in the middle of a change goes on from the colour shown.
  publish(SessionValue::data(account("en", true, "paper")));
  clock_.advance(96);
  const QColor turned = window();
  publish(SessionValue::data(account("en", true, "night")));
  clock_.advance(16);
  EXPECT_TRUE(between(window(), turned, night) || window() == turned)
      << window().name().toStdString();
  settleTheme();
  EXPECT_EQ(window(), night);
}

TEST_F(RootRules, WithoutAnAccountTheLanguageFollowsThePlatformsLocale) {
  publish(SessionValue::data(SessionState::signedOut()));
  ASSERT_TRUE(waitFor("/signin"));
  EXPECT_EQ(root_->lang(), "en");
  platformLanguage_ = QStringLiteral("fr_FR");
  QEvent changed(QEvent::LocaleChange);
  QCoreApplication::sendEvent(QCoreApplication::instance(), &changed);
  test::flushEvents();
  EXPECT_EQ(root_->lang(), "fr");
  auto* heading = shown<QLabel>("heading");
  ASSERT_NE(heading, nullptr);
  EXPECT_EQ(heading->accessibleName(), t(QLocale("fr"), "auth.login"));

  // An account's own language stays whatever the platform says.
  publish(SessionValue::data(account("de")));
  platformLanguage_ = QStringLiteral("ar_EG");
  QCoreApplication::sendEvent(QCoreApplication::instance(), &changed);
  EXPECT_EQ(root_->lang(), "de");

  // Signed out, the pages are the platform's language again, not the account's last one.
  publish(SessionValue::data(SessionState::signedOut()));
  ASSERT_TRUE(waitFor("/signin"));
  EXPECT_EQ(root_->lang(), "ar");
  EXPECT_EQ(root_->layoutDirection(), Qt::RightToLeft);
  heading = shown<QLabel>("heading");
  ASSERT_NE(heading, nullptr);
  EXPECT_EQ(heading->accessibleName(), t(QLocale("ar"), "auth.login"));
}

}  // namespace
}  // namespace mirelvoss
