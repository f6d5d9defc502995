// The socket as the application makes it: through the providers, against the local service,
// with the real session controller, HTTPS client and session store.
#include <gtest/gtest.h>

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTest>

#include "app/core/config/config.h"
#include "app/core/net/api.h"
#include "app/core/session/session.h"
#include "app/core/socket/socket.h"
#include "localservice/realtime.h"
#include "tests/app/core/net/scripted_signals.h"
#include "tests/support/async_wait.h"
#include "tests/support/local_service.h"
#include "tests/support/memory_secret_store.h"
#include "tests/support/qt_printers.h"

namespace mirelvoss {
namespace {

QCoro::Task<std::optional<QString>> fixedCookie(QString cookie) {
  co_return cookie;
}

// A socket outside the providers, for the other people and devices in a test.
std::shared_ptr<ChatSocket> startSocket(const QUrl& url, const std::string& cookie,
                                        std::shared_ptr<Activity> activity) {
  auto socket = ChatSocket::create(
      url, [c = QString::fromStdString(cookie)] { return fixedCookie(c); }, std::move(activity),
      [] {}, webSocketConnector(SystemClock::instance()));
  socket->start();
  return socket;
}

class SocketProviderTest : public ::testing::Test {
 protected:
  SocketProviderTest() {
    service.addAccount(test::kAna, "ana", "en");
    service.addAccount(test::kBen, "ben", "de");
    chatId = service.openChat(test::kAna, test::kBen);
    signals_.now = Lifecycle::resumed;
    activity = std::make_shared<Activity>(std::nullopt, signals_);
    container.overrideWithValue(appConfigProvider,
                                AppConfig{service.baseUrl(), service.socketUrl()});
    container.overrideWithValue(secretStoreProvider, secrets);
    container.overrideWithValue(activityProvider, activity);
  }
  ~SocketProviderTest() override {
    for (auto& s : others) s->close();
    test::flushEvents();
  }

  std::shared_ptr<ChatSocket> socket() { return container.read(chatSocketProvider); }
  bool waitForSocket(bool open) {
    return QTest::qWaitFor(
        [&] {
          auto s = socket();
          return open ? s && s->isOpen() : !s;
        },
        8000);
  }
  bool waitForSession(const QString& state) {
    return QTest::qWaitFor([&] {
      const SessionState* s = container.read(sessionProvider)->value().value();
      return s && s->toString() == state;
    });
  }
  // Signs ana in with a mailed code through the application's own HTTPS client, which keeps
  // the cookie the service sets.
  void signIn() {
    auto api = container.read(apiProvider);
    const Json ask{{"email", test::kAna}, {"uiLang", "en"}};
    test::await(api->send<Json>("POST", "/api/auth/request", ask, readAny));
    Json verify = ask;
    verify["code"] = service.lastCode(test::kAna).value_or("");
    test::await(api->send<Json>("POST", "/api/auth/verify", verify, readAny));
    test::await(container.read(sessionProvider)->refresh());
  }
  // Ends the session on the service only, as another device signing out would.
  void logOutElsewhere(const QString& cookie) {
    QNetworkAccessManager http;
    QNetworkRequest request(service.baseUrl().resolved(QUrl("/api/auth/logout")));
    request.setRawHeader("cookie", "pc_session=" + cookie.toUtf8());
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    QNetworkReply* reply = http.post(request, QByteArray("{}"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return reply->isFinished(); }));
    EXPECT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    reply->deleteLater();
  }

