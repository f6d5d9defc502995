// Media fetches over the application's HTTP client: against a scripted server for the limits,
// waits, statuses and redirects (waits on a manual clock), and against the local service for
// signed addresses, the cookie and downloads.
#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "app/core/media/media_fetch.h"
#include "app/core/net/api.h"
#include "base/manual_clock.h"
#include "localservice/uploads.h"
#include "tests/app/core/net/http_test_server.h"
#include "tests/support/async_wait.h"
#include "tests/support/local_service.h"
#include "tests/support/log_capture.h"

namespace mirelvoss {
namespace {

using test::await;
using test::HttpReply;

// The cookie is a by-value parameter, so the coroutine keeps its own copy. A coroutine written as
// a capturing lambda would read its captures from the closure, which may be gone by the time it
// runs. A null optional stands for a signed-out user.
QCoro::Task<std::optional<QString>> storedCookie(std::optional<QString> cookie) {
  co_return cookie;
}

// The application's own client: no cookie jar, no redirects.
std::shared_ptr<QNetworkAccessManager> appClient() {
  // The container ends with this function, and the returned shared pointer is what keeps the
  // client alive afterwards.
  ProviderContainer container;
  return container.read(httpClientProvider);
}

// Whether a request of the client has its answer's head and is still reading the body.
bool headArrived(const QNetworkAccessManager& client) {
  // Qt makes a manager the parent of its replies, so they can be found as its children. Finished
  // replies keep their status until they are deleted, so they are skipped; otherwise an earlier
  // exchange would satisfy the wait.
  for (const QNetworkReply* reply : client.findChildren<QNetworkReply*>()) {
    if (!reply->isFinished() &&
        reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) {
      return true;
    }
  }
  return false;
}

// Turns a MediaUnavailable into its status so that failures can be compared as numbers. A fetch
// that returns normally gives -1, which keeps it apart from 0, the status of a failure without an
// HTTP answer. Other exceptions pass through and fail the test.
int statusOf(const std::function<void()>& fetch) {
  try {
    fetch();
  } catch (const MediaUnavailable& e) {
    return e.status();
  }
  return -1;
}

class FetchTest : public ::testing::Test {
 protected:
  // Fetches made here share the fixture's server, client, clock and list of reports, so a test can
  // make several and count requests across them. The report callback holds the fixture's address,
  // so a fetch must not outlive the fixture.
  std::shared_ptr<MediaFetch> make(MediaFetchLimits limits = {},
                                   std::optional<QString> cookie = QStringLiteral("abc")) {
    return MediaFetch::create(
        server.base(), client, [cookie] { return storedCookie(cookie); },
        [this](const MediaTarget& t) { reported.push_back(t); }, clock, limits);
  }
  static MediaTarget target(const char* url) { return MediaTarget{"m1", url, false}; }

  // Runs the loop until the fetch finished; its status, 200 for success.
  int fetchStatus(QCoro::Task<QByteArray> task, QByteArray* body = nullptr) {
    // Success is thrown as a 200 after the body is in hand, so both outcomes leave through the
    // same catch in statusOf. On a failure the await throws first and the caller's body stays as
    // it was.
    return statusOf([&] {
      QByteArray got = await(std::move(task));
      if (body) *body = got;
      throw MediaUnavailable(200);
    });
  }

