/*
 * Drives a ChatSocket through connecting, sending, receiving, dropping, retrying and closing,
 * after checking the helpers for its address, its retry delay and its text forms. Most tests use a
 * real local WsServer, RawServer gives control over the handshake, and PushedConnection replaces
 * the network to deliver bursts in one turn. The fixture records what the socket publishes, and
 * that arrives through the event loop, so tests wait for a state before they look at its effects.
 * Retries run on a manual clock: a closed socket stays closed until a test advances the clock or
 * brings the user back to the foreground.
 */
#include "app/core/socket/socket.h"

#include <gtest/gtest.h>

#include "tests/app/core/socket/chat_socket_fixture.h"
#include "tests/app/core/socket/test_servers.h"

namespace mirelvoss {
namespace {

using test::ChatSocketTest;
using test::RawServer;
using test::WsServer;

const QString kOpen = QStringLiteral("SocketOpen");
const QString kConnecting = QStringLiteral("SocketConnecting");
const QString kDropped = QStringLiteral("SocketClosed(dropped)");

// Compared as exact text with what the server received, so the order of the keys counts.
QString clientState(bool active) {
  return active ? QStringLiteral(R"({"type":"client.state","active":true})")
                : QStringLiteral(R"({"type":"client.state","active":false})");
}

TEST(SocketUri, AddsActiveZeroOnlyForAnInactiveUser) {
  struct Case {
    const char* address;
    bool active;
    const char* uri;
  };
  // An existing query is kept and extended: v=2&x=a%20b becomes v=2&x=a%20b&active=0, with the
  // escape neither decoded nor escaped twice. Without a query the flag starts one.
  const Case cases[] = {
      {"wss://s.example/ws", true, "wss://s.example/ws"},
      {"wss://s.example/ws?v=2", true, "wss://s.example/ws?v=2"},
      {"wss://s.example/ws", false, "wss://s.example/ws?active=0"},
      {"ws://127.0.0.1:8080/ws?v=2&x=a%20b", false, "ws://127.0.0.1:8080/ws?v=2&x=a%20b&active=0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(socketUri(QUrl(c.address), c.active).toString(QUrl::FullyEncoded), c.uri)
        << c.address;
  }
}

TEST(BackoffDelay, DoublesUpToHalfAMinuteWithJitterAndNeverUnderASecond) {
  struct Case {
    int attempt;
    double r;
    std::int64_t ms;
  };
  // The ceiling is 2^attempt seconds, at most 30, and r picks a point in its upper half. Attempt 4
  // with r = 0.25 has a ceiling of 16000, so 8000 + 0.25 * 8000 = 10000. Attempt 0 would give 500
  // to 1000 and is raised to 1000. Attempt 400 shows that a huge count still ends at the cap.
  const Case cases[] = {
      {0, 0.0, 1000},   {0, 0.999, 1000},      {1, 0.0, 1000},   {1, 0.5, 1500},
      {1, 0.999, 1999}, {2, 0.999, 3998},      {3, 0.0, 4000},   {4, 0.25, 10000},
      {5, 0.0, 15000},  {5, 0.9999999, 30000}, {16, 0.5, 22500}, {400, 0.0, 15000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(backoffDelay(c.attempt, c.r), c.ms) << c.attempt << " " << c.r;
  }
  for (int i = 0; i < 200; ++i) {
    // Without r the delay is random, hence the 200 draws; attempt 3 has a ceiling of 8000 and so a
    // floor of 4000.
    const std::int64_t d = backoffDelay(3);
    EXPECT_GE(d, 4000);
    EXPECT_LE(d, 8000);  // rounding to the nearest millisecond reaches the top
  }
}

TEST(SocketState, TextForms) {
  EXPECT_EQ(toString(SocketConnecting{}), "SocketConnecting");
  EXPECT_EQ(toString(SocketOpen{}), "SocketOpen");
  EXPECT_EQ(toString(SocketClosed{CloseReason::sessionEnded}), "SocketClosed(sessionEnded)");
  EXPECT_EQ(toString(SocketClosed{CloseReason::idle}), "SocketClosed(idle)");
  const ReceivedEvent received{ServerEvent::fromJson(Json{{"type", "x.y"}, {"secret", "s"}}),
                               Json{{"type", "x.y"}, {"secret", "s"}}};
  // Only the type is printed, so the content of an event stays out of text made this way.
  EXPECT_EQ(received.toString(), "ReceivedEvent(x.y)");
}

TEST_F(ChatSocketTest, ConnectsWithTheCookieAndReportsActivityFirst) {
  WsServer server;
  make(server.url());
  EXPECT_EQ(socket->toString(), "ChatSocket(SocketClosed(idle))");
  socket->start();
  // The state itself changes inside start(), although listeners hear of it later.
  EXPECT_EQ(socket->toString(), "ChatSocket(SocketConnecting)");
  ASSERT_TRUE(waitForState(kOpen));
  EXPECT_EQ(states, QStringList({kConnecting, kOpen}));
  EXPECT_EQ(server.last().cookie, "pc_session=abc");
  EXPECT_FALSE(server.last().url.hasQuery());
  // Open on the client's side does not mean that the report has reached the server yet.
  ASSERT_TRUE(server.waitForTexts(1));
  EXPECT_EQ(server.last().texts, QStringList{clientState(true)});
  EXPECT_EQ(socketLog(), QStringList{"open"});
  // The cookie never reaches the log, whatever is logged.
  EXPECT_FALSE(log.mentions(QStringLiteral("abc")));
}

TEST_F(ChatSocketTest, AnInactiveUserConnectsInTheBackground) {
  WsServer server;
  // Set before start(), so the address already carries the flag; the report after opening is sent
  // all the same.
  setActive(false);
  make(server.url(QStringLiteral("/ws?v=2")));
  socket->start();
  ASSERT_TRUE(waitForState(kOpen));
  EXPECT_EQ(server.last().url.query(), "v=2&active=0");
  ASSERT_TRUE(server.waitForTexts(1));
  EXPECT_EQ(server.last().texts[0], clientState(false));
  EXPECT_EQ(socketLog(), QStringList{"open (in the background)"});
}

TEST_F(ChatSocketTest, ReportsEachChangeOfActivityWhileOpen) {
  WsServer server;
  make(server.url());
  socket->start();
  ASSERT_TRUE(waitForState(kOpen));
  setActive(false);
  setActive(true);
  // The flag last sent, again: nothing to tell.
  emit activity->changes(true);
  ASSERT_TRUE(server.waitForTexts(3));
  // Gives a surplus fourth report the chance to arrive before the exact comparison.
  test::flushEvents();
  EXPECT_EQ(server.last().texts,
            QStringList({clientState(true), clientState(false), clientState(true)}));
}

TEST_F(ChatSocketTest, BacksOffWithJitterAndStartsOverAfterAnOpen) {
  WsServer server;
  server.stop();
  make(server.url());
  socket->start();
  struct Bound {
    std::int64_t low, high;
  };
  // One entry per failure in a row: the n-th wait lies between half of 2^(n-1) seconds and the
  // whole, so the fourth is 4 to 8 s. The first is always 1 s, and from the sixth on the cap of 30
  // s holds.
  const Bound bounds[] = {{1000, 1000},  {1000, 2000},   {2000, 4000},   {4000, 8000},
                          {8000, 16000}, {15000, 30000}, {15000, 30000}, {15000, 30000}};
  int failures = 0;
  for (const Bound& b : bounds) {
    ++failures;
    ASSERT_TRUE(waitForStateCount(kDropped, failures));
    // Read from the clock instead of assumed, because the jitter is random. It is the retry's
    // delay only because no other timer is pending, which is checked below.
    const std::int64_t wait = clock.msUntilNext();
    EXPECT_GE(wait, b.low) << failures;
    EXPECT_LE(wait, b.high) << failures;
    EXPECT_EQ(clock.pendingTimers(), 1);
    EXPECT_EQ(socketLog().last(), QStringLiteral("next try in %1 ms").arg(wait));
    EXPECT_TRUE(socketLog().contains(QStringLiteral("could not connect (SocketException)")));
    // After the eighth failure the retry stays pending, so that the server can be listening again
    // before it fires.
    if (failures < 8) clock.advance(wait);
  }
  ASSERT_TRUE(server.listen());
  clock.advance(clock.msUntilNext());
  ASSERT_TRUE(waitForState(kOpen));

  // A success resets the count: the first wait after the next loss is exactly 1 s.
  server.last().socket->close(QWebSocketProtocol::CloseCodeGoingAway);
  // Counts publications, since the state was already dropped eight times and the next one must be
  // the ninth.
  ASSERT_TRUE(waitForStateCount(kDropped, failures + 1));
  EXPECT_EQ(clock.msUntilNext(), 1000);
  EXPECT_TRUE(socketLog().contains("closed (1001)"));
}

TEST_F(ChatSocketTest, HowAnOpenConnectionEndsDecidesWhatFollows) {
  struct Case {
    int code;  // -1: the link breaks
    const char* state;
    const char* logged;
    int sessionEnded;
  };
  // Only 4001 calls the session callback, and even then the socket keeps retrying. An aborted link
  // has no close code and is logged as null.
  const Case cases[] = {
      {1012, "SocketClosed(resync)", "closed by the server for a resync (1012)", 0},
      {4001, "SocketClosed(sessionEnded)", "session ended (4001)", 1},
      {1000, "SocketClosed(dropped)", "closed (1000)", 0},
      {1011, "SocketClosed(dropped)", "closed (1011)", 0},
      {-1, "SocketClosed(dropped)", "closed (null)", 0},
  };
  for (const Case& c : cases) {
    // Zeroes the counters and closes the previous socket, whose timers would otherwise show in
    // msUntilNext() below, as the clock itself is not reset.
    reset();
    WsServer server;
    make(server.url());
    socket->start();
    ASSERT_TRUE(waitForState(kOpen)) << c.code;
    if (c.code < 0) {
      server.last().socket->abort();
    } else {
      server.last().socket->close(QWebSocketProtocol::CloseCode(c.code));
    }
    // The closed state cannot be missed: the retry that would replace it waits for the manual
    // clock.
    ASSERT_TRUE(waitForState(c.state)) << c.code;
    EXPECT_EQ(sessionEnded, c.sessionEnded) << c.code;
    EXPECT_TRUE(socketLog().contains(c.logged)) << c.code;
    // Every end is followed by a retry, 1 s after a connection that was open.
    EXPECT_EQ(clock.msUntilNext(), 1000) << c.code;
    clock.advance(1000);
    ASSERT_TRUE(waitForState(kOpen)) << c.code;
    // The retry opens a second connection and sends the cookie again.
    EXPECT_EQ(server.count(), 2) << c.code;
    EXPECT_EQ(server.at(1).cookie, "pc_session=abc");
  }
}

TEST_F(ChatSocketTest, AResyncAfterFailuresRetriesInOneSecond) {
  WsServer server;
  make(server.url());
  socket->start();
  ASSERT_TRUE(waitForState(kOpen));
  server.stop();
  // The first drop is the loss of the open connection, the other four are failed attempts. The
  // fifth retry is left pending until the server listens again.
  for (int i = 1; i <= 5; ++i) {
    ASSERT_TRUE(waitForStateCount(kDropped, i));
    if (i < 5) clock.advance(clock.msUntilNext());
  }
  ASSERT_TRUE(server.listen());
  clock.advance(clock.msUntilNext());
  ASSERT_TRUE(waitForState(kOpen));
  server.last().socket->close(QWebSocketProtocol::CloseCode(1012));
  ASSERT_TRUE(waitForState("SocketClosed(resync)"));
  // Had the failures still counted, this wait would be at least 15 s; the successful open in
  // between cleared them.
  EXPECT_EQ(clock.msUntilNext(), 1000);
}

TEST_F(ChatSocketTest, RefusedUpgradesAskTheSessionAndRetry) {
  struct Case {
    int status;
    const char* state;
    const char* logged;
    int sessionEnded;
  };
  // 401 and 403 put the session in doubt, so the callback runs; other statuses count as an
  // ordinary failure to connect. Both kinds are retried after 1 s.
  const Case cases[] = {
      {401, "SocketClosed(refused)", "upgrade refused (401)", 1},
      {403, "SocketClosed(refused)", "upgrade refused (403)", 1},
      {404, "SocketClosed(dropped)", "could not connect (404)", 0},
      {503, "SocketClosed(dropped)", "could not connect (503)", 0},
  };
  for (const Case& c : cases) {
    reset();
    RawServer server;
    // The reference to c is good for as long as the server needs it, since the server is destroyed
    // at the end of each pass.
    server.answer = [&c](const QByteArray&) { return RawServer::status(c.status); };
    make(server.url());
    socket->start();
    ASSERT_TRUE(waitForState(c.state)) << c.status;
    EXPECT_EQ(sessionEnded, c.sessionEnded) << c.status;
    EXPECT_TRUE(socketLog().contains(c.logged)) << c.status;
    EXPECT_EQ(clock.msUntilNext(), 1000) << c.status;
  }
}

TEST_F(ChatSocketTest, WithoutACookieItAsksTheSessionAndWaitsForTheForeground) {
  WsServer server;
  cookie.reset();
  make(server.url());
  socket->start();
  ASSERT_TRUE(waitForState("SocketClosed(sessionEnded)"));
  EXPECT_EQ(sessionEnded, 1);
  EXPECT_EQ(socketLog(), QStringList{"no session stored, not connecting"});
  // No retry is scheduled, so advancing the clock would not help: without a cookie only a return
  // to the foreground starts another attempt.
  EXPECT_EQ(clock.pendingTimers(), 0);
  EXPECT_EQ(server.count(), 0);

  // The cookie is read anew for each attempt, so one stored meanwhile is picked up.
  cookie = QStringLiteral("fresh");
  setActive(false);
  setActive(true);  // back in front
  ASSERT_TRUE(waitForState(kOpen));
  EXPECT_EQ(server.last().cookie, "pc_session=fresh");
}

TEST_F(ChatSocketTest, AStoreThatCannotBeReadIsRetried) {
  WsServer server;
  // Holds the cookie read open so that it can be made to fail.
  gate.emplace();
  make(server.url());
  socket->start();
  gate->fail(std::make_exception_ptr(std::runtime_error("locked")));
  // A failed read counts as a dropped attempt with a retry, unlike a read that finds no cookie.
  ASSERT_TRUE(waitForState(kDropped));
  EXPECT_TRUE(socketLog().contains("could not connect (runtime_error)"));
  // Lets the next read return the cookie; with the gate still set it would wait on the failed
  // future again.
  gate.reset();
  clock.advance(clock.msUntilNext());
  ASSERT_TRUE(waitForState(kOpen));
}

TEST_F(ChatSocketTest, TheForegroundConnectsAtOnceOnlyWhileClosed) {
  WsServer server;
  server.stop();
  make(server.url());
  socket->start();
  ASSERT_TRUE(waitForStateCount(kDropped, 1));
  // Gets past the fixed first wait, so that a longer retry is pending when the user returns.
  clock.advance(clock.msUntilNext());
  ASSERT_TRUE(waitForStateCount(kDropped, 2));
  ASSERT_TRUE(server.listen());
  // The clock is not advanced from here on, so only the return to the foreground can cause the
  // connection.
  setActive(false);
  setActive(true);
  ASSERT_TRUE(waitForState(kOpen));
  // The pending retry went with it; only the connection's ping timer is left.
  EXPECT_EQ(clock.pendingTimers(), 1);

  setActive(false);
  setActive(true);
  test::flushEvents();
  // Coming back while open neither reconnects nor opens a second connection.
  EXPECT_EQ(server.count(), 1);
  EXPECT_EQ(lastState(), kOpen);
}

TEST_F(ChatSocketTest, SendsOnlyWhileOpen) {
  WsServer server;
  const ClientEvent typing{ClientTyping{.chatId = "c1"}};
  make(server.url());
  EXPECT_FALSE(socket->send(typing));
  // Keeps the socket in the connecting state for the second refusal.
  gate.emplace();
  socket->start();
  EXPECT_FALSE(socket->send(typing));  // connecting
  gate->complete(QStringLiteral("abc"));
  ASSERT_TRUE(waitForState(kOpen));
  EXPECT_TRUE(socket->send(typing));
  // A body holding broken text goes out with the bad bytes replaced instead of throwing.
  ClientMessageSend message{.clientId = "k1", .chatId = "c1", .body = std::string("a\xff") + "b"};
  EXPECT_TRUE(socket->send(ClientEvent{message}));
  // The first of the three is the activity report, which is why the events sent here are at 1 and
  // 2. The refused sends were not queued for later.
  ASSERT_TRUE(server.waitForTexts(3));
  EXPECT_EQ(server.last().texts[1], R"({"type":"typing","chatId":"c1"})");
  // 0xFF can never occur in UTF-8, so it arrives as the replacement character U+FFFD.
  EXPECT_TRUE(server.last().texts[2].contains(QStringLiteral("a\uFFFDb")));
  socket->close();
  EXPECT_FALSE(socket->send(typing));
}

TEST_F(ChatSocketTest, DecodesFramesAndSkipsWhatDoesNotRead) {
  WsServer server;
  // Six frames, of which two are published: the well-formed presence and the unknown type. The
  // binary frame is ignored though its content would read, the second is not JSON, and the array
  // and the numeric userId are malformed.
  server.onOpen = [](QWebSocket& s) {
    s.sendBinaryMessage("{\"type\":\"presence\",\"userId\":\"u\",\"online\":true}");
    s.sendTextMessage(QStringLiteral("not json"));
    s.sendTextMessage(QStringLiteral("[1,2]"));
    s.sendTextMessage(QStringLiteral(R"({"type":"presence","userId":7})"));
    s.sendTextMessage(QStringLiteral(R"({"type":"presence","userId":"u","online":true})"));
    s.sendTextMessage(QStringLiteral(R"({"type":"coming.soon","n":3.0,"deep":{"a":[1]}})"));
  };
  make(server.url());
  socket->start();
  ASSERT_TRUE(QTest::qWaitFor([&] { return received.size() == 2; }));
  // Lets anything wrongly published after the second event arrive before the counts are checked.
  test::flushEvents();

  ASSERT_EQ(events.size(), 2u);
  EXPECT_TRUE(events[0].is<ServerPresence>());
  ASSERT_TRUE(events[1].is<ServerUnknown>());
  EXPECT_EQ(events[1].type(), "coming.soon");
  // For each frame the event listeners hear it before the received listeners do, and the pairs do
  // not interleave.
  EXPECT_EQ(order, QStringList({"events", "received", "events", "received"}));
  // The raw object is the frame as it came: 3.0 stays a real number.
  EXPECT_EQ(received[1].raw.dump(), R"({"type":"coming.soon","n":3.0,"deep":{"a":[1]}})");
  EXPECT_EQ(received[0].event.type(), "presence");

  const QStringList logged = socketLog();
  EXPECT_EQ(logged.count("skipped a frame that is not JSON"), 1);
  int malformed = 0;
  // Adds 1 for each matching line, as the bool converts to int.
  for (const QString& line : logged) malformed += line.startsWith("skipped a malformed event (");
  EXPECT_EQ(malformed, 2);
  EXPECT_TRUE(
      logged.contains("skipped a malformed event (ServerPresence.userId: expected a "
                      "string, got int)"));
  EXPECT_EQ(logged.size(), 4);  // "open", and the three skips; the binary frame logs nothing
  EXPECT_EQ(lastState(), kOpen);
}

// A connection whose frames the test hands to the socket directly, many in one turn.
class PushedConnection final : public SocketConnection {
 public:
  // Already completed, so an attempt succeeds without any network.
  SharedFuture<void> ready() const override { return SharedFuture<void>::ready(); }
  void startReading() override {}
  // Accepts the activity report sent on opening and discards it.
  bool sendText(QByteArrayView) override { return true; }
  void close(int) override {}
  void push(int n) {
    // The number in userId lets a test check the order of the frames.
    emit text(QStringLiteral(R"({"type":"presence","userId":"u%1","online":true})")
                  .arg(n)
                  .toUtf8());
  }
  // Reports the end of the connection with the given close code, as pushed frames may still be
  // waiting.
  void end(int code) { emit done(code); }
};

TEST_F(ChatSocketTest, ALongBurstIsDecodedInTurnsAndTheStatesSetMeanwhileFollowIt) {
  PushedConnection connection;
  make(QUrl("ws://127.0.0.1:1/ws"), [&](const QUrl&, const Headers&) { return &connection; });
  socket->start();
  ASSERT_TRUE(waitForState(kOpen));
  std::size_t heardBeforeTheDrop = 0;
  // Subscribed once open, so the drop is the first state that is not open it hears; it notes how
  // many frames had been delivered by then.
  Subscription drops = socket->listenStates(&context, [&](const SocketState& state) {
    if (!isOpen(state)) heardBeforeTheDrop = received.size();
  });

  // Two full turns and a part of a third.
  const int burst = ChatSocket::kFramesPerTurn * 2 + 50;
  for (int n = 0; n < burst; ++n) connection.push(n);
  connection.end(1000);
  // Posted after the burst: it runs before the burst is all published.
  std::size_t heardAtTheNextTurn = 0;
  QMetaObject::invokeMethod(
      &context, [&] { heardAtTheNextTurn = received.size(); }, Qt::QueuedConnection);
  // Nothing has returned to the event loop yet, so the frames beyond the first turn, and the drop
  // behind them, are still waiting.
  EXPECT_TRUE(socket->hasBacklog());
  ASSERT_TRUE(waitForState(kDropped));

  EXPECT_FALSE(socket->hasBacklog());
  ASSERT_EQ(received.size(), std::size_t(burst));
  for (int n = 0; n < burst; ++n) {
    EXPECT_EQ(received[n].raw["userId"], "u" + std::to_string(n));
  }
  // One turn's worth exactly: the event loop got to run other work between the turns instead of
  // being held for the whole burst.
  EXPECT_EQ(heardAtTheNextTurn, std::size_t(ChatSocket::kFramesPerTurn));
  // The drop came last although end() was called while most frames were undecoded. Publishing it
  // at once would tell listeners of the loss before the messages that preceded it.
  EXPECT_EQ(heardBeforeTheDrop, std::size_t(burst));
  EXPECT_EQ(states, QStringList({kConnecting, kOpen, kDropped}));
}

TEST_F(ChatSocketTest, CloseDropsTheFramesNotYetDecodedAndPublishesTheStatesBehindThem) {
  PushedConnection connection;
  make(QUrl("ws://127.0.0.1:1/ws"), [&](const QUrl&, const Headers&) { return &connection; });
  socket->start();
  ASSERT_TRUE(waitForState(kOpen));

  // The first kFramesPerTurn frames are decoded during the pushes; the last 10 wait for a later
  // turn.
  for (int n = 0; n < ChatSocket::kFramesPerTurn + 10; ++n) connection.push(n);
  connection.end(1000);
  // Discards those 10 frames but not the drop queued behind them, which is published before the
  // stopped state.
  socket->close();
  test::flushEvents();

  EXPECT_FALSE(socket->hasBacklog());
  EXPECT_EQ(received.size(), std::size_t(ChatSocket::kFramesPerTurn));
  EXPECT_EQ(states, QStringList({kConnecting, kOpen, kDropped, "SocketClosed(stopped)"}));
}

TEST_F(ChatSocketTest, CloseWhileReadingTheCookieConnectsNowhere) {
  WsServer server;
  gate.emplace();
  make(server.url());
  socket->start();
  socket->close();
  // Resumes the attempt after close(), when it has a valid cookie and must still give up.
  gate->complete(QStringLiteral("abc"));
  test::flushEvents();
  // Counts calls of the connector, so it shows that no connection was even begun.
  EXPECT_EQ(connects, 0);
  EXPECT_EQ(server.count(), 0);
  EXPECT_EQ(states, QStringList({kConnecting, "SocketClosed(stopped)"}));
}

TEST_F(ChatSocketTest, AnAttemptUnderWayAtCloseIsClosedWith1000WhenItCompletes) {
  RawServer server;
  // An empty answer leaves the upgrade request hanging until the test replies.
  server.answer = [](const QByteArray&) { return QByteArray(); };  // answered below
  make(server.url());
  socket->start();
  // The reply below is built from the request, so the request must have arrived first.
  ASSERT_TRUE(QTest::qWaitFor([&] { return server.count() == 1 && server.last().answered; }));
  socket->close();
  EXPECT_EQ(socket->toString(), "ChatSocket(SocketClosed(stopped))");
  EXPECT_FALSE(socket->send(ClientEvent{ClientClientState{.active = true}}));
  // The upgrade and an event go out in one write, so the event can reach the client together with
  // the handshake, and must still not be published.
  server.last().socket->write(
      RawServer::upgrade(server.last().request) +
      RawServer::frame(ws::Opcode::text, R"({"type":"presence","userId":"u","online":true})"));
  ASSERT_TRUE(server.waitForFrames(1));
  EXPECT_EQ(server.last().frames[0].opcode, ws::Opcode::close);
  // The late connection is not just abandoned: the server gets a proper close frame with 1000.
  EXPECT_EQ(server.last().frames[0].payload, ws::closePayload(1000));
  test::flushEvents();
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(states, QStringList({kConnecting, "SocketClosed(stopped)"}));
}

TEST_F(ChatSocketTest, CloseIsFinal) {
  WsServer server;
  make(server.url());
  socket->start();
  ASSERT_TRUE(waitForState(kOpen));
  socket->close();
  ASSERT_TRUE(server.waitForClosed());
  EXPECT_EQ(server.last().closeCode, 1000);
  // From here the test tries what could revive the socket: another start, a return to the
  // foreground and a minute on the clock, twice the longest retry delay. The second close() must
  // publish nothing either.
  socket->start();
  setActive(false);
  setActive(true);
  socket->close();
  clock.advance(60'000);
  test::flushEvents();
  EXPECT_EQ(server.count(), 1);
  EXPECT_EQ(states, QStringList({kConnecting, kOpen, "SocketClosed(stopped)"}));
  // Closing does not count as the user's activity changing.
  EXPECT_EQ(server.last().texts, QStringList{clientState(true)});
}

TEST_F(ChatSocketTest, StreamsDeliverLaterAndOnlyWhatCameAfterSubscribing) {
  WsServer server;
  make(server.url());
  socket->start();
  EXPECT_TRUE(states.isEmpty());  // published, not yet delivered
  QStringList late;
  // Joins after the connecting state was published but before it is delivered, and must not
  // receive it.
  Subscription lateListener =
      socket->listenStates(&context, [&](const SocketState& s) { late << toString(s); });
  QStringList cancelled;
  Subscription gone =
      socket->listenStates(&context, [&](const SocketState& s) { cancelled << toString(s); });
  ASSERT_TRUE(waitForState(kOpen));
  // Cancelled before close(), so it misses the stopped state that the other two listeners receive.
  gone.cancel();
  socket->close();
  test::flushEvents();
  EXPECT_EQ(states, QStringList({kConnecting, kOpen, "SocketClosed(stopped)"}));
  EXPECT_EQ(late, QStringList({kOpen, "SocketClosed(stopped)"}));
  EXPECT_EQ(cancelled, QStringList{kOpen});
}

}  // namespace
}  // namespace mirelvoss
