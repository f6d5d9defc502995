/*
 * Runs Api against an HTTP server inside the test and checks both ends: what a call returns or
 * throws and logs, and what the server received. Answers are scripted by path with on(), or a
 * request is held and its bytes written by hand where timing or size matters. The session lives in
 * secrets_, which tests fill before a call and read after it; store_ is the SessionStore built
 * over it. Signals and background work need the event loop, so tests flush or wait before they
 * check those.
 */
#include "app/core/net/api.h"

#include <gtest/gtest.h>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "base/manual_clock.h"
#include "tests/app/core/net/http_test_server.h"
#include "tests/support/async_wait.h"
#include "tests/support/log_capture.h"
#include "tests/support/memory_secret_store.h"
#include "tests/support/qt_printers.h"

namespace mirelvoss {
namespace {

using test::await;
using test::HttpReply;

class ApiTest : public ::testing::Test {
 protected:
  // Each call makes a new client over the current store_, so a test that replaces store_ gets the
  // new session with its next call. A test that listens to signals or goes on to close or sign out
  // must keep one client. Time limits run on the real clock unless a ManualClock is passed.
  std::shared_ptr<Api> api(Clock& clock = SystemClock::instance()) {
    return Api::create(server_.base(), store_, container_.read(httpClientProvider), clock);
  }
  // The error a call fails with.
  template <class T>
  ApiException failureOf(QCoro::Task<T> task) {
    // Takes an ApiException and lets any other exception through to the test.
    try {
      await(std::move(task));
    } catch (const ApiException& e) {
      return e;
    }
    // ADD_FAILURE does not stop the test, so a value has to come back; "none" and -1 match no
    // expected error, and the caller's own checks fail too.
    ADD_FAILURE() << "the call did not fail";
    return ApiException("none", -1);
  }