  // Members are destroyed in reverse order, so the fixture lets go of its client before the server
  // that the client talks to.
  test::HttpTestServer server;
  std::shared_ptr<QNetworkAccessManager> client = appClient();
  ManualClock clock;
  std::vector<MediaTarget> reported;
  test::LogCapture log;
};

TEST_F(FetchTest, OnlyTheServicesOwnMediaAddressesAreFetched) {
  auto fetch = make();
  // Without its trailing slash the base can be joined to "/m/..." with a single slash between
  // them.
  const QString base = server.base().toString(QUrl::StripTrailingSlash);
  // A port that differs from the server's in any case: 1, or 2 if the server itself has port 1.
  const QString other = QStringLiteral("http://127.0.0.1:%1").arg(server.port() == 1 ? 2 : 1);
  // The addresses break different rules: host, port, user name, scheme, fragment, number of
  // segments, a space, an encoded slash, a way out of /m/ through "..", another path, and an empty
  // segment. For instance "/m/a" has one segment too few and "/m/a/b/c" one too many.
  for (const QString& address : {
           QStringLiteral("http://localhost.test/m/a/b"),
           other + QStringLiteral("/m/a/b"),
           QStringLiteral("http://me@127.0.0.1:%1/m/a/b").arg(server.port()),
           QStringLiteral("https://127.0.0.1:%1/m/a/b").arg(server.port()),
           QStringLiteral("/m/a/b#top"),
           QStringLiteral("/m/a"),
           QStringLiteral("/m/a/b/c"),
           QStringLiteral("/m/a b/c"),
           QStringLiteral("/m/a%2Fb/c"),
           QStringLiteral("/m/../api/me/x"),
           QStringLiteral("/api/me/x"),
           QStringLiteral("/m//b"),
       }) {
    // The same refusal has to come from both entries: uriOf throws directly, while bytes delivers
    // its exception through the awaited task.
    EXPECT_THROW(fetch->uriOf(address), std::invalid_argument) << address.toStdString();
    EXPECT_THROW(await(fetch->bytes(MediaTarget{"m1", address.toStdString(), false})),
                 std::invalid_argument)
        << address.toStdString();
  }
  EXPECT_TRUE(server.requests.isEmpty()) << "refused before any request";
  // The query must come through unchanged, because the signature is part of it.
  EXPECT_EQ(fetch->uriOf("/m/a_1/B-2?e=1&sig=x"), QUrl(base + "/m/a_1/B-2?e=1&sig=x"));
  // toUpper also raises the scheme, so that is put back and only the host differs in case from the
  // base.
  EXPECT_EQ(fetch->uriOf(base.toUpper().replace("HTTP", "http") + "/m/a/b"), QUrl(base + "/m/a/b"))
      << "the host in any case";
}

TEST_F(FetchTest, EveryFetchCarriesTheCookieAndNoneIsMadeWithoutOne) {
  server.on("/m/a/b", HttpReply{200, {}, "pic"});
  auto fetch = make();
  QByteArray body;
  EXPECT_EQ(fetchStatus(fetch->bytes(target("/m/a/b?e=1")), &body), 200);
  EXPECT_EQ(body, "pic");
  EXPECT_EQ(fetchStatus(fetch->secretBytes("/m/a/b?e=2")), 200);
  ASSERT_EQ(server.requests.size(), 2);
  for (const auto& request : server.requests) {
    // The callback supplies the bare value "abc"; the fetch puts the cookie's name in front of it.
    EXPECT_EQ(request.header("cookie"), "pc_session=abc");
  }
  Headers expected;
  expected.emplace_back("cookie", "pc_session=abc");
  EXPECT_EQ(await(fetch->headers()), expected);

  // Without a cookie bytes, download and headers all fail with 0, and the request count stays at
  // the two made above: the cookie is looked up before anything is sent.
  auto signedOut = make({}, std::nullopt);
  EXPECT_EQ(fetchStatus(signedOut->bytes(target("/m/a/b"))), 0);
  EXPECT_EQ(statusOf([&] { await(signedOut->download(target("/m/a/b"), "/tmp/never")); }), 0);
  EXPECT_EQ(statusOf([&] { await(signedOut->headers()); }), 0);
  EXPECT_EQ(server.requests.size(), 2);
}

TEST_F(FetchTest, StatusesOtherThan200FailWithTheirStatusAndRedirectsAreNotFollowed) {
  // The redirect leads to an address that would answer 200, so following it would show as a 200
  // and a second request instead of some unrelated failure.
  server.on("/m/moved/x", HttpReply{302, {{"location", "/m/a/b"}}, ""});
  server.on("/m/a/b", HttpReply{200, {}, "pic"});
  auto fetch = make();
  EXPECT_EQ(fetchStatus(fetch->bytes(target("/m/moved/x"))), 302);
  EXPECT_EQ(server.requests.size(), 1) << "the redirect was not followed";
  // Nothing is scripted for this address and the server answers 404, which the tests of reported
  // addresses below also use.
  EXPECT_EQ(fetchStatus(fetch->bytes(target("/m/no/such"))), 404);
  EXPECT_TRUE(log.has("mirelvoss media: fetch: 302"));
  EXPECT_TRUE(log.has("mirelvoss media: fetch: 404"));
}

TEST_F(FetchTest, A404IsReportedOncePerAddress) {
  auto fetch = make();
  // The whole address with its query decides what counts as already reported. The two fetches of
  // e=1 give one report, e=2 a second, and the download of e=3 a third, since bytes and download
  // both report.
  fetchStatus(fetch->bytes(target("/m/gone/file?e=1")));
  fetchStatus(fetch->bytes(target("/m/gone/file?e=1")));
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_EQ(reported[0], target("/m/gone/file?e=1"));
  fetchStatus(fetch->bytes(target("/m/gone/file?e=2")));  // renewed: a new address
  EXPECT_EQ(reported.size(), 2u);
  EXPECT_EQ(statusOf([&] { await(fetch->download(target("/m/gone/file?e=3"), "/tmp/x")); }), 404);
  EXPECT_EQ(reported.size(), 3u);
  fetchStatus(fetch->secretBytes("/m/gone/secret?e=1"));
  EXPECT_EQ(reported.size(), 3u) << "view-once addresses are not renewed";
}

TEST_F(FetchTest, BodiesAreCappedByTheirDeclaredAndTheirRunningLength) {
  server.on("/m/a/b", HttpReply{200, {}, QByteArray(1000, 'x')});
  // The limit is inclusive: 1000 bytes pass a limit of 1000.
  auto fetch = make({.bytesMax = 1000});
  EXPECT_EQ(fetchStatus(fetch->bytes(target("/m/a/b"))), 200) << "exactly the limit";
  // The limit given with a call replaces the general one, so the same 1000 bytes now exceed 999.
  // The server answered 200; the 413 is the fetch's own status for a body that is too large.
  EXPECT_EQ(fetchStatus(fetch->bytes(target("/m/a/b"), 999)), 413);
  EXPECT_TRUE(log.has("mirelvoss media: fetch: too large"));

  // Without a declared length the running size decides.
  server.hold("/m/chunked/x");
  // The shared task runs while the test plays the server's part by hand, and is awaited once the
  // answer has been written.
  auto task = share(fetch->bytes(target("/m/chunked/x"), 10));
  ASSERT_TRUE(QTest::qWaitFor([&] { return server.heldCount() == 1; }, 5000));
  // Each chunk carries 8 bytes. The first stays within the limit of 10, the second brings the
  // total to 16 and ends the fetch.
  server.write(0, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n8\r\n12345678\r\n");
  server.write(0, "8\r\n12345678\r\n0\r\n\r\n");
  EXPECT_EQ(statusOf([&] { await(task); }), 413);
}

TEST_F(FetchTest, TheWholeExchangeHas120SecondsAndTheBodyWhatTheHeadLeft) {
  server.hold("/m/slow/x");
  auto fetch = make();
  // No head at all.
  auto silent = share(fetch->bytes(target("/m/slow/x")));
  // The clock may move only after the request has reached the server. A wait set after the move
  // would count from the later time and not run out, since nothing else moves this clock.
  ASSERT_TRUE(QTest::qWaitFor([&] { return server.heldCount() == 1; }, 5000));
  clock.advance(120'000);
  EXPECT_EQ(statusOf([&] { await(silent); }), 0);
  EXPECT_TRUE(log.has("mirelvoss media: fetch: no answer (TimeoutError)"));

  // The head after 50 s: the body has 70 s left.
  auto late = share(fetch->bytes(target("/m/slow/x")));
  // The first request still counts as held, so this one is the second and is answered under index
  // 1.
  ASSERT_TRUE(QTest::qWaitFor([&] { return server.heldCount() == 2; }, 5000));
  clock.advance(50'000);
  // Ten bytes are declared and five sent, which leaves the body unfinished.
  server.write(1, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n12345");
  // The head travels over a real socket, so the test waits for it to arrive. Moving the clock
  // earlier would test the wait for the head and not the one for the body.
  ASSERT_TRUE(QTest::qWaitFor([&] { return headArrived(*client); }, 5000));
  test::flushEvents();  // the fetch goes on to its body
  // 50,000 + 69,999 = 119,999 ms, one short of the limit. A body wait that started afresh at the
  // head would still have 50 s to go when the next millisecond ends this one.
  clock.advance(69'999);
  test::flushEvents();
  EXPECT_FALSE(late.isFinished());
  clock.advance(1);
  // The 200 of the head does not count once the body fails: the status is 0, and the log tells
  // this case from a missing head.
  EXPECT_EQ(statusOf([&] { await(late); }), 0);
  EXPECT_TRUE(log.has("mirelvoss media: fetch: too slow"));
}

// ---- downloads ----

class DownloadTest : public FetchTest {
 protected:
  // A file that cannot be opened reads as "-", so a missing file is not mistaken for an empty one.
  QString read(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QStringLiteral("-");
  }
  // The assertion leaves this helper and not the calling test. The file is flushed and closed when
  // it goes out of scope, before the caller starts a download.
  void write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
  }
  // Sorted by name so that it can be compared with a fixed list. Subfolders and their contents are
  // left out.
  QStringList files() const { return QDir(dir.path()).entryList(QDir::Files, QDir::Name); }
  QTemporaryDir dir;
};

TEST_F(DownloadTest, TheFileIsReplacedWholeAndTheUsersOwnPartFileIsLeftAlone) {
  server.on("/m/a/b", HttpReply{200, {}, "new content"});
  const QString file = dir.filePath("clip.mp4");
  write(file, "old");
  // A download that used this obvious name for its unfinished data would overwrite or remove the
  // user's file.
  write(file + ".part", "the user's own");
  // The temporary from make() lives to the end of the whole expression, so the fetch exists until
  // the await is over.
  await(make()->download(target("/m/a/b"), file));
  EXPECT_EQ(read(file), "new content");
  EXPECT_EQ(read(file + ".part"), "the user's own");
  EXPECT_EQ(files(), (QStringList{"clip.mp4", "clip.mp4.part"}));

  // Missing folders are made.
  await(make()->download(target("/m/a/b"), dir.filePath("x/y/z.mp4")));
  EXPECT_EQ(read(dir.filePath("x/y/z.mp4")), "new content");
}

TEST_F(DownloadTest, AFailedDownloadLeavesTheOldFileAndNothingElse) {
  const QString file = dir.filePath("clip.mp4");
  write(file, "old");
  // One byte more than the downloadMax of 100 set below.
  server.on("/m/big/x", HttpReply{200, {}, QByteArray(101, 'x')});
  server.hold("/m/stall/x");
  auto fetch = make({.downloadMax = 100});

  EXPECT_EQ(statusOf([&] { await(fetch->download(target("/m/big/x"), file)); }), 413);
  EXPECT_TRUE(log.has("mirelvoss media: download: too large"));

  // A body that stops: 60 s without a piece.
  auto stalled = share(fetch->download(target("/m/stall/x"), file));
  ASSERT_TRUE(QTest::qWaitFor([&] { return server.heldCount() == 1; }, 5000));
  server.write(0, "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n12345");
  ASSERT_TRUE(QTest::qWaitFor([&] { return headArrived(*client); }, 5000));
  test::flushEvents();  // the fetch goes on to its body
  // The clock has not moved since the five bytes came, so 59,999 ms is one short of the 60 s
  // allowed between pieces.
  clock.advance(59'999);
  test::flushEvents();
  EXPECT_FALSE(stalled.isFinished());
  clock.advance(1);
  EXPECT_EQ(statusOf([&] { await(stalled); }), 0);
  EXPECT_TRUE(log.has("mirelvoss media: download: failed (TimeoutError)"));

  // Checked after both failures: neither the oversized body nor the five bytes of the stalled one
  // reached the target, and no partial file remains beside it.
  EXPECT_EQ(read(file), "old");
  EXPECT_EQ(files(), QStringList{"clip.mp4"});
}

// ---- the local service ----

TEST(FetchFromTheService, SignedAddressesWorkWithTheSessionAndFailWithoutIt) {
  test::LocalService service;
  const std::string ana = service.addAccount(test::kAna, "ana");
  service.addAccount(test::kBen, "ben");
  const std::string chat = service.openChat(test::kAna, test::kBen);
  QTemporaryDir dir;
  const QString path = dir.filePath("doc");
  {
    // The inner scope closes the file, and so flushes it, before the service adopts it by its
    // path.
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(QByteArray(5000, 'd'));
  }
  const std::string id = service.service()
                             .uploads()
                             .adopt(ana, chat, "file", "application/pdf", "a.pdf", path)
                             .value();
  // The view is parsed with the application's own type, so the signed address is taken from the
  // field the application would read.
  const MediaDto media = MediaDto::fromJson(service.service().uploads().mediaView(id).value());
  const MediaTarget target{id, media.downloadUrl.value(), false};

  std::vector<MediaTarget> reported;
  // Each call gets its own client and cookie, while the reports of all of them go into one list.
  auto fetchAs = [&](std::optional<QString> cookie) {
    return MediaFetch::create(
        service.baseUrl(), appClient(), [cookie] { return storedCookie(cookie); },
        [&](const MediaTarget& t) { reported.push_back(t); });
  };
  auto fetch = fetchAs(QString::fromStdString(service.sessionFor(test::kAna)));
  EXPECT_EQ(await(fetch->bytes(target)).size(), 5000);
  await(fetch->download(target, dir.filePath("saved.pdf")));
  EXPECT_EQ(QFileInfo(dir.filePath("saved.pdf")).size(), 5000);

  // Another session is refused like a wrong signature: 404, reported for renewal.
  service.addAccount("cy@example.test", "cy");
  auto stranger = fetchAs(QString::fromStdString(service.sessionFor("cy@example.test")));
  // The address and its signature are the valid ones used above; only the session differs.
  EXPECT_EQ(statusOf([&] { await(stranger->bytes(target)); }), 404);
  // Changes the last character and nothing else: an 'a' becomes 'b', anything else becomes 'a', so
  // the result has the same length and is sure to differ.
  std::string forged = target.url;
  forged.back() = forged.back() == 'a' ? 'b' : 'a';
  EXPECT_EQ(statusOf([&] { await(fetch->bytes(MediaTarget{id, forged, false})); }), 404);
  // One report for the stranger's try and one for the forged address; the successful fetches added
  // none.
  EXPECT_EQ(reported.size(), 2u);
}

}  // namespace
}  // namespace mirelvoss
