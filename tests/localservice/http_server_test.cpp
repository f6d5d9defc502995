// The service's HTTP layer, spoken to in raw bytes: limits are enforced before a body is
// read, and every request of a kept-alive connection is checked, an upgrade included.
#include <string>

#include <QByteArray>

#include <gtest/gtest.h>

#include "localservice/service.h"
#include "localservice/sign_in.h"
#include "tests/localservice/service_client.h"
#include "tests/support/local_service.h"

namespace mirelvoss::test {
namespace {

QByteArray statusLine(const QByteArray& answer) {
  return answer.left(answer.indexOf("\r\n"));
}

int countAnswers(const QByteArray& answer) {
  return static_cast<int>(answer.count("HTTP/1.1 "));
}

TEST(HttpLayer, RefusesBadRequestsBeforeReadingTheirBodies) {
  LocalService service;
  struct Case {
    const char* name;
    QByteArray request;
    QByteArray status;
  };
  const Case cases[] = {
      {"body over the limit", "POST /api/auth/request HTTP/1.1\r\nContent-Length: 2000000\r\n\r\n",
       "HTTP/1.1 413 Payload Too Large"},
      {"head over the limit",
       "GET /api/me HTTP/1.1\r\nX-Pad: " + QByteArray(20000, 'a') + "\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large"},
      {"chunked body", "POST /api/auth/request HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n",
       "HTTP/1.1 411 Length Required"},
      {"no request line", "GARBAGE\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"other protocol", "GET /api/me HTTP/2.0\r\n\r\n", "HTTP/1.1 505 HTTP Version Not Supported"},
      {"folded header", "GET /api/me HTTP/1.1\r\nCookie: a\r\n pc_session=x\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"two lengths",
       "POST /api/auth/request HTTP/1.1\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\n{}",
       "HTTP/1.1 400 Bad Request"},
      {"length not a number", "POST /api/auth/request HTTP/1.1\r\nContent-Length: -1\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
  };
  for (const Case& c : cases) {
    // The server answers and closes without waiting for a body that never comes.
    QByteArray answer = rawExchange(service.port(), c.request);
    EXPECT_EQ(statusLine(answer), c.status) << c.name;
    EXPECT_TRUE(answer.contains("Connection: close")) << c.name;
  }
}

TEST(HttpLayer, AnswersRoutesItDoesNotKnowAndTheSocketPathWithoutUpgrade) {
  LocalService service;
  HttpReply unknown = httpCall(service.baseUrl(), "GET", "/api/nothing");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.body, (Json{{"error", "not_found"}}));
  EXPECT_EQ(httpCall(service.baseUrl(), "GET", "/elsewhere").status, 404);
  EXPECT_EQ(httpCall(service.baseUrl(), "GET", "/ws").error(), "upgrade_required");
  EXPECT_EQ(httpCall(service.baseUrl(), "GET", "/api/auth/request").status, 405);
}

TEST(HttpLayer, ChecksEveryRequestOfAKeptAliveConnection) {
  LocalService service;
  service.addAccount("ana@example.test", "ana");
  const QByteArray cookie =
      "Cookie: pc_session=" + QByteArray::fromStdString(service.sessionFor("ana@example.test")) +
      "\r\n";
  const QByteArray upgrade =
      "GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n";

  // Three requests in one write: two answered and kept alive, the upgrade without a cookie
  // refused like the first request of a connection would be.
  QByteArray refused =
      rawExchange(service.port(), "GET /api/me HTTP/1.1\r\n" + cookie + "\r\n" +
                                      "GET /api/me HTTP/1.1\r\nCookie: pc_session=wrong\r\n\r\n" +
                                      upgrade + "\r\n");
  EXPECT_EQ(countAnswers(refused), 3) << refused.constData();
  EXPECT_TRUE(refused.startsWith("HTTP/1.1 200 OK"));
  EXPECT_EQ(refused.count("HTTP/1.1 401 Unauthorized"), 2);

  // With the cookie the same upgrade, after a kept-alive request, becomes a WebSocket: the
  // handshake is read again from the socket by the WebSocket server.
  QByteArray accepted =
      rawExchange(service.port(),
                  "GET /api/me HTTP/1.1\r\n" + cookie + "\r\n" + upgrade + cookie + "\r\n", 500);
  EXPECT_TRUE(accepted.startsWith("HTTP/1.1 200 OK"));
  EXPECT_TRUE(accepted.contains("HTTP/1.1 101 Switching Protocols")) << accepted.constData();
}

TEST(TestRoutes, AreOffUnlessTheServiceIsStartedForTests) {
  localservice::Service service;
  ASSERT_TRUE(service.start());
  const QUrl base(service.baseUrl());
  service.createAccount([] {
    localservice::NewAccount account;
    account.email = "ana@example.test";
    account.username = "ana";
    return account;
  }());
  ASSERT_EQ(httpCall(base, "POST", "/api/auth/request", Json{{"email", "ana@example.test"}}).status,
            200);
  EXPECT_FALSE(service.signIn().lastCode("ana@example.test"));
  EXPECT_EQ(httpCall(base, "GET", "/api/test/code?email=ana@example.test").status, 404);
  EXPECT_EQ(httpCall(base, "POST", "/api/test/accounts",
                     Json{{"email", "eve@example.test"}, {"username", "eve"}})
                .status,
            404);
  EXPECT_FALSE(service.accounts().byEmail("eve@example.test"));
}

}  // namespace
}  // namespace mirelvoss::test