  test::HttpTestServer server_;
  ProviderContainer container_;
  // Declared before store_, whose initializer uses it. Tests reach behind the store through this
  // pointer to seed, inspect or fail its storage.
  std::shared_ptr<test::MemorySecretStore> secrets_ = std::make_shared<test::MemorySecretStore>();
  std::shared_ptr<SessionStore> store_ = SessionStore::create(secrets_);
};

TEST_F(ApiTest, AnswersMapToOneErrorEach) {
  struct Case {
    const char* name;
    HttpReply reply;
    bool recordReader;  // read as OkResponse, else taken as it is
    const char* error;  // empty: the call succeeds
    int status;
    const char* body;  // the exception's body as JSON text, or empty for none
    const char* line;
  };
  // The rules behind the table: a 2xx answer that cannot be read is bad_response and keeps its
  // real status. Any other status takes its error from a string under "error", or else is http_
  // and the status, as {"error":5} with 409 gives http_409. The exception carries a body if that
  // is a JSON object, so the list sent with 500 is dropped. The byte 0xff cannot occur in UTF-8,
  // so that answer fails although its quotes are in place.
  const Case cases[] = {
      {"empty 2xx as anything", {204, {}, ""}, false, "", 204, "", ""},
      {"empty 2xx as a record",
       {200, {}, ""},
       true,
       "bad_response",
       200,
       "",
       "mirelvoss api: GET /t 200: unexpected answer (OkResponse: expected an object, got Null)"},
      {"rejected by the reader",
       {200, {}, R"({"ok":false})"},
       true,
       "bad_response",
       200,
       "",
       "mirelvoss api: GET /t 200: unexpected answer (OkResponse.ok: expected true)"},
      {"2xx not JSON",
       {200, {}, "hello"},
       false,
       "bad_response",
       200,
       "",
       "mirelvoss api: GET /t 200: not JSON"},
      {"2xx not UTF-8",
       {200, {}, "\"\xff\""},
       false,
       "bad_response",
       200,
       "",
       "mirelvoss api: GET /t 200: not JSON"},
      {"the service's code",
       {400, {}, R"({"error":"too_soon","retryIn":12})"},
       true,
       "too_soon",
       400,
       R"({"error":"too_soon","retryIn":12})",
       "mirelvoss api: GET /t 400 too_soon"},
      {"HTML error page",
       {502, {}, "<html>bad gateway</html>"},
       true,
       "http_502",
       502,
       "",
       "mirelvoss api: GET /t 502 http_502"},
      {"error that is not a string",
       {409, {}, R"({"error":5})"},
       true,
       "http_409",
       409,
       R"({"error":5})",
       "mirelvoss api: GET /t 409 http_409"},
      {"error body that is a list",
       {500, {}, R"(["error"])"},
       true,
       "http_500",
       500,
       "",
       "mirelvoss api: GET /t 500 http_500"},
      {"empty error body",
       {404, {}, ""},
       true,
       "http_404",
       404,
       "",
       "mirelvoss api: GET /t 404 http_404"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.on("/t", c.reply);
    // A fresh capture for each case, so a line logged by an earlier one cannot satisfy the check
    // below.
    test::LogCapture log;
    // The first reader throws through OkResponse when the value does not fit and otherwise hands
    // the value on, so both branches yield Json and can share one variable.
    auto call = c.recordReader ? share(api()->get<Json>("/t",
                                                        [](const Json& v) {
                                                          OkResponse::fromJson(v);
                                                          return v;
                                                        }))
                               : share(api()->get<Json>("/t", readAny));
    if (QString(c.error).isEmpty()) {
      // An empty body with a 2xx status reads as null. That suits readAny, while the record reader
      // rejects the same null in the next case.
      EXPECT_EQ(await(call), Json());
      continue;
    }
    try {
      await(call);
      ADD_FAILURE() << "the call did not fail";
    } catch (const ApiException& e) {
      EXPECT_EQ(e.error(), c.error);
      EXPECT_EQ(e.status(), c.status);
      if (QString(c.body).isEmpty()) {
        EXPECT_FALSE(e.body().has_value());
      } else {
        ASSERT_TRUE(e.body().has_value());
        EXPECT_EQ(e.body()->dump(), c.body);
      }
      EXPECT_EQ(e.toString(), QStringLiteral("ApiException(%1, %2)").arg(c.error).arg(c.status));
    }
    EXPECT_TRUE(log.has(c.line)) << log.lines().join("\n").toStdString();
  }
}

TEST_F(ApiTest, NoAnswerIsANetworkFailure) {
  QUrl closed;
  {
    // The server takes a free port and gives it up at the end of the block, so the address is well
    // formed but the connection is refused.
    test::HttpTestServer gone;  // a port nobody listens on any more
    closed = gone.base();
  }
  auto client = Api::create(closed, store_, container_.read(httpClientProvider));
  test::LogCapture log;
  ApiException e = failureOf(client->get<Json>("/api/me", readAny));
  EXPECT_EQ(e.error(), "network");
  // Status 0 stands for no HTTP answer at all, which sets this apart from the failures above that
  // carry the server's status.
  EXPECT_EQ(e.status(), 0);
  EXPECT_FALSE(e.body().has_value());
  EXPECT_TRUE(log.has("mirelvoss api: GET /api/me: no answer (ConnectionRefusedError)"))
      << log.lines().join("\n").toStdString();
}

TEST_F(ApiTest, RequestsCarryTheCookieHeadersAndBody) {
  secrets_->values = {{"pc_session", "abc"}};
  server_.on("/api/me", {200, {}, R"({"ok":true})"});
  server_.on("/api/chats/1", {200, {}, "{}"});
  await(api()->get<Json>("/api/me", readAny));
  // The method is given in lower case and must arrive as PATCH.
  await(api()->send<Json>("patch", "/api/chats/1", Json{{"muted", true}}, readAny));
  // No body is given, yet the request still carries the JSON content type, unlike the GET.
  await(api()->send<Json>("DELETE", "/api/chats/1", std::nullopt, readAny));
  // A store over empty secrets: the next client has no session and must leave the cookie header
  // out rather than send an empty one.
  store_ = SessionStore::create(std::make_shared<test::MemorySecretStore>());
  await(api()->get<Json>("/api/me?x=1", readAny));

  ASSERT_EQ(server_.requests.size(), 4);
  const auto& get = server_.requests[0];
  EXPECT_EQ(get.method, "GET");
  EXPECT_EQ(get.header("accept"), "application/json");
  EXPECT_EQ(get.header("cookie"), "pc_session=abc");
  EXPECT_FALSE(get.hasHeader("content-type"));
  const auto& patch = server_.requests[1];
  EXPECT_EQ(patch.method, "PATCH");
  EXPECT_EQ(patch.header("content-type"), "application/json");
  EXPECT_EQ(patch.body, R"({"muted":true})");
  const auto& remove = server_.requests[2];
  EXPECT_EQ(remove.header("content-type"), "application/json");
  EXPECT_TRUE(remove.body.isEmpty());
  const auto& anonymous = server_.requests[3];
  EXPECT_EQ(anonymous.path, "/api/me?x=1");
  EXPECT_FALSE(anonymous.hasHeader("cookie"));
}

TEST_F(ApiTest, RefusalsArePublishedAfterTheCallFailed) {
  server_.on("/401", {401, {}, R"({"error":"unauthorized"})"});
  server_.on("/consent", {403, {}, R"({"error":"consent_required"})"});
  server_.on("/403", {403, {}, R"({"error":"forbidden"})"});
  auto client = api();
  QStringList heard;
  // Declared before the subscription because its callback reads it by reference: the signal must
  // find this call already failed.
  SharedFuture<Json> call;
  auto sub = Subscription::connect(client.get(), &Api::refused, [&](const ApiException& e) {
    EXPECT_TRUE(call.hasError()) << "heard only after the call has failed";
    heard << e.error() + " " + QString::number(e.status());
  });

  call = share(client->get<Json>("/401", readAny));
  EXPECT_TRUE(heard.isEmpty()) << "never inside the call";
  EXPECT_THROW(await(call), ApiException);
  // The refusal is delivered by the event loop and not by the failing call, so it has to be
  // flushed before heard is read.
  test::flushEvents();
  EXPECT_EQ(heard, QStringList{"unauthorized 401"});

  // Of these three, the 403 with consent_required is published. A plain forbidden is not, and
  // neither is a 401 whose call passed false as its last argument.
  EXPECT_THROW(await(client->get<Json>("/consent", readAny)), ApiException);
  EXPECT_THROW(await(client->get<Json>("/403", readAny)), ApiException);
  EXPECT_THROW(await(client->get<Json>("/401", readAny, false)), ApiException);
  test::flushEvents();
  EXPECT_EQ(heard, (QStringList{"unauthorized 401", "consent_required 403"}));

  // A closed client still fails its calls with an ApiException but no longer publishes refusals,
  // so the count stays at 2.
  client->close();
  EXPECT_THROW(await(client->get<Json>("/401", readAny)), ApiException);
  test::flushEvents();
  EXPECT_EQ(heard.size(), 2);
}

TEST_F(ApiTest, AnswersSetAndDeleteTheSessionCookie) {
  // Two Set-Cookie headers in one answer: the session must be found although another cookie comes
  // first. Its Max-Age leads to the separate expiry entry checked below.
  server_.on("/api/auth/verify",
             {200,
              {{"Set-Cookie", "theme=dark; Path=/"},
               {"Set-Cookie", "pc_session=new-cookie; Path=/; Max-Age=3600; HttpOnly"}},
              R"({"ok":true})"});
  await(api()->send<Json>("POST", "/api/auth/verify", Json::object(), readAny));
  EXPECT_EQ(secrets_->values["pc_session"], "new-cookie");
  EXPECT_TRUE(secrets_->values.count("pc_session_expires"));

  // A 401 that deletes the cookie clears the store before the call fails.
  server_.on("/api/chats", {401, {{"Set-Cookie", "pc_session=; Max-Age=0"}}, ""});
  bool clearedFirst = false;
  try {
    await(api()->get<Json>("/api/chats", readAny));
  } catch (const ApiException&) {
    // Read inside the handler, at the moment the caller learns of the failure. Empty means that
    // the expiry entry went together with the cookie.
    clearedFirst = secrets_->values.empty();
  }
  EXPECT_TRUE(clearedFirst);
  EXPECT_EQ(await(store_->cookie()), std::nullopt);
}

TEST_F(ApiTest, ACookieThatCannotBeStoredFailsEvenA2xxAnswer) {
  // This answer has two faults, a cookie that will fail to store and a body that is not JSON. The
  // storage error must win, and the body must not be reported as well.
  server_.on("/api/auth/verify", {200, {{"Set-Cookie", "pc_session=abc"}}, "not even JSON"});
  secrets_->fail = [](const QString& op, const QString&) { return op == "write"; };
  test::LogCapture log;
  ApiException e =
      failureOf(api()->send<Json>("POST", "/api/auth/verify", Json::object(), readAny));
  EXPECT_EQ(e.error(), "session_storage");
  EXPECT_EQ(e.status(), 200);
  EXPECT_TRUE(log.has("mirelvoss api: POST /api/auth/… 200: the session could not be stored"));
  EXPECT_FALSE(log.mentions("not JSON"));
}

TEST_F(ApiTest, EachWaitHasItsOwnTimeLimit) {
  ManualClock clock;
  // Requests to this path stay open until the test writes to them by index, so head and body can
  // be sent at chosen times.
  server_.hold("/slow");
  auto client = api(clock);
  for (bool bodyInTime : {true, false}) {
    SCOPED_TRACE(bodyInTime ? "body in time" : "body too late");
    // Held requests are counted across both rounds, so the count before the call is the index the
    // new request will get.
    const int index = server_.heldCount();
    test::LogCapture log;
    auto call = share(client->get<Json>("/slow", readAny));
    ASSERT_TRUE(QTest::qWaitFor([&] { return server_.heldCount() == index + 1; }));
    clock.advance(29'000);
    // The limit is 30 s for each wait: 29 s have gone by without an answer, so 1 s is left.
    EXPECT_EQ(clock.msUntilNext(), 1'000);
    server_.write(index, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n");
    ASSERT_TRUE(QTest::qWaitFor([&] { return clock.msUntilNext() == 30'000; }))
        << "the head arrived: the wait for the body starts";
    // In the first round 29 s for the head and 29 s for the body make 58 s, more than one limit,
    // and the call still succeeds. In the second the body's own 30 s run out, and the bytes
    // written afterwards no longer help.
    clock.advance(bodyInTime ? 29'000 : 30'000);
    server_.write(index, "{}");
    if (bodyInTime) {
      EXPECT_EQ(await(call), Json::object());
    } else {
      try {
        await(call);
        ADD_FAILURE() << "the call did not fail";
      } catch (const ApiException& e) {
        EXPECT_EQ(e.error(), "network");
      }
      EXPECT_TRUE(log.has("mirelvoss api: GET /slow: no answer (TimeoutError)"));
    }
  }
}

TEST_F(ApiTest, AnAnswerPastTheCapIsGivenUpWithoutReadingItWhole) {
  ManualClock clock;  // no time-out passes: each call ends on what the server sent
  server_.hold("/big");
  auto client = api(clock);
  const qint64 cap = Api::kMaxAnswerBytes;
  // The two quotes count towards the size: cap - 2 letters between them make exactly cap bytes,
  // the longest answer still accepted.
  const QByteArray atCap = '"' + QByteArray(cap - 2, 'a') + '"';
  const QByteArray pastCap(cap + 1, ' ');
  struct Case {
    const char* name;
    QByteArray bytes;   // what the server writes; none ends the answer unless it is whole
    const char* error;  // empty: the call succeeds
    int status;
  };
  // The first case must fail on the announced length alone. The second announces none and its
  // closing chunk never comes, so the bytes have to be counted as they arrive. The third keeps the
  // status in its error, http_503, since the code in its body is not read. The last shows that the
  // cap itself is still allowed.
  const Case cases[] = {
      {"announced too long, nothing sent",
       "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(cap + 1) + "\r\n\r\n",
       "bad_response", 200},
      {"grows past the cap and never ends",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" +
           QByteArray::number(pastCap.size(), 16) + "\r\n" + pastCap + "\r\n",
       "bad_response", 200},
      {"an error answer too long",
       "HTTP/1.1 503 Unavailable\r\nContent-Length: 900000000\r\n\r\n{\"error\":\"x\"}", "http_503",
       503},
      {"exactly at the cap",
       "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(cap) + "\r\n\r\n" + atCap, "",
       200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int index = server_.heldCount();
    test::LogCapture log;
    auto call = share(client->get<Json>("/big", readAny));
    ASSERT_TRUE(QTest::qWaitFor([&] { return server_.heldCount() == index + 1; }));
    server_.write(index, c.bytes);
    if (QString(c.error).isEmpty()) {
      EXPECT_EQ(await(call, 30'000), Json(std::string(cap - 2, 'a')));
      continue;
    }
    try {
      await(call);
      ADD_FAILURE() << "the call did not fail";
    } catch (const ApiException& e) {
      EXPECT_EQ(e.error(), c.error);
      EXPECT_EQ(e.status(), c.status);
      EXPECT_FALSE(e.body().has_value());
    }
    EXPECT_TRUE(log.has(
        QStringLiteral("mirelvoss api: GET /big %1: answer too long, not read").arg(c.status)))
        << log.lines().join("\n").toStdString();
  }
}

TEST_F(ApiTest, AnUploadStreamsFromAFileAndReportsEachSlice) {
  QTemporaryDir dir;
  QByteArray content(200'000, '\0');
  // A pattern that tells positions apart: byte 0 is 0, while byte 10,000 is 70,000 modulo 256,
  // which is 112. A body read from the wrong start would not match.
  for (int i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
  QFile out(dir.filePath("part"));
  ASSERT_TRUE(out.open(QIODevice::WriteOnly));
  out.write(content);
  out.close();
  // The part from byte 10,000, 150,000 bytes long.
  auto file = std::make_shared<QFile>(dir.filePath("part"));
  ASSERT_TRUE(file->open(QIODevice::ReadOnly));
  // The upload begins at the file's current position and not at its start. The 40,000 bytes after
  // the part must stay out of the body.
  ASSERT_TRUE(file->seek(10'000));

  server_.on("/api/media/uploads/m1/parts/0", {200, {}, R"({"ok":true})"});
  QList<qint64> sent;
  Json answer =
      await(api()->putBytes<Json>("/api/media/uploads/m1/parts/0", UploadBody::of(file, 150'000),
                                  readAny, [&sent](qint64 n) { sent << n; }));
  EXPECT_EQ(answer, (Json{{"ok", true}}));
  // The reports are running totals, not slice sizes: two slices of 65,536 bytes, then the 18,928
  // that are left.
  EXPECT_EQ(sent, (QList<qint64>{65'536, 131'072, 150'000}));
  ASSERT_EQ(server_.requests.size(), 1);
  EXPECT_EQ(server_.requests[0].method, "PUT");
  EXPECT_EQ(server_.requests[0].header("content-type"), "application/octet-stream");
  EXPECT_EQ(server_.requests[0].body, content.mid(10'000, 150'000));

  await(api()->putBytes<Json>("/api/media/uploads/m1/parts/0", UploadBody::bytes("abc"), readAny));
  EXPECT_EQ(server_.requests[1].body, "abc");
}

TEST_F(ApiTest, SignOutClearsAtOnceAndTellsTheServiceInTheBackground) {
  secrets_->values = {{"pc_session", "old-cookie"}, {"me", "{}"}};
  // The worst answer a logout can get, an error that also sets a new session cookie; signing out
  // must succeed and stay signed out all the same.
  server_.on("/api/auth/logout", {500, {{"Set-Cookie", "pc_session=other"}}, ""});
  auto client = api();
  QStringList heard;
  auto sub = Subscription::connect(client.get(), &Api::refused,
                                   [&](const ApiException& e) { heard << e.error(); });
  const auto before = store_->storeGeneration();
  auto leaving = share(client->signOut());
  // The store's generation moves inside signOut() itself, before its task is awaited.
  EXPECT_GT(store_->storeGeneration(), before) << "before anything is awaited";
  await(leaving);
  EXPECT_TRUE(secrets_->values.empty());
  ASSERT_TRUE(QTest::qWaitFor([&] { return server_.requests.size() == 1; }));
  EXPECT_EQ(server_.requests[0].method, "POST");
  // The store is empty by now, so the cookie sent here must have been read before it was cleared.
  EXPECT_EQ(server_.requests[0].header("cookie"), "pc_session=old-cookie");
  test::flushEvents();
  EXPECT_TRUE(secrets_->values.empty()) << "its answer's cookie is not taken";

  await(client->signOut());
  test::flushEvents();
  EXPECT_EQ(server_.requests.size(), 1) << "no cookie, no logout call";
}

TEST_F(ApiTest, TheDeviceProvesItselfWithoutTheSession) {
  secrets_->values = {{"pc_session", "abc"}};
  // The handler checks the request as it arrives and then tries to set a session cookie, which the
  // last line expects to be ignored.
  server_.on("/api/native/notice", [](const test::TestRequest& request) {
    EXPECT_EQ(request.header("authorization"), "Device dk-1");
    EXPECT_FALSE(request.hasHeader("cookie"));
    EXPECT_EQ(request.body, R"({"kind":"call","callId":"c1"})");
    return HttpReply{200, {{"Set-Cookie", "pc_session=x"}}, R"({"type":"later","a":1})"};
  });
  NativeNotice notice{NativeNoticeCall{"c1"}};
  NativeNoticeResponse response = await(api()->postAsDevice(notice, "dk-1"));
  EXPECT_EQ(response.type(), "later");
  EXPECT_EQ(secrets_->values["pc_session"], "abc");
}

TEST(ApiArea, KeepsIdsAndQueriesOutOfTheLog) {
  // The query is dropped first, then everything after the second path segment becomes one
  // ellipsis, however deep the path goes. Shorter paths stay as they are.
  const std::pair<const char*, const char*> cases[] = {
      {"/api/chats/123", "/api/chats/…"},
      {"/api/chats/c1/search?q=secret", "/api/chats/…"},
      {"/api/find?username=anna", "/api/find"},
      {"/api/auth/request", "/api/auth/…"},
      {"/api/me", "/api/me"},
      {"/", "/"},
  };
  for (const auto& [path, area] : cases) EXPECT_EQ(areaOf(path), QString(area)) << path;
}

}  // namespace
}  // namespace mirelvoss
