// The executable as the run script and child-process tests use it: it tells its address,
// keeps its state in a file across runs, and exits with 2 when its port is taken.
#include <string>

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "app/gen/api.h"
#include "app/gen/json_text.h"
#include "localservice/demo.h"
#include "tests/localservice/service_client.h"
#include "tests/support/local_service.h"

namespace mirelvoss::test {
namespace {

// Runs the service as a child process and talks to it only through its address, its output and its
// exit code. Signing in goes the way a client would: request a code, read it back from the test
// route, verify it, and cut the session out of the Set-Cookie header. The tests then check what
// only a separate process can show: state kept from one run to the next, options given on the
// command line, and the exit when the port is in use.
std::string signInThroughTestRoutes(const QUrl& base, const std::string& email) {
  const Json ask{{"email", email}};
  EXPECT_EQ(httpCall(base, "POST", "/api/auth/request", ask).status, 200);
  HttpReply code = httpCall(base, "GET", QString::fromStdString("/api/test/code?email=" + email));
  Json verify = ask;
  verify["code"] = code.body["code"];
  QByteArray cookie = httpCall(base, "POST", "/api/auth/verify", verify).header("set-cookie");
  // "pc_session=" is 11 characters long. For "pc_session=abc; Path=/" the semicolon is at 14, so
  // 14 - 11 = 3 characters are kept.
  return cookie.mid(11, cookie.indexOf(';') - 11).toStdString();
}

TEST(LocalServiceProcess, KeepsItsStateInAFileAcrossRuns) {
  // Declared before the children, so the folder is removed only after they are destroyed.
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString state = dir.filePath(QStringLiteral("state.sqlite"));
  std::string id;
  {
    // The inner scope destroys the first child before the second one starts on the same state
    // file.
    LocalServiceProcess child;
    ASSERT_TRUE(child.start({QStringLiteral("--state"), state, QStringLiteral("--demo")}));
    const std::string cookie = signInThroughTestRoutes(child.baseUrl(), localservice::kDemoEmail);
    HttpReply me = httpCall(child.baseUrl(), "GET", "/api/me", std::nullopt, cookie);
    ASSERT_EQ(me.status, 200);
    id = MeDto::fromJson(me.body).id;
  }
  LocalServiceProcess again;
  ASSERT_TRUE(again.start({QStringLiteral("--state"), state, QStringLiteral("--demo")}));
  const std::string cookie = signInThroughTestRoutes(again.baseUrl(), localservice::kDemoEmail);
  HttpReply me = httpCall(again.baseUrl(), "GET", "/api/me", std::nullopt, cookie);
  // The same id shows that the account was read from the file and not made anew.
  EXPECT_EQ(MeDto::fromJson(me.body).id, id);
  HttpReply chats = httpCall(again.baseUrl(), "GET", "/api/chats", std::nullopt, cookie);
  // Both runs were given --demo; a second set of demo chats would raise this count.
  EXPECT_EQ(ChatsResponse::fromJson(chats.body).chats.size(), 2u);
}

TEST(LocalServiceProcess, OffersAnInstallerOverTls) {
  QTemporaryDir dir;
  QFile installer(dir.filePath(QStringLiteral("setup-0.3.exe")));
  ASSERT_TRUE(installer.open(QIODevice::WriteOnly));
  // These are 12 bytes, the size that the manifest must report below.
  installer.write("MZ installer");
  // Closing writes the buffered bytes out before the child looks at the file.
  installer.close();
  LocalServiceProcess child;
  ASSERT_TRUE(child.start(
      {QStringLiteral("--tls-cert"), QStringLiteral(MIRELVOSS_TEST_TLS_DIR "/test_cert.pem"),
       QStringLiteral("--tls-key"), QStringLiteral(MIRELVOSS_TEST_TLS_DIR "/test_key.pem"),
       QStringLiteral("--update-installer"), installer.fileName(), QStringLiteral("--update-build"),
       QStringLiteral("7")}));
  // The port is not known beforehand, so the address is taken from the line the child prints; the
  // brackets capture it from https up to the port.
  static const QRegularExpression tlsLine(QStringLiteral("tls on (https://127\\.0\\.0\\.1:\\d+)"));
  const QRegularExpressionMatch match = tlsLine.match(QString::fromUtf8(child.output()));
  ASSERT_TRUE(match.hasMatch()) << child.output().toStdString();

  QNetworkAccessManager manager;
  QNetworkRequest request(QUrl(match.captured(1) + QStringLiteral("/download/files/latest.json")));
  QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
  // Makes the test certificate the only authority for this request; the default configuration
  // stays as it was.
  tls.setCaCertificates({testCertificate()});
  request.setSslConfiguration(tls);
  QNetworkReply* reply = manager.get(request);
  // The download moves forward only while this thread's event loop runs, which qWaitFor() sees to.
  ASSERT_TRUE(QTest::qWaitFor([reply] { return reply->isFinished(); }, 5000));
  const DownloadsManifest manifest =
      DownloadsManifest::fromJson(decodeJson(reply->readAll().toStdString()));
  reply->deleteLater();
  ASSERT_TRUE(manifest.windows);
  EXPECT_EQ(manifest.windows->build, 7);
  // The manifest gives the bare file name, although the option was given the full path.
  EXPECT_EQ(manifest.windows->file, "setup-0.3.exe");
  EXPECT_EQ(manifest.windows->size, 12);
}

TEST(LocalServiceProcess, ExitsWith2WhenItsPortIsTaken) {
  // Holds its port until the test ends, so the child is certain to find it taken.
  LocalService inProcess;
  QProcess child;
  child.start(localServiceExecutable(),
              {QStringLiteral("--port"), QString::number(inProcess.port())});
  // The child must exit by itself; if it kept running, this would fail after ten seconds.
  ASSERT_TRUE(child.waitForFinished(10'000));
  EXPECT_EQ(child.exitCode(), 2);
  EXPECT_TRUE(child.readAllStandardError().contains("cannot listen"));
}

}  // namespace
}  // namespace mirelvoss::test
