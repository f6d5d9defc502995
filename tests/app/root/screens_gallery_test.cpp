// Renders every screen of the frame at 899 and 900 pixels wide, in English and Arabic, signed in
// on the night and the paper surface, to PNG files for a look (under the temporary folder,
// "mirelvoss-screens"). The test checks only that they render.
#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include "app/app.h"
#include "app/core/i18n/t.h"
#include "app/core/socket/socket.h"
#include "app/core/theme/fonts.h"
#include "app/core/theme/platform_look.h"
#include "app/features/auth/code_screen.h"
#include "app/features/auth/sign_in.h"
#include "app/features/gate/router.h"
#include "app/features/invite/invite.h"
#include "app/features/shell/routes.h"
#include "base/manual_clock.h"
#include "tests/app/support/app_run.h"
#include "tests/support/async_wait.h"
#include "tests/support/me_fixture.h"
#include "tests/support/memory_secret_store.h"

namespace mirelvoss {
namespace {

class ScreensGallery : public ::testing::TestWithParam<std::tuple<const char*, int>> {
 protected:
  void SetUp() override {
    Fonts::load();
    setAppTexts(Texts::load());
    platformLook().set({.dark = false, .reduceMotion = true});
    const auto [lang, width] = GetParam();
    lang_ = QString::fromLatin1(lang);
    width_ = width;
    run_ = std::make_unique<test::AppRun>(
        QUrl("http://127.0.0.1:9"), std::make_shared<test::MemorySecretStore>(), clock_, &frame_);
    session_ = SessionController::create(nullptr, nullptr, nullptr);
    run_->container.overrideWithValue(sessionProvider, session_);
    // The published session is the test's own: no socket asks it to check itself.
    run_->container.overrideWithValue(chatSocketProvider, nullptr);
    // Signed out, the desktop's language is the screens' language.
    run_->container.overrideWithValue(platformLanguageProvider, lang_);
    root_ = std::make_unique<MirelvossApp>(run_->container);
    root_->resize(width_, 720);
    root_->show();
    test::flushEvents();
  }
  void TearDown() override {
    root_.reset();
    run_.reset();
    QLocale::setDefault(QLocale("en"));
    platformLook().set({});
  }

  void snap(const QString& name) {
    test::flushEvents();
    clock_.advance(MirelvossApp::kThemeAnimationMs);  // a change of theme has ended
    if (root_->chrome()->titleBar()) root_->chrome()->titleBar()->follow();
    test::flushEvents();
    const QImage image = root_->grab().toImage();
    ASSERT_FALSE(image.isNull());
    const QString dir = QDir::temp().filePath("mirelvoss-screens");
    QDir().mkpath(dir);
    const QString file = QStringLiteral("%1/%2-%3-%4.png").arg(dir, name, lang_).arg(width_);
    EXPECT_TRUE(image.save(file)) << file.toStdString();
  }
  void publish(SessionValue value) {
    session_->set(std::move(value));
    test::flushEvents();
  }
  SessionState account(const char* theme) {
    Json me = test::meJson("u1");
    me["uiLang"] = lang_.toStdString();
    me["appearance"]["theme"] = theme;
    me["appearance"]["accent"] = "base";
    me["appearance"]["appAccent"] = "base";
    return SessionState::of(MeDto::fromJson(me));
  }
  void type(const char* name, const QString& text) {
    for (QLineEdit* field : root_->findChildren<QLineEdit*>(name)) {
      if (!field->isVisible()) continue;
      for (QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(field, &press);
      }
    }
  }
  Router& router() { return *run_->container.read(routerProvider); }

  ManualClock clock_;
  QString lang_;
  int width_ = 0;
  test::FakeFrame frame_;
  std::unique_ptr<test::AppRun> run_;
  std::shared_ptr<SessionController> session_;
  std::unique_ptr<MirelvossApp> root_;
};

TEST_P(ScreensGallery, Renders) {
  snap("loading");

  publish(SessionValue::failure(std::make_exception_ptr(ApiException::network())));
  snap("unreachable");

  publish(SessionValue::data(SessionState::signedOut()));
  type("sign-in-mail", u"ana@example"_qs);
  snap("signin");
  auto invite = run_->container.read(inviteProvider);
  invite->set({InviteState::Kind::unusable, "old", {}, {}, nullptr});
  snap("signin-invite-unusable");
  invite->set({InviteState::Kind::usable, "c", "ben", "Ben Okafor", nullptr});
  type("signup-username", "Céline");
  snap("signup");

  auto flow = run_->container.read(signInProvider);
  flow->startSignUp(AuthRequest::signUp("celine@example.test", "celine", "c"));
  router().push("/signin/consent");
  snap("consent");
  router().push("/signin/code");
  type("code-field", "1234");
  snap("code");

  for (const char* theme : {"paper", "night"}) {
    publish(SessionValue::data(account(theme)));
    router().go("/home");
    snap(QStringLiteral("home-%1").arg(theme));
    router().go(AppRoutes::chat(u"c1"));
    snap(QStringLiteral("chat-%1").arg(theme));
  }
}

TEST_P(ScreensGallery, RendersTheAccountScreens) {
  Json newcomer = test::meJson("u2", false);
  newcomer["displayName"] = newcomer["username"];
  newcomer["uiLang"] = lang_.toStdString();
  publish(SessionValue::data(SessionState::of(MeDto::fromJson(newcomer))));
  router().go("/setup");
  for (const char* step : {"name", "lang", "photo"}) {
    snap(QStringLiteral("setup-%1").arg(step));
    // Unchanged, "later" moves on without asking the service.
    if (auto* later = root_->findChild<QAbstractButton*>("setup-later")) later->click();
    test::flushEvents();
  }
  for (const char* theme : {"paper", "night"}) {
    publish(SessionValue::data(account(theme)));
    router().go("/home/settings/me");
    snap(QStringLiteral("me-%1").arg(theme));
  }
}

INSTANTIATE_TEST_SUITE_P(Frame, ScreensGallery,
                         ::testing::Combine(::testing::Values("en", "ar"),
                                            ::testing::Values(899, 900)));

}  // namespace
}  // namespace mirelvoss
