/*
 * Exercises the client connection that openWebSocket() returns against in-process servers on the
 * loopback address. The usual path is open(), wait for ready(), attach a Seen with watch(), then
 * startReading(); after that the server writes and the test looks at Seen and at the server's
 * records. Two kinds of time are in play: network traffic is awaited in real time through the Qt
 * event loop, while the client's handshake limit and ping interval follow a ManualClock that moves
 * when a test advances it.
 */
#include "app/core/socket/web_socket.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QPointer>
#include <QSslKey>
#include <QTest>

#include "base/manual_clock.h"
#include "tests/app/core/socket/test_servers.h"
#include "tests/support/async_wait.h"
#include "tests/support/qt_printers.h"

namespace mirelvoss {
namespace {

using test::RawServer;
using test::WsServer;
using ws::Opcode;

// What one connection reported; its connections end with it.
struct Seen : QObject {
  QList<QByteArray> texts;
  QList<QByteArray> binaries;
  // Counted, not flagged, so that a second report of the same end would show.
  int done = 0;
  // Empty when the link ended without a close code, and also before done has fired, so tests look
  // at done as well.
  std::optional<int> code;
};

// Seen is the context object of the slots, which Qt removes when it is destroyed. A connection
// that outlives the test body then can't write to a dead Seen.
void watch(SocketConnection* c, Seen& seen) {
  QObject::connect(c, &SocketConnection::text, &seen,
                   [&seen](const QByteArray& t) { seen.texts << t; });
  QObject::connect(c, &SocketConnection::binary, &seen,
                   [&seen](const QByteArray& b) { seen.binaries << b; });
  QObject::connect(c, &SocketConnection::done, &seen, [&seen](std::optional<int> code) {
    ++seen.done;
    seen.code = code;
  });
}

// Hands the failure back as a value, so a test can read the exception's fields, here status(),
// which EXPECT_THROW doesn't offer.
std::exception_ptr failureOf(const SharedFuture<void>& ready) {
  try {
    test::await(ready);
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

QByteArray clientCloseCode(const ws::Frame& frame) {
  // The first two bytes of a close payload are the code; a reason may follow and is cut off.
  // Another opcode yields a marker that shows in the failed comparison.
  return frame.opcode == Opcode::close ? frame.payload.left(2) : QByteArray("not a close");
}

class WebSocketTest : public ::testing::Test {
 protected:
  // Connections a test left open go before the clock their timers run on.
  void TearDown() override {
    // Null for a connection that has already deleted itself, and deleting null does nothing.
    for (const QPointer<SocketConnection>& c : opened) delete c.data();
    test::flushEvents();
  }

  // Returns before the upgrade is done. The connection deletes itself once it has ended, so a test
  // that looks at it later keeps a QPointer.
  SocketConnection* open(const QUrl& url, Headers headers = {}, WebSocketOptions options = {}) {
    SocketConnection* c = openWebSocket(url, headers, clock, std::move(options));
    opened.push_back(c);
    return c;
  }
  // Opens, waits for the upgrade and starts reading.
  SocketConnection* openReady(const QUrl& url, Seen& seen, Headers headers = {},
                              WebSocketOptions options = {}) {
    // Seen is attached between ready() and startReading(): frames that arrive earlier are held
    // back until reading starts, so none is missed.
    SocketConnection* c = open(url, std::move(headers), std::move(options));
    test::await(c->ready());
    watch(c, seen);
    c->startReading();
    return c;
  }

  ManualClock clock;
  std::vector<QPointer<SocketConnection>> opened;
};

TEST_F(WebSocketTest, SendsHeadersAndQueryAndCarriesTextsBothWays) {
  WsServer server;
  server.onOpen = [](QWebSocket& s) {
    s.setOutgoingFrameSize(1000);  // long messages go out in fragments
    s.sendTextMessage(QStringLiteral("first"));
    // Each character takes two bytes in UTF-8: 200,000 bytes, or 200 fragments, that must come
    // back as one text.
    s.sendTextMessage(QString(100'000, QChar(u'é')));
    // The length is given because the literal starts with a zero byte, where a plain C string
    // would end.
    s.sendBinaryMessage(QByteArray("\x00\x01", 2));
    s.sendTextMessage(QStringLiteral("last"));
  };
  Seen seen;
  SocketConnection* c =
      openReady(server.url("/ws?x=1&active=0"), seen, {{"cookie", "pc_session=abc"}});
  // The binary message was sent before the last text, so it has arrived too once three texts are
  // in.
  ASSERT_TRUE(QTest::qWaitFor([&] { return seen.texts.size() == 3; }));
  EXPECT_EQ(seen.texts[0], "first");
  EXPECT_EQ(QString::fromUtf8(seen.texts[1]), QString(100'000, QChar(u'é')));
  EXPECT_EQ(seen.texts[2], "last");
  EXPECT_EQ(seen.binaries, QList<QByteArray>{QByteArray("\x00\x01", 2)});

  EXPECT_EQ(server.last().cookie, "pc_session=abc");
  EXPECT_EQ(server.last().url.query(), "x=1&active=0");
  EXPECT_TRUE(c->sendText("hello"));
  // Longer than 65,535 bytes, the most a 16-bit frame length can express.
  EXPECT_TRUE(c->sendText(QByteArray(70'000, 'z')));
  ASSERT_TRUE(server.waitForTexts(2));
  EXPECT_EQ(server.last().texts[0], "hello");
  EXPECT_EQ(server.last().texts[1], QString(70'000, 'z'));
  EXPECT_EQ(seen.done, 0);
}

TEST_F(WebSocketTest, ReportsTheCloseCodeTheServerSent) {
  // 1012 and the other codes QWebSocket does not know among them.
  for (int code : {1000, 1001, 1011, 1012, 1013, 1014, 3000, 4001, 4999}) {
    WsServer server;
    Seen seen;
    QPointer<SocketConnection> c = openReady(server.url(), seen);
    ASSERT_TRUE(server.waitForCount(1));
    server.last().socket->close(QWebSocketProtocol::CloseCode(code));
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen.done > 0; })) << code;
    EXPECT_EQ(seen.code, code);
    // The close was answered (with the same code) and the connection went away.
    ASSERT_TRUE(server.waitForClosed()) << code;
    EXPECT_EQ(server.last().closeCode, code);
    EXPECT_TRUE(QTest::qWaitFor([&] { return c.isNull(); })) << code;
    // Counted again after the connection is gone, to catch a second report from the link going
    // down behind the close frame.
    EXPECT_EQ(seen.done, 1) << code;
  }
}

TEST_F(WebSocketTest, ALinkThatBreaksEndsWithoutACode) {
  WsServer server;
  Seen seen;
  openReady(server.url(), seen);
  ASSERT_TRUE(server.waitForCount(1));
  server.last().socket->abort();
  ASSERT_TRUE(QTest::qWaitFor([&] { return seen.done > 0; }));
  EXPECT_EQ(seen.code, std::nullopt);
}

// Why the socket has its own client: QWebSocket of Qt 6.4 reports a received 1012 as 1002 and
// keeps no trace of the real code. Should this start failing, QWebSocket could serve again.
TEST_F(WebSocketTest, QWebSocketOfThisQtLosesTheResyncCode) {
  WsServer server;
  server.onOpen = [](QWebSocket& s) { s.close(QWebSocketProtocol::CloseCode(1012)); };
  QWebSocket client;
  bool ended = false;
  QObject::connect(&client, &QWebSocket::disconnected, [&] { ended = true; });
  client.open(server.url());
  ASSERT_TRUE(QTest::qWaitFor([&] { return ended; }));
  EXPECT_EQ(client.closeCode(), QWebSocketProtocol::CloseCodeProtocolError);
  EXPECT_FALSE(client.closeReason().contains(QStringLiteral("1012")));
}

TEST_F(WebSocketTest, CloseSendsItsCodeAndReportsNothingMore) {
  WsServer server;
  Seen seen;
  QPointer<SocketConnection> c = openReady(server.url(), seen);
  ASSERT_TRUE(server.waitForCount(1));
  c->close(1000);
  // close() ends sending at once; the empty texts below confirm that "late" did not reach the
  // server.
  EXPECT_FALSE(c->sendText("late"));
  // The server hasn't processed the client's close yet, so this text still goes out and crosses
  // it; the client has to drop it.
  server.last().socket->sendTextMessage(QStringLiteral("after close"));
  ASSERT_TRUE(server.waitForClosed());
  EXPECT_EQ(server.last().closeCode, 1000);
  EXPECT_TRUE(server.last().texts.isEmpty());
  EXPECT_TRUE(QTest::qWaitFor([&] { return c.isNull(); }));
  EXPECT_TRUE(seen.texts.isEmpty());
  EXPECT_EQ(seen.done, 0);
}

TEST_F(WebSocketTest, CloseDuringTheUpgradeClosesRightAfterIt) {
  RawServer server;
  server.answer = [](const QByteArray&) { return QByteArray(); };  // the test answers
  Seen seen;
  SocketConnection* c = open(server.url());
  watch(c, seen);
  // answered is set once the whole request is in, though nothing was written back, so close()
  // falls in the middle of the upgrade.
  ASSERT_TRUE(QTest::qWaitFor([&] { return server.count() == 1 && server.last().answered; }));
  c->close(1000);
  // The text follows the upgrade in one write, which tempts the client to deliver it before
  // closing; it must not.
  server.last().socket->write(RawServer::upgrade(server.last().request) +
                              RawServer::frame(Opcode::text, "{}"));
  ASSERT_TRUE(server.waitForFrames(1));
  EXPECT_EQ(clientCloseCode(server.last().frames[0]), ws::closePayload(1000));
  test::flushEvents();
  EXPECT_TRUE(seen.texts.isEmpty());
  EXPECT_EQ(seen.done, 0);
}

TEST_F(WebSocketTest, RefusedUpgradesCarryTheirStatus) {
  for (int status : {401, 403, 404, 500}) {
    RawServer server;
    server.answer = [status](const QByteArray&) { return RawServer::status(status); };
    std::exception_ptr failure = failureOf(open(server.url())->ready());
    try {
      std::rethrow_exception(failure);
    } catch (const HandshakeException& e) {
      // A refusal has to keep its number: this field tells it from a malformed answer, which
      // carries no status.
      EXPECT_EQ(e.status(), status);
    } catch (...) {
      ADD_FAILURE() << status << ": another failure";
    }
  }
}

TEST_F(WebSocketTest, AnswersThatAreNotAValidUpgradeFail) {
  struct Case {
    const char* name;
    // Gets the request, so a case can start from the correct answer for that key and spoil one
    // detail.
    std::function<QByteArray(const QByteArray&)> answer;
  };
  const Case cases[] = {
      {"wrong accept key",
       [](const QByteArray&) {
         return QByteArray(
             "HTTP/1.1 101 OK\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
             "Sec-WebSocket-Accept: AAAAAAAAAAAAAAAAAAAAAAAAAAA=\r\n\r\n");
       }},
      {"no upgrade header",
       [](const QByteArray& r) {
         return RawServer::upgrade(r).replace("Upgrade: websocket\r\n", "");
       }},
      {"an extension nobody asked for",
       [](const QByteArray& r) {
         return RawServer::upgrade(r).replace(
             "\r\n\r\n", "\r\nSec-WebSocket-Extensions: permessage-deflate\r\n\r\n");
       }},
      {"not HTTP", [](const QByteArray&) { return QByteArray("SSH-2.0-x\r\n\r\n"); }},
      {"an endless head", [](const QByteArray&) { return QByteArray(20'000, 'h'); }},
  };
  // The clock stands still here, so the timeout can't end a case: the 20,000 bytes without a blank
  // line must be refused for their size.
  for (const Case& c : cases) {
    RawServer server;
    server.answer = c.answer;
    std::exception_ptr failure = failureOf(open(server.url())->ready());
    try {
      std::rethrow_exception(failure);
    } catch (const HandshakeException& e) {
      EXPECT_EQ(e.status(), std::nullopt) << c.name;
    } catch (...) {
      ADD_FAILURE() << c.name << ": another failure";
    }
  }
}

TEST_F(WebSocketTest, NoServerAServerThatHangsUpAndOneThatNeverAnswers) {
  quint16 closedPort;
  {
    // Takes a free port and gives it back at the end of the block, leaving a number where nothing
    // should be listening.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    closedPort = probe.serverPort();
  }
  const QUrl nowhere(QStringLiteral("ws://127.0.0.1:%1/ws").arg(closedPort));
  EXPECT_THROW(test::await(open(nowhere)->ready()), SocketException);

  RawServer hangsUp;
  hangsUp.answer = [&](const QByteArray&) {
    hangsUp.last().socket->disconnectFromHost();
    return QByteArray();
  };
  EXPECT_THROW(test::await(open(hangsUp.url())->ready()), SocketException);

  RawServer silent;
  silent.answer = [](const QByteArray&) { return QByteArray(); };
  SharedFuture<void> ready = open(silent.url())->ready();
  // Waiting for the request first puts the timeout in the wait for an answer, not in connecting.
  ASSERT_TRUE(QTest::qWaitFor([&] { return silent.count() == 1 && silent.last().answered; }));
  // The limit is 15,000 ms on the manual clock: at 14,999 the future is still open, and one more
  // millisecond fails it.
  clock.advance(14'999);
  test::flushEvents();
  EXPECT_FALSE(ready.isFinished());
  clock.advance(1);
  EXPECT_THROW(test::await(ready), TimeoutException);
  EXPECT_TRUE(silent.waitForDisconnect());
}

TEST_F(WebSocketTest, AHeaderThatWouldBreakTheRequestIsNeverSent) {
  RawServer server;
  // The line break in the value would start a second header line, so ready() fails before a
  // connection is made.
  SharedFuture<void> ready =
      open(server.url(), {{"cookie", "pc_session=a\r\nX-Injected: 1"}})->ready();
  EXPECT_THROW(test::await(ready), HandshakeException);
  test::flushEvents();
  EXPECT_EQ(server.count(), 0);
}

TEST_F(WebSocketTest, FramesThatCameWithTheUpgradeWaitUntilReadingStarts) {
  RawServer server;
  server.answer = [](const QByteArray& r) {
    return RawServer::upgrade(r) + RawServer::frame(Opcode::text, "early") +
           RawServer::frame(Opcode::close, ws::closePayload(1012));
  };
  SocketConnection* c = open(server.url());
  test::await(c->ready());
  // Seen isn't attached yet: a client that delivered frames without waiting for startReading()
  // would lose them here.
  test::flushEvents();
  Seen seen;
  watch(c, seen);
  c->startReading();
  ASSERT_TRUE(QTest::qWaitFor([&] { return seen.done > 0; }));
  EXPECT_EQ(seen.texts, QList<QByteArray>{"early"});
  EXPECT_EQ(seen.code, 1012);
}

TEST_F(WebSocketTest, PingsEveryIntervalAndGivesUpWhenNoPongCame) {
  RawServer server;
  Seen seen;
  openReady(server.url(), seen);
  // The interval is 30,000 ms, so one millisecond short of it nothing has been sent.
  clock.advance(29'999);
  test::flushEvents();
  EXPECT_TRUE(server.last().frames.empty());
  clock.advance(1);
  ASSERT_TRUE(server.waitForFrames(1));
  EXPECT_EQ(server.last().frames[0].opcode, Opcode::ping);

  // The text after the pong shows when the pong has been read.
  server.last().socket->write(RawServer::frame(Opcode::pong, "") +
                              RawServer::frame(Opcode::text, "read"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !seen.texts.isEmpty(); }));
  // At 60,000 ms the first ping has its pong, so a second ping goes out instead of the connection
  // ending.
  clock.advance(30'000);
  ASSERT_TRUE(server.waitForFrames(2));
  EXPECT_EQ(server.last().frames[1].opcode, Opcode::ping);
  EXPECT_EQ(seen.done, 0);

  // The second ping goes unanswered.
  clock.advance(30'000);
  // At 90,000 ms the ping of 60,000 has no pong, and the end is reported like a broken link.
  ASSERT_TRUE(QTest::qWaitFor([&] { return seen.done > 0; }));
  EXPECT_EQ(seen.code, std::nullopt);
  EXPECT_TRUE(server.waitForDisconnect());
}

TEST_F(WebSocketTest, AnswersPingsAndFailsOnBrokenFramesWith1002) {
  RawServer server;
  Seen seen;
  openReady(server.url(), seen);
  ASSERT_TRUE(server.waitForCount(1));
  server.last().socket->write(RawServer::frame(Opcode::ping, "hi"));
  ASSERT_TRUE(server.waitForFrames(1));
  EXPECT_EQ(server.last().frames[0].opcode, Opcode::pong);
  EXPECT_EQ(server.last().frames[0].payload, "hi");

  // The last argument masks the frame, which a server may not do. The client sends 1002, but its
  // own code isn't reported to the owner: seen.code stays empty.
  server.last().socket->write(RawServer::frame(Opcode::text, "x", true, 0, true));
  ASSERT_TRUE(QTest::qWaitFor([&] { return seen.done > 0; }));
  EXPECT_EQ(seen.code, std::nullopt);
  ASSERT_TRUE(server.waitForFrames(2));
  EXPECT_EQ(clientCloseCode(server.last().frames[1]), ws::closePayload(1002));
  EXPECT_TRUE(seen.texts.isEmpty());
}

TEST_F(WebSocketTest, FailsOnInvalidCloseCodesAndTextsThatAreNotUtf8) {
  struct Case {
    const char* name;
    QByteArray frame;
    int answer;  // the code of the client's close frame
  };
  std::vector<Case> cases;
  for (int code : {0, 999, 1004, 1005, 1006, 1015, 1016, 2999, 5000, 65535}) {
    // These codes may not appear on the wire, yet each fits the two-byte field, so the client
    // reads the number itself and has to reject it.
    cases.push_back({"close code", RawServer::frame(Opcode::close, ws::closePayload(code)), 1002});
  }
  const QByteArray notUtf8[] = {"\xFF", "\xC0\xAF", "\xED\xA0\x80", "ok\xE2\x82",
                                "\xF4\x90\x80\x80"};
  for (const QByteArray& bytes : notUtf8) {
    cases.push_back({"text", RawServer::frame(Opcode::text, bytes), 1007});
    // Here the code is valid and the reason isn't, so the answer is 1007 rather than 1002.
    cases.push_back(
        {"close reason", RawServer::frame(Opcode::close, ws::closePayload(1000) + bytes), 1007});
  }
  // A character split across fragments is whole once they are joined.
  cases.push_back({"split text",
                   RawServer::frame(Opcode::text, "\xE2\x82", false) +
                       RawServer::frame(Opcode::continuation, "\xAC") +
                       RawServer::frame(Opcode::close, ws::closePayload(1000)),
                   1000});

  // The index goes into the messages because names repeat: ten cases are called "close code".
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    RawServer server;
    Seen seen;
    QPointer<SocketConnection> connection = openReady(server.url(), seen);
    ASSERT_TRUE(server.waitForCount(1));
    server.last().socket->write(c.frame);
    ASSERT_TRUE(server.waitForFrames(1)) << c.name << ' ' << i;
    EXPECT_EQ(clientCloseCode(server.last().frames[0]), ws::closePayload(c.answer))
        << c.name << ' ' << i;
    ASSERT_TRUE(QTest::qWaitFor([&] { return seen.done > 0; })) << c.name << ' ' << i;
    // 1000 marks the split text, the one valid case among 21.
    if (c.answer == 1000) {
      EXPECT_EQ(seen.texts, QList<QByteArray>{"\xE2\x82\xAC"});
      EXPECT_EQ(seen.code, 1000);
    } else {
      // A failed connection ends like a broken link, so the owner backs off and reconnects.
      EXPECT_TRUE(seen.texts.isEmpty()) << c.name << ' ' << i;
      EXPECT_EQ(seen.code, std::nullopt) << c.name << ' ' << i;
      EXPECT_TRUE(server.waitForDisconnect()) << c.name << ' ' << i;
    }
  }
}

// Replaces the default authorities, so the given certificate is the sole root the client accepts.
QSslConfiguration trusting(const QSslCertificate& certificate) {
  QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
  tls.setCaCertificates({certificate});
  return tls;
}

TEST_F(WebSocketTest, SpeaksTlsAndChecksTheServersCertificate) {
  QFile certFile(QStringLiteral(MIRELVOSS_SOCKET_TEST_DIR "/tls/test_cert.pem"));
  QFile keyFile(QStringLiteral(MIRELVOSS_SOCKET_TEST_DIR "/tls/test_key.pem"));
  ASSERT_TRUE(certFile.open(QIODevice::ReadOnly));
  ASSERT_TRUE(keyFile.open(QIODevice::ReadOnly));
  const QSslCertificate certificate(certFile.readAll(), QSsl::Pem);
  const QSslKey key(keyFile.readAll(), QSsl::Rsa, QSsl::Pem);

  WsServer server(QWebSocketServer::SecureMode);
  QSslConfiguration serverTls = QSslConfiguration::defaultConfiguration();
  serverTls.setLocalCertificate(certificate);
  serverTls.setPrivateKey(key);
  serverTls.setPeerVerifyMode(QSslSocket::VerifyNone);
  // Must be in place before the first client connects. The server already listens, but it accepts
  // nobody until the event loop runs.
  server.server().setSslConfiguration(serverTls);
  server.onOpen = [](QWebSocket& s) { s.sendTextMessage(QStringLiteral("over tls")); };

  WebSocketOptions options;
  options.tls = trusting(certificate);
  Seen seen;
  SocketConnection* c = openReady(server.url(), seen, {{"cookie", "pc_session=t"}}, options);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !seen.texts.isEmpty(); }));
  EXPECT_EQ(seen.texts[0], "over tls");
  EXPECT_EQ(server.last().cookie, "pc_session=t");
  c->close(1000);
  ASSERT_TRUE(server.waitForClosed());
  EXPECT_EQ(server.last().closeCode, 1000);

  // Without trust in the certificate there is no connection.
  EXPECT_THROW(test::await(open(server.url())->ready()), SocketException);
  // newConnection comes after the TLS handshake, so the refused attempt adds no record to the
  // first one.
  EXPECT_EQ(server.count(), 1);
}

}  // namespace
}  // namespace mirelvoss