  test::LocalService service;
  std::string chatId;
  test::ScriptedSignals signals_;
  std::shared_ptr<Activity> activity;
  std::shared_ptr<test::MemorySecretStore> secrets = std::make_shared<test::MemorySecretStore>();
  ProviderContainer container;
  QObject context;
  std::vector<std::shared_ptr<ChatSocket>> others;
};

TEST_F(SocketProviderTest, SignInConnectReportActivityAndReceiveAnEvent) {
  // Ana's other device, in front: the service tells it when ana becomes active here too.
  test::ScriptedSignals otherSignals;
  otherSignals.now = Lifecycle::resumed;
  auto otherActivity = std::make_shared<Activity>(std::nullopt, otherSignals);
  others.push_back(startSocket(service.socketUrl(), service.sessionFor(test::kAna), otherActivity));
  std::vector<Json> elsewhere;
  Subscription hearOther = others[0]->listenReceived(&context, [&](const ReceivedEvent& e) {
    if (e.event.is<ServerSelfActive>()) elsewhere.push_back(e.raw);
  });
  ASSERT_TRUE(QTest::qWaitFor([&] { return others[0]->isOpen(); }));

  signals_.report(Lifecycle::hidden);  // this device starts in the background
  Subscription keep = container.listen(chatSocketProvider);
  ASSERT_TRUE(waitForSession("SignedOut"));
  EXPECT_EQ(socket(), nullptr);

  signIn();
  ASSERT_TRUE(waitForSession("Ready"));
  ASSERT_TRUE(waitForSocket(true));
  EXPECT_EQ(service.service().realtime().connectionCount(service.accountId(test::kAna)), 2);
  std::vector<ServerEvent> events;
  Subscription hear =
      socket()->listenEvents(&context, [&](const ServerEvent& e) { events.push_back(e); });

  // Connected as inactive; the report that ana is here now reaches the other device.
  signals_.report(Lifecycle::resumed);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !elsewhere.empty(); }));
  EXPECT_EQ(elsewhere.back(), (Json{{"type", "self.active"}, {"elsewhere", true}}));

  // Ben writes; ana's socket hears it.
  others.push_back(startSocket(service.socketUrl(), service.sessionFor(test::kBen),
                               std::make_shared<Activity>(std::nullopt, otherSignals)));
  ASSERT_TRUE(QTest::qWaitFor([&] { return others[1]->isOpen(); }));
  ASSERT_TRUE(others[1]->send(
      ClientEvent{ClientMessageSend{.clientId = "k1", .chatId = chatId, .body = "hallo"}}));
  ASSERT_TRUE(QTest::qWaitFor([&] {
    for (const ServerEvent& e : events) {
      if (e.is<ServerMessageNew>()) return true;
    }
    return false;
  }));
}

TEST_F(SocketProviderTest, LivesExactlyWhileTheSessionIsReady) {
  secrets->values[SessionStore::kCookieKey] =
      QString::fromStdString(service.sessionFor(test::kAna));
  Subscription keep = container.listen(chatSocketProvider);
  ASSERT_TRUE(waitForSocket(true));
  const std::shared_ptr<ChatSocket> first = socket();

  // A new account for the same session: the same socket.
  test::await(container.read(sessionProvider)->refresh());
  test::flushEvents();
  EXPECT_EQ(socket(), first);

  // The service closes the socket for a resync: the same socket reconnects.
  service.closeSockets(test::kAna, 1012);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !first->isOpen(); }));
  ASSERT_TRUE(waitForSocket(true));
  EXPECT_EQ(socket(), first);

  // Signing out here disposes it; it closed its connection.
  test::await(container.read(sessionProvider)->signOut());
  ASSERT_TRUE(waitForSocket(false));
  EXPECT_EQ(toString(first->state()), "SocketClosed(stopped)");
  EXPECT_TRUE(QTest::qWaitFor([&] {
    return service.service().realtime().connectionCount(service.accountId(test::kAna)) == 0;
  }));
}

TEST_F(SocketProviderTest, ASessionEndedByTheServiceIsCheckedAndDecides) {
  const QString cookie = QString::fromStdString(service.sessionFor(test::kAna));
  secrets->values[SessionStore::kCookieKey] = cookie;
  Subscription keep = container.listen(chatSocketProvider);
  ASSERT_TRUE(waitForSocket(true));
  const std::shared_ptr<ChatSocket> first = socket();

  // 4001 for a session that is still good: the check confirms it and the socket goes on.
  service.closeSockets(test::kAna, 4001);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !first->isOpen(); }));
  ASSERT_TRUE(waitForSocket(true));
  EXPECT_EQ(socket(), first);
  EXPECT_TRUE(waitForSession("Ready"));

  // Signed out elsewhere: the service ends the session with 4001, the check finds it gone,
  // and the socket is disposed.
  logOutElsewhere(cookie);
  ASSERT_TRUE(waitForSession("SignedOut"));
  ASSERT_TRUE(waitForSocket(false));
  EXPECT_EQ(toString(first->state()), "SocketClosed(stopped)");
}

}  // namespace
}  // namespace mirelvoss
