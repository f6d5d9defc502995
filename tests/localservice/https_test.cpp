// The HTTPS port: the update offer over TLS with the test certificate, and the routes that
// tests make slow or failing.
#include <string>

#include <QCryptographicHash>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslConfiguration>
#include <QTest>

#include <gtest/gtest.h>

#include "app/gen/api.h"
#include "app/gen/json_text.h"
#include "tests/localservice/service_client.h"
#include "tests/support/local_service.h"

namespace mirelvoss::test {
namespace {

// Fetches from the service's TLS port and steers its answers through the hooks under /api/test/. A
// fetch is reduced to status, network error and body, so a refused handshake can be checked like
// any other result. The hooks are posted over plain HTTP: "update" publishes or withdraws an
// offer, and "route" makes a path fail or answer late. What a hook sets stays until it is used up,
// replaced or cleared, so the order of steps within a test matters.
struct Fetched {
  int status = 0;
  QNetworkReply::NetworkError error = QNetworkReply::NoError;
  QByteArray body;
};

// A GET through QNetworkAccessManager, trusting the test certificate alone, or the system's
// authorities.
Fetched fetchTls(const QUrl& url, bool trustTestCertificate) {
  // A manager for each call keeps an untrusting fetch from reusing a connection that a trusting
  // one has opened.
  QNetworkAccessManager manager;
  QNetworkRequest request(url);
  QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
  // Replaces the whole list of authorities rather than adding to it, so the system's no longer
  // count.
  if (trustTestCertificate) tls.setCaCertificates({testCertificate()});
  request.setSslConfiguration(tls);
  QNetworkReply* reply = manager.get(request);
  // The reply advances only while the event loop runs, which qWaitFor sees to. After 5 seconds the
  // expectation fails, but the function still returns what it has.
  EXPECT_TRUE(QTest::qWaitFor([reply] { return reply->isFinished(); }, 5000));
  // Without an HTTP answer the attribute is an invalid QVariant, and toInt makes it 0.
  Fetched out{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->error(),
              reply->readAll()};
  reply->deleteLater();
  return out;
}

class HttpsTest : public ::testing::Test {
 protected:
  HttpsTest() {
    service.addAccount(kAna, "ana");
    cookie = service.sessionFor(kAna);
  }
  HttpReply hook(const char* route, const Json& body) {
    return httpCall(service.baseUrl(), "POST", QStringLiteral("/api/test/") + route, body);
  }

  LocalService service;
  std::string cookie;
};

TEST_F(HttpsTest, TheUpdateOfferIsServedOverTlsToClientsThatTrustTheCertificate) {
  const QUrl manifestUrl = service.tlsBaseUrl().resolved(QUrl("/download/files/latest.json"));
  EXPECT_EQ(fetchTls(manifestUrl, true).status, 404);  // nothing offered yet

  const QByteArray installer = "MZ stand-in installer";
  ASSERT_EQ(hook("update", Json{{"version", "0.2.0"},
                                {"build", 5},
                                {"minimumBuild", 3},
                                {"file", "builds/setup.exe"},
                                {"installer", installer.toBase64().toStdString()}})
                .status,
            200);
  Fetched manifest = fetchTls(manifestUrl, true);
  ASSERT_EQ(manifest.status, 200);
  const DownloadsManifest read =
      DownloadsManifest::fromJson(decodeJson(manifest.body.toStdString()));
  ASSERT_TRUE(read.windows);
  EXPECT_EQ(read.windows->build, 5);
  EXPECT_EQ(read.windows->minimumBuild, 3);
  // The size is that of the decoded installer, 21 bytes, not of the 28 base64 characters that
  // carried it inside the JSON.
  EXPECT_EQ(read.windows->size, installer.size());
  EXPECT_EQ(read.windows->sha256,
            QCryptographicHash::hash(installer, QCryptographicHash::Sha256).toHex().toStdString());
  // The file resolves against the manifest's address.
  Fetched download =
      fetchTls(manifestUrl.resolved(QUrl(QString::fromStdString(read.windows->file))), true);
  EXPECT_EQ(download.status, 200);
  EXPECT_EQ(download.body, installer);

  // Without trust in the certificate there is no answer; over plain HTTP there is no offer.
  Fetched untrusted = fetchTls(manifestUrl, false);
  EXPECT_EQ(untrusted.status, 0);
  EXPECT_EQ(untrusted.error, QNetworkReply::SslHandshakeFailedError);
  EXPECT_EQ(httpCall(service.baseUrl(), "GET", "/download/files/latest.json").status, 404);
  // The API answers on both ports.
  EXPECT_EQ(fetchTls(service.tlsBaseUrl().resolved(QUrl("/api/me")), true).status, 401);

  // A file name that climbs out of its folder is refused.
  EXPECT_EQ(hook("update", Json{{"file", "../setup.exe"}}).status, 400);
  hook("update", Json{{"off", true}});
  EXPECT_EQ(fetchTls(manifestUrl, true).status, 404);
}

TEST_F(HttpsTest, ARouteCanBeMadeToFailOrToAnswerLate) {
  // With times at 1 the first request uses the rule up, so the second one below gets the normal
  // answer.
  ASSERT_EQ(hook("route", Json{{"path", "/api/me"}, {"status", 503}, {"times", 1}}).status, 200);
  HttpReply failed = httpCall(service.baseUrl(), "GET", "/api/me", std::nullopt, cookie);
  EXPECT_EQ(failed.status, 503);
  EXPECT_EQ(failed.error(), "injected");
  EXPECT_EQ(httpCall(service.baseUrl(), "GET", "/api/me", std::nullopt, cookie).status, 200);
  // A refusal can carry a code the client tells apart.
  hook("route",
       Json{{"path", "/api/me"}, {"status", 429}, {"error", "rate_limited"}, {"times", 1}});
  EXPECT_EQ(httpCall(service.baseUrl(), "GET", "/api/me", std::nullopt, cookie).error(),
            "rate_limited");

  // A slow answer waits while other requests are answered, then comes.
  hook("route", Json{{"path", "/api/me"}, {"method", "GET"}, {"delayMs", 1500}});
  QNetworkAccessManager manager;
  QNetworkRequest request(service.baseUrl().resolved(QUrl("/api/me")));
  request.setRawHeader("Cookie", "pc_session=" + QByteArray::fromStdString(cookie));
  // Started through the manager because get returns at once, while httpCall returns only with the
  // answer.
  QNetworkReply* slow = manager.get(request);
  EXPECT_EQ(httpCall(service.baseUrl(), "GET", "/api/chats", std::nullopt, cookie).status, 200);
  // Same path as the slow request, but the rule names GET, so PATCH is not held back.
  EXPECT_EQ(httpCall(service.baseUrl(), "PATCH", "/api/me", Json{{"bio", "x"}}, cookie).status,
            200);
  // Holds only while the two calls above take less than the 1500 ms delay together.
  EXPECT_FALSE(slow->isFinished());
  ASSERT_TRUE(QTest::qWaitFor([slow] { return slow->isFinished(); }, 10'000));
  EXPECT_EQ(slow->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
  slow->deleteLater();

  // The delay was set without times and would not run out; the same path and method with neither
  // status nor delay removes it.
  hook("route", Json{{"path", "/api/me"}, {"method", "GET"}});  // cleared
  EXPECT_EQ(httpCall(service.baseUrl(), "GET", "/api/me", std::nullopt, cookie).status, 200);
  // A path without its leading slash is refused.
  EXPECT_EQ(hook("route", Json{{"path", "api/me"}, {"status", 503}}).status, 400);
}

}  // namespace
}  // namespace mirelvoss::test
