// The loopback video proxy against the local service: Qt's player plays videos through it
// (seeking), raw requests check what it forwards and what it refuses, and its waits run on a
// manual clock.
#include <QFile>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "app/core/media/media_proxy.h"
#include "app/core/media/media_reply.h"
#include "app/core/media/video_player.h"
#include "app/core/net/api.h"
#include "base/manual_clock.h"
#include "localservice/media_routes.h"
#include "localservice/media_samples.h"
#include "localservice/uploads.h"
#include "tests/support/async_wait.h"
#include "tests/support/local_service.h"
#include "tests/support/log_capture.h"

namespace mirelvoss {
namespace {

using test::await;

// Takes its cookie by value, so the coroutine owns it however long the lambda that called it
// lives.
QCoro::Task<std::optional<QString>> proxyCookie(std::optional<QString> cookie) {
  co_return cookie;
}

// Tells three outcomes apart: an answer with a status, a connection closed without a full head
// (refused), and one still open at the time limit, which has status 0 and is not refused.
struct RawAnswer {
  int status = 0;
  std::map<QByteArray, QByteArray> headers;  // names in lower case
  QByteArray body;
  bool refused = false;  // the connection was closed without an answer

  // The name must be given in lower case. A missing header reads as empty, so a test for absence
  // looks in the map itself.
  QByteArray header(const QByteArray& name) const {
    auto found = headers.find(name);
    return found == headers.end() ? QByteArray() : found->second;
  }
};

// One request on a connection of its own; the answer as it came until the proxy closed it.
RawAnswer raw(quint16 port, const QByteArray& request) {
  QTcpSocket socket;
  socket.connectToHost(QHostAddress::LocalHost, port);
  RawAnswer answer;
  if (!socket.waitForConnected(5000)) {
    answer.refused = true;
    return answer;
  }
  socket.write(request);
  QByteArray got;
  // qWaitFor keeps the event loop turning, which the proxy needs in order to answer. A plain
  // blocking read on the socket would stop it.
  const bool ended = QTest::qWaitFor(
      [&] {
        got += socket.readAll();
        return socket.state() == QAbstractSocket::UnconnectedState;
      },
      10'000);
  got += socket.readAll();
  if (!ended) return answer;  // status 0: the test fails on it
  const qsizetype end = got.indexOf("\r\n\r\n");
  if (end < 0) {
    answer.refused = true;
    return answer;
  }
  const QList<QByteArray> lines = got.left(end).split('\n');
  // From "HTTP/1.1 206 Partial Content" the second word gives 206. A line without one gives 0,
  // because value() returns an empty array beyond the end.
  answer.status = lines.value(0).split(' ').value(1).toInt();
  // Starts after the status line. Splitting at the line feed leaves a carriage return on each
  // line, which trimmed() removes. A repeated name keeps its last value.
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const qsizetype colon = lines[i].indexOf(':');
    answer.headers[lines[i].left(colon).trimmed().toLower()] = lines[i].mid(colon + 1).trimmed();
  }
  answer.body = got.mid(end + 4);
  return answer;
}

class ProxyTest : public ::testing::Test {
 protected:
  ProxyTest() {
    const std::string ana = service.addAccount(test::kAna, "ana");
    service.addAccount(test::kBen, "ben");
    chat = service.openChat(test::kAna, test::kBen);
    cookie = QString::fromStdString(service.sessionFor(test::kAna));
    anaId = ana;
  }
  // The proxy is closed while the service and the clock still exist, and the loop then runs so
  // that work ended by the closing can finish before the members go.
  ~ProxyTest() override {
    if (proxy) proxy->close();
    test::flushEvents();
  }

