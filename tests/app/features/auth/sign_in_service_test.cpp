// Signing in end to end against the local service, with the real secret store on disk.
#include <gtest/gtest.h>
#include <QDirIterator>
#include <QTemporaryDir>
#include <QTest>

#include "app/core/net/api.h"
#include "app/core/session/session.h"
#include "app/features/auth/sign_in.h"
#include "app/platform/secrets/linux_secret_store.h"
#include "base/manual_clock.h"
#include "tests/app/core/net/scripted_signals.h"
#include "tests/support/async_wait.h"
#include "tests/support/local_service.h"
#include "tests/support/qt_printers.h"

namespace mirelvoss {
namespace {

using test::await;

class SignInWithTheService : public ::testing::Test {
 protected:
  void SetUp() override {
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    service_.addAccount("ana@example.test", "ana");
    wire();
  }
  // A run of the application: a fresh container over the same folders.
  void wire() {
    container_ = std::make_unique<ProviderContainer>();
    container_->overrideWithValue(sessionStoreProvider, SessionStore::create(newLinuxSecretStore(
                                                            cacheDir(), root_.filePath("config"))));
    container_->overrideWith(apiProvider, [this](Ref ref) {
      return Api::create(service_.baseUrl(), ref.watch(sessionStoreProvider),
                         ref.watch(httpClientProvider));
    });
    signals_.now = Lifecycle::resumed;
    activity_ = std::make_shared<Activity>(120'000, signals_, clock_);
    container_->overrideWithValue(activityProvider, activity_);
    container_->overrideWithValue(nowProvider, &clock_);
  }
  QString cacheDir() const { return root_.filePath("cache"); }
  const SessionState* session() { return container_->read(sessionProvider)->value().value(); }

  ManualClock clock_;
  test::LocalService service_{&clock_};
  QTemporaryDir root_;
  test::ScriptedSignals signals_;
  std::shared_ptr<Activity> activity_;
  std::unique_ptr<ProviderContainer> container_;
};

TEST_F(SignInWithTheService, AnAccountSignsInWithItsMailedCodeAndStaysSignedIn) {
  auto flow = container_->read(signInProvider);
  const QDateTime first = clock_.now();
  EXPECT_EQ(await(flow->askCode(AuthRequest::signIn(" Ana@Example.test"))), std::nullopt);
  clock_.advance(10'000);
  // The service refuses a second code so soon; the flow counts the first one as sent.
  EXPECT_EQ(await(flow->askCode(AuthRequest::signIn("ana@example.test"))), std::nullopt);
  EXPECT_EQ(flow->value().sentAt, first);

  auto code = service_.lastCode("ana@example.test");
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(await(flow->verify(*flow->value().request, "000000")), QString("wrong"));
  EXPECT_EQ(await(flow->verify(*flow->value().request, QString::fromStdString(*code))),
            std::nullopt);
  ASSERT_NE(session(), nullptr);
  EXPECT_TRUE(session()->isReady());
  EXPECT_EQ(session()->me()->username, "ana");

  // Nothing on disk holds the session cookie in clear.
  const std::optional<QString> stored = await(container_->read(sessionStoreProvider)->cookie());
  ASSERT_TRUE(stored.has_value());
  const std::string cookie = stored->toStdString();
  QDirIterator it(root_.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    QFile file(it.next());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    EXPECT_FALSE(bytes.contains(QByteArray::fromStdString(cookie)))
        << file.fileName().toStdString();
  }

  // The next run starts signed in, and a sign-out ends it for the service too.
  wire();
  auto controller = container_->read(sessionProvider);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !controller->value().isLoading(); }));
  EXPECT_TRUE(session()->isReady());
  await(controller->signOut());
  EXPECT_TRUE(session()->isSignedOut());
}

}  // namespace
}  // namespace mirelvoss
