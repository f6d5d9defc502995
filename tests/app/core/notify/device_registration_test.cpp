// Registering this installation for notices, and asking for a notice's text as the device.
#include "app/core/notify/device_registration.h"

#include <gtest/gtest.h>
#include <QtTest/QTest>

#include "app/core/net/api.h"
#include "app/core/session/store/session_store.h"
#include "app/platform/secrets/secret_device_key_store.h"
#include "tests/app/core/net/http_test_server.h"
#include "tests/support/async_wait.h"
#include "tests/support/log_capture.h"
#include "tests/support/memory_secret_store.h"

namespace mirelvoss {
namespace {

using test::HttpReply;

constexpr char kDevicePath[] = "/api/native/device";
constexpr char kNoticePath[] = "/api/native/notice";
// Holds the fields of a message notice, with the same chat and message ids that the requests below
// use.
constexpr char kNoticeReply[] =
    R"({"type":"message","chatId":"c1","messageId":"m1","title":"Ben","body":"hi","tag":"chat-c1",)"
    R"("url":"/","actions":{"reply":"Reply","placeholder":"Message"},"lang":"en"})";

class Registration : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.on(kDevicePath, HttpReply{200, {}, R"({"deviceKey":"key-1"})"});
    // The session must be saved before registering, because without one no request is sent.
    test::await(sessions_->saveCookie("cookie-1", std::nullopt));
    registration_ = std::make_shared<DeviceRegistration>(
        Api::create(server_.base(), sessions_, client_), secrets_, keys_, sessions_, "linux");
  }

  // Compares the recorded path, which includes a query, so a request with a query would not be
  // counted. The method is not looked at.
  int posts(const char* path) const {
    int n = 0;
    for (const auto& r : server_.requests) n += r.path == QLatin1String(path) ? 1 : 0;
    return n;
  }

  test::HttpTestServer server_;
  // Must stay above keys_ and sessions_: members are initialized in the order of declaration, and
  // both are built from this store.
  std::shared_ptr<test::MemorySecretStore> secrets_ = std::make_shared<test::MemorySecretStore>();
  std::shared_ptr<SecretDeviceKeyStore> keys_ = std::make_shared<SecretDeviceKeyStore>(secrets_);
  std::shared_ptr<SessionStore> sessions_ = SessionStore::create(secrets_);
  std::shared_ptr<QNetworkAccessManager> client_ = std::make_shared<QNetworkAccessManager>();
  std::shared_ptr<DeviceRegistration> registration_;
};

// Pins the exact input of the hash. The fingerprint is kept in the store and decides whether to
// register again, so another encoding would make installations that are already registered do so
// once more. A missing third argument is hashed as an empty string.
TEST(DeviceFingerprint, FixedVector) {
  // SHA-256 of ["v1","linux",2,"","cookie-1"].
  EXPECT_EQ(DeviceRegistration::fingerprint("linux", 2, std::nullopt, "cookie-1"),
            "23193a0333420dfbb838f8f1743f5f7c6c642c20820a9c4dbb4468637b62c14d");
  EXPECT_NE(DeviceRegistration::fingerprint("linux", 2, QString("t"), "cookie-1"),
            DeviceRegistration::fingerprint("linux", 2, std::nullopt, "cookie-1"));
  EXPECT_NE(DeviceRegistration::fingerprint("linux", 3, std::nullopt, "cookie-1"),
            DeviceRegistration::fingerprint("linux", 2, std::nullopt, "cookie-1"));
}

// Two calls made before the first has finished share one request. After that the stored key and
// fingerprint match and a call sends nothing, until the new cookie changes the fingerprint.
TEST_F(Registration, SingleFlightThenNothingUntilSomethingChanges) {
  test::LogCapture log;
  SharedFuture<void> first = registration_->registerDevice();
  SharedFuture<void> second = registration_->registerDevice();
  test::await(first);
  test::await(second);
  EXPECT_EQ(posts(kDevicePath), 1);
  const auto& sent = server_.requests.last();
  // The body is compared as exact text, so the order of its fields matters here. The 2 is the same
  // number that goes into the fingerprint.
  EXPECT_EQ(sent.body, R"({"platform":"linux","appVersion":2})");
  EXPECT_EQ(sent.header("cookie"), "pc_session=cookie-1");
  EXPECT_EQ(secrets_->values["native_device_key"], "key-1");
  EXPECT_EQ(secrets_->values[DeviceRegistration::kFingerprintKey],
            DeviceRegistration::fingerprint("linux", 2, std::nullopt, "cookie-1"));
  EXPECT_TRUE(log.has("mirelvoss device: registered (linux, build 2)"));

  test::await(registration_->registerDevice());
  EXPECT_EQ(posts(kDevicePath), 1);

  // A new session registers again although a key is held.
  test::await(sessions_->saveCookie("cookie-2", std::nullopt));
  test::await(registration_->registerDevice());
  EXPECT_EQ(posts(kDevicePath), 2);
}