  // The idle limit is ten minutes by default, longer than any step the tests take on the clock, so
  // an idle connection is not cut while another wait is being tested.
  std::shared_ptr<MediaProxy> make(MediaProxyLimits limits = {.connectionIdleMs = 600'000}) {
    // The proxy gets a copy of the cookie, so a later change to the member affects only proxies
    // made after it.
    std::optional<QString> c = cookie;
    ProviderContainer container;
    auto client = container.read(httpClientProvider);
    // What the service answered the proxy, in order.
    QObject::connect(client.get(), &QNetworkAccessManager::finished, &context,
                     [this](QNetworkReply* reply) { upstream.push_back(replyStatus(*reply)); });
    proxy = MediaProxy::create(
        service.baseUrl(), client, [c] { return proxyCookie(c); }, clock, limits);
    return proxy;
  }

  // A sample adopted as a file of ana's chat: its media id and signed download address.
  std::pair<std::string, QString> video(localservice::Sample sample) {
    std::optional<QString> path = localservice::writeSample(sample, dir.path());
    const auto info = localservice::sampleInfo(sample);
    // Each call adopts the sample anew, so two calls with the same sample give two media ids and
    // two addresses.
    const std::string id =
        service.service()
            .uploads()
            .adopt(anaId, chat, "file", info.mime, info.fileName, path.value_or(QString()))
            .value();
    const MediaDto media = MediaDto::fromJson(service.service().uploads().mediaView(id).value());
    return {id, QString::fromStdString(media.downloadUrl.value())};
  }

  // Asks for the path alone. "Connection: close" makes the proxy end the connection after its
  // answer, which is how raw() knows the answer is complete.
  QByteArray get(const QUrl& local, const QByteArray& method = "GET",
                 const QByteArray& extra = {}) const {
    return method + ' ' + local.path().toLatin1() +
           " HTTP/1.1\r\nHost: 127.0.0.1:" + QByteArray::number(local.port()) + "\r\n" + extra +
           "Connection: close\r\n\r\n";
  }

  test::LocalService service;
  std::string anaId;
  std::string chat;
  std::optional<QString> cookie;
  ManualClock clock;
  QTemporaryDir dir;
  // Receiver of the client's finished signal. The connection ends with this object, even if
  // something else still holds the client.
  QObject context;
  std::vector<int> upstream;
  std::shared_ptr<MediaProxy> proxy;
};

TEST_F(ProxyTest, ThePlayerPlaysMp4AndWebmThroughTheProxyAndSeeks) {
  make();
  for (localservice::Sample sample : {localservice::Sample::mp4, localservice::Sample::webm}) {
    SCOPED_TRACE(localservice::sampleInfo(sample).fileName);
    const QUrl local = await(proxy->address(video(sample).second));
    EXPECT_FALSE(proxy->servedAndIdle(local)) << "never served";

    prepareMediaBackend();
    VideoPlayer player(local);
    await(player.initialize(), 15'000);
    EXPECT_TRUE(player.opened());
    player.play();
    // The clips last about a second. The duration becomes known some time after opening, so the
    // lower bound is waited for and the upper one checked afterwards.
    ASSERT_TRUE(QTest::qWaitFor([&] { return player.value().durationMs > 800; }, 10'000));
    EXPECT_LT(player.value().durationMs, 1200);
    ASSERT_TRUE(QTest::qWaitFor([&] { return player.value().size == QSize(160, 120); }, 10'000));
    player.seekTo(600);
    ASSERT_TRUE(QTest::qWaitFor([&] { return player.value().positionMs >= 600; }, 10'000));
    EXPECT_FALSE(player.value().error) << player.value().error->message.toStdString();
    // Clips this short are read whole at the first request; the ranges test below covers 206.
    EXPECT_FALSE(upstream.empty());
    // Counts redirects and errors; both 200 and 206 are below 300 and pass.
    EXPECT_EQ(std::count_if(upstream.begin(), upstream.end(), [](int s) { return s >= 300; }), 0);
    upstream.clear();

    // The address has been served, but the manual clock has not moved since, so it is not idle
    // yet.
    EXPECT_FALSE(proxy->servedAndIdle(local));
    clock.advance(3'000);
    EXPECT_TRUE(proxy->servedAndIdle(local)) << "3 s after the last piece";
    proxy->forget(local);
    // A forgotten address gives the same answer as one that was never served.
    EXPECT_FALSE(proxy->servedAndIdle(local));
  }
}

TEST_F(ProxyTest, RangesAndHeadPassThroughWithTheCookie) {
  make();
  const QUrl local = await(proxy->address(video(localservice::Sample::mp4).second));
  // The HEAD request supplies the full size that the range and the whole body are compared with.
  const qint64 size = raw(proxy->port(), get(local, "HEAD")).headers["content-length"].toLongLong();
  ASSERT_GT(size, 100);

  // Both ends of a byte range are included, so 10-19 is ten bytes.
  const RawAnswer part = raw(proxy->port(), get(local, "GET", "Range: bytes=10-19\r\n"));
  EXPECT_EQ(part.status, 206);
  EXPECT_EQ(part.header("content-range"), "bytes 10-19/" + QByteArray::number(size));
  EXPECT_EQ(part.header("content-length"), "10");
  EXPECT_EQ(part.header("content-type"), "video/mp4");
  EXPECT_EQ(part.body.size(), 10);

  const RawAnswer head = raw(proxy->port(), get(local, "HEAD"));
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("accept-ranges"), "bytes");
  EXPECT_TRUE(head.body.isEmpty());

  const RawAnswer whole = raw(proxy->port(), get(local));
  EXPECT_EQ(whole.status, 200);
  EXPECT_EQ(whole.body.size(), size);
  // Cookies belong between the proxy and the service; the local player must not be handed one.
  EXPECT_FALSE(whole.headers.contains("set-cookie"));

  // Two addresses for the same video are two tokens, each on its own.
  const QUrl other = await(proxy->address(video(localservice::Sample::mp4).second));
  EXPECT_NE(other, local);
  proxy->forget(other);
  // Forgetting one token must leave the other in use, although both lead to the same sample.
  EXPECT_EQ(raw(proxy->port(), get(local, "HEAD")).status, 200);
  EXPECT_EQ(raw(proxy->port(), get(other, "HEAD")).status, 404);
}

TEST_F(ProxyTest, RequestsThatAreNotForAKnownTokenAreRefusedWithoutABody) {
  make();
  const QUrl local = await(proxy->address(video(localservice::Sample::mp4).second));
  // The local path is "/v/" followed by the token, so dropping three characters leaves the token.
  const QByteArray token = local.path().mid(3).toLatin1();
  const QByteArray host = "Host: 127.0.0.1:" + QByteArray::number(proxy->port()) + "\r\n";
  auto request = [&](const QByteArray& line, const QByteArray& headers) {
    return line + " HTTP/1.1\r\n" + headers + "Connection: close\r\n\r\n";
  };
  struct Case {
    const char* name;
    QByteArray request;
    int status;
  };
  // The token is judged before the method: POST gets 405 on a known token and 404 on an unknown
  // one. A missing or foreign Host also gives 404 although the token is right. The header line
  // without a colon is answered 400.
  const Case cases[] = {
      {"unknown token", request("GET /v/" + QByteArray(32, 'a'), host), 404},
      {"with a query", request("GET /v/" + token + "?x=1", host), 404},
      {"empty query", request("GET /v/" + token + "?", host), 404},
      {"upper case", request("GET /v/" + token.toUpper(), host), 404},
      {"further segment", request("GET /v/" + token + "/x", host), 404},
      {"bare /v", request("GET /v", host), 404},
      {"foreign host", request("GET /v/" + token, "Host: attacker.example:80\r\n"), 404},
      {"no host", request("GET /v/" + token, ""), 404},
      {"post", request("POST /v/" + token, host), 405},
      {"options", request("OPTIONS /v/" + token, host), 405},
      {"post, unknown token", request("POST /v/" + QByteArray(32, 'b'), host), 404},
      {"malformed", QByteArray("GET /v/x HTTP/1.1\r\nBad Header\r\n\r\n"), 400},
  };
  for (const Case& c : cases) {
    const RawAnswer answer = raw(proxy->port(), c.request);
    EXPECT_EQ(answer.status, c.status) << c.name;
    // The zero length is stated in the answer, so a client need not wait for a body.
    EXPECT_EQ(answer.header("content-length"), "0") << c.name;
    EXPECT_TRUE(answer.body.isEmpty()) << c.name;
    if (c.status == 405) {
      EXPECT_EQ(answer.header("allow"), "GET, HEAD") << c.name;
    }
  }

  // Signed out: no cookie, no forwarding.
  cookie.reset();
  make();
  const QUrl signedOut = await(proxy->address(video(localservice::Sample::mp4).second));
  EXPECT_EQ(raw(proxy->port(), get(signedOut)).status, 404);

  // The port is noted before closing, so that the test can try the same one afterwards.
  const quint16 port = proxy->port();
  proxy->close();
  EXPECT_TRUE(raw(port, get(signedOut)).refused) << "closed: nothing listens";
  // A closed proxy throws logic_error, which keeps it apart from the invalid_argument thrown for a
  // bad address.
  EXPECT_THROW(await(proxy->address(video(localservice::Sample::mp4).second)), std::logic_error);
}

TEST_F(ProxyTest, AnAnswerThatDoesNotComeIs502AfterThirtySeconds) {
  make();
  const auto [id, address] = video(localservice::Sample::mp4);
  const QUrl local = await(proxy->address(address));
  service.service().mediaRoutes().setMode(id, "silent");
  test::LogCapture log;

  // A socket of its own, because raw() returns only at the end and this test looks at the
  // connection during the wait.
  QTcpSocket socket;
  socket.connectToHost(QHostAddress::LocalHost, proxy->port());
  ASSERT_TRUE(socket.waitForConnected(5000));
  socket.write(get(local));
  // When the next timer is exactly 30 s away, the wait for the service's answer has been set.
  // Moving the clock sooner could miss it.
  ASSERT_TRUE(QTest::qWaitFor([&] { return clock.msUntilNext() == 30'000; }, 5000));
  clock.advance(29'999);
  test::flushEvents();
  // Nothing may be sent before the outcome is known, since a head once sent could not be turned
  // into a 502.
  EXPECT_EQ(socket.bytesAvailable(), 0);
  clock.advance(1);
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::UnconnectedState; }, 5000));
  EXPECT_TRUE(socket.readAll().startsWith("HTTP/1.1 502 Bad Gateway\r\n"));
  EXPECT_TRUE(log.has("mirelvoss media: proxy: no answer (TimeoutError)"));
  for (const QString& line : log.lines()) {
    EXPECT_FALSE(line.contains(local.path().mid(3))) << "the token is never logged";
  }
}

TEST_F(ProxyTest, AnUpstreamBodyThatStopsIsGivenUpAfterThirtySeconds) {
  make();
  const auto [id, address] = video(localservice::Sample::mp4);
  const QUrl local = await(proxy->address(address));
  // The size is asked for before the mode changes, while the service still answers in full.
  const qint64 size = raw(proxy->port(), get(local, "HEAD")).header("content-length").toLongLong();
  service.service().mediaRoutes().setMode(id, "stall");  // half the body, then nothing

  QTcpSocket socket;
  socket.connectToHost(QHostAddress::LocalHost, proxy->port());
  ASSERT_TRUE(socket.waitForConnected(5000));
  socket.write(get(local));
  QByteArray got;
  // Adds what has arrived to got and counts the bytes after the head. Until the head is complete
  // the result is -1, so that an unfinished head is not taken for an empty body.
  auto bodyBytes = [&] {
    got += socket.readAll();
    const qsizetype end = got.indexOf("\r\n\r\n");
    return end < 0 ? qint64(-1) : qint64(got.size() - end - 4);
  };
  // Half the body must have arrived before the clock moves, so that the wait being tested is the
  // one for the next piece.
  ASSERT_TRUE(QTest::qWaitFor([&] { return bodyBytes() == size / 2; }, 5000));
  clock.advance(29'999);
  test::flushEvents();
  EXPECT_EQ(socket.state(), QAbstractSocket::ConnectedState);
  clock.advance(1);
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::UnconnectedState; }, 5000));
  // The head went out long before the failure, so no error status can follow. The closed
  // connection and a body shorter than announced are the only signs.
  EXPECT_EQ(bodyBytes(), size / 2) << "the player sees the body end short";
}

TEST_F(ProxyTest, AddressesEndWithTheirSignatureOrEarlierAndBadOnesAreRefused) {
  make();
  const QString address = video(localservice::Sample::mp4).second;
  // The end is reckoned from the manual clock, 300,000 ms ahead, and comes before the signature's
  // own; advancing by just that much is enough to end the address.
  const QDateTime fiveMinutes = QDateTime::fromMSecsSinceEpoch(clock.nowMs() + 300'000, Qt::UTC);
  const QUrl local = await(proxy->address(address, fiveMinutes));
  EXPECT_EQ(raw(proxy->port(), get(local, "HEAD")).status, 200);
  clock.advance(300'000);
  EXPECT_EQ(raw(proxy->port(), get(local, "HEAD")).status, 404) << "swept at its end";

  // Gives the message of the refusal, or "accepted" if there was none. Exceptions of another type
  // pass through and fail the test.
  auto refusal = [&](const QString& signedAddress) -> std::string {
    try {
      await(proxy->address(signedAddress));
    } catch (const std::invalid_argument& e) {
      return e.what();
    }
    return "accepted";
  };
  EXPECT_EQ(refusal("/api/me"), "not one of the app's own /m/ addresses");
  EXPECT_EQ(refusal("/m/a/b?sig=x"), "a signed address without its end");
  // An end that is not a number is treated like a missing one, while e=1 is readable but lies in
  // the past.
  EXPECT_EQ(refusal("/m/a/b?e=soon"), "a signed address without its end");
  EXPECT_EQ(refusal("/m/a/b?e=1"), "an address that has already ended");
}

TEST_F(ProxyTest, ConnectionsBeyondTheCapAreCut) {
  // Giving limits replaces the whole default argument, so the long idle time has to be repeated
  // beside the cap.
  make({.connectionIdleMs = 600'000, .maxConnections = 2});
  const QUrl local = await(proxy->address(video(localservice::Sample::mp4).second));
  QTcpSocket first;
  QTcpSocket second;
  // These two connections send nothing, yet each takes up one of the two places.
  for (QTcpSocket* socket : {&first, &second}) {
    socket->connectToHost(QHostAddress::LocalHost, proxy->port());
    ASSERT_TRUE(socket->waitForConnected(5000));
  }
  // waitForConnected shows only that the system completed the connection. The proxy has to run its
  // loop to take both in and count them before a third arrives.
  test::flushEvents();
  EXPECT_TRUE(raw(proxy->port(), get(local, "HEAD")).refused);
  first.abort();
  // The proxy learns of the aborted connection through the event loop, so the first tries may
  // still be cut; the request is repeated until a place is free.
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return raw(proxy->port(), get(local, "HEAD")).status == 200; }, 5000));
}

}  // namespace
}  // namespace mirelvoss