TEST_F(Registration, NothingWithoutASessionAndNothingKeptAfterItChanged) {
  // The hold takes precedence over the answer set in SetUp, so the request stays open until the
  // write below.
  server_.hold(kDevicePath);
  SharedFuture<void> running = registration_->registerDevice();
  // The request must have reached the server before the sign-out; otherwise the session could be
  // gone first and no late answer would exist to test.
  ASSERT_TRUE(QTest::qWaitFor([&] { return server_.heldCount() == 1; }, 5000));
  test::await(sessions_->clear());  // signed out while the answer is on its way
  server_.write(0, HttpReply{200, {}, R"({"deviceKey":"late"})"}.bytes());
  test::await(running);
  // The answer belongs to a session that has ended, so neither its key nor a fingerprint may be
  // stored.
  EXPECT_FALSE(secrets_->values.contains("native_device_key"));
  EXPECT_FALSE(secrets_->values.contains(DeviceRegistration::kFingerprintKey));

  test::await(registration_->registerDevice());
  // Still the first request: with no session the second call sends nothing.
  EXPECT_EQ(posts(kDevicePath), 1);
}

// A failed registration still completes normally for its caller, with the service's error text in
// the log. No fingerprint stops the next call, so it simply tries again.
TEST_F(Registration, AFailureIsLoggedAndTriedAtTheNextCall) {
  test::LogCapture log;
  server_.on(kDevicePath, HttpReply{500, {}, R"({"error":"down"})"});
  test::await(registration_->registerDevice());
  EXPECT_TRUE(log.has("mirelvoss device: not registered (down)"));
  server_.on(kDevicePath, HttpReply{200, {}, R"({"deviceKey":"key-1"})"});
  test::await(registration_->registerDevice());
  EXPECT_EQ(secrets_->values["native_device_key"], "key-1");
}

// Only a 404 whose error is "gone" counts as gone. Another 404, a server error or a body of the
// wrong shape gives "unknown", so a fault at the service is not taken for a deleted message.
TEST_F(Registration, NoticeAnswers) {
  const NativeNotice request{NativeNoticeMessage{"c1", "m1"}};
  // No key: no request at all.
  EXPECT_TRUE(std::holds_alternative<NoticeUnknown>(test::await(registration_->notice(request))));
  EXPECT_EQ(posts(kNoticePath), 0);

  test::await(registration_->registerDevice());
  struct Case {
    const char* name;
    HttpReply reply;
    const char* expected;
  } cases[] = {
      {"text", {200, {}, kNoticeReply}, "NoticeText(message)"},
      {"gone", {404, {}, R"({"error":"gone"})"}, "NoticeGone"},
      {"other 404", {404, {}, R"({"error":"not_found"})"}, "NoticeUnknown"},
      {"server error", {500, {}, R"({"error":"down"})"}, "NoticeUnknown"},
      {"not a reply", {200, {}, R"({"kind":1})"}, "NoticeUnknown"},
  };
  for (const Case& c : cases) {
    server_.on(kNoticePath, c.reply);
    EXPECT_EQ(toString(test::await(registration_->notice(request))), c.expected) << c.name;
  }
  const auto& asked = server_.requests.last();
  // A notice is asked for with the device key in place of the session, so the cookie must not be
  // sent along.
  EXPECT_EQ(asked.header("authorization"), "Device key-1");
  EXPECT_FALSE(asked.hasHeader("cookie"));
  EXPECT_EQ(asked.body, R"({"kind":"message","chatId":"c1","messageId":"m1"})");
}

// A 401 means that the service does not know the key. The current question is answered with
// "unknown" and a new registration follows.
TEST_F(Registration, AnUnknownKeyRegistersAnew) {
  test::await(registration_->registerDevice());
  server_.on(kNoticePath, HttpReply{401, {}, R"({"error":"unauthorized"})"});
  server_.on(kDevicePath, HttpReply{200, {}, R"({"deviceKey":"key-2"})"});
  const NativeNotice request{NativeNoticeMessage{"c1", "m1"}};
  EXPECT_TRUE(std::holds_alternative<NoticeUnknown>(test::await(registration_->notice(request))));
  // The new registration is not part of the awaited notice, so the test has to wait for the second
  // key to appear.
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return secrets_->values["native_device_key"] == "key-2"; }, 5000));
  EXPECT_EQ(posts(kDevicePath), 2);
}

TEST_F(Registration, ForgetRemovesKeyAndFingerprintEvenWhenTheServiceIsAway) {
  test::await(registration_->registerDevice());
  // Shares the stores with the first registration but points at a port where no server is
  // expected, so the connection fails.
  auto unreachable = std::make_shared<DeviceRegistration>(
      Api::create(QUrl("http://127.0.0.1:1"), sessions_, client_), secrets_, keys_, sessions_,
      "linux");
  // The failed request must not keep the local key and fingerprint alive: left behind, they would
  // make a later registration look up to date.
  test::await(unreachable->forget());
  EXPECT_FALSE(secrets_->values.contains("native_device_key"));
  EXPECT_FALSE(secrets_->values.contains(DeviceRegistration::kFingerprintKey));
}

}  // namespace
}  // namespace mirelvoss
