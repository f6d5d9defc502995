#pragma once
// A ChatSocket on a manual clock, with scripted user activity, a cookie the test controls, and
// everything it publishes recorded.

#include <memory>
#include <optional>
#include <vector>

#include <gtest/gtest.h>
#include <QTest>

#include "app/core/socket/socket.h"
#include "base/manual_clock.h"
#include "tests/app/core/net/scripted_signals.h"
#include "tests/support/async_wait.h"
#include "tests/support/log_capture.h"
#include "tests/support/qt_printers.h"

namespace mirelvoss::test {

class ChatSocketTest : public ::testing::Test {
 protected:
  ChatSocketTest() {
    signals_.now = Lifecycle::resumed;
    // No idle threshold: the clock moves a lot in these tests, the user stays as set.
    activity = std::make_shared<Activity>(std::nullopt, signals_, clock);
  }
  ~ChatSocketTest() override {
    if (socket) socket->close();
    subscriptions.clear();
    flushEvents();
  }

  // connect: how connections are made; a real WebSocket when none.
  std::shared_ptr<ChatSocket> make(const QUrl& address, std::optional<Connector> connect = {}) {
    socket = ChatSocket::create(
        address, [this] { return readCookie(); }, activity, [this] { ++sessionEnded; },
        [this, connect = connect.value_or(webSocketConnector(clock))](const QUrl& url,
                                                                       const Headers& headers) {
          ++connects;
          return connect(url, headers);
        },
        clock);
    subscriptions.push_back(
        socket->listenStates(&context, [this](const SocketState& s) { states << toString(s); }));
    subscriptions.push_back(socket->listenEvents(&context, [this](const ServerEvent& e) {
      events.push_back(e);
      order << "events";
    }));
    subscriptions.push_back(socket->listenReceived(&context, [this](const ReceivedEvent& e) {
      received.push_back(e);
      order << "received";
    }));
    return socket;
  }

  // Closes the socket and forgets what was recorded, for the next case of a table.
  void reset() {
    if (socket) socket->close();
    flushEvents();
    socket.reset();
    states.clear();
    order.clear();
    events.clear();
    received.clear();
    sessionEnded = 0;
    connects = 0;
    log.clear();
  }

  QCoro::Task<std::optional<QString>> readCookie() {
    if (gate) co_return co_await gate->future();
    // A copy: QCoro moves from a named value that is co_returned.
    std::optional<QString> value = cookie;
    co_return value;
  }

  // The user leaves the app (hidden) or comes back to it (resumed, firing foreground).
  void setActive(bool active) { signals_.report(active ? Lifecycle::resumed : Lifecycle::hidden); }

  QString lastState() const { return states.isEmpty() ? QString() : states.last(); }
  bool waitForState(const QString& state, int timeoutMs = 5000) {
    return QTest::qWaitFor([&] { return lastState() == state; }, timeoutMs);
  }
  // Waits for the n-th publication of the state in all.
  bool waitForStateCount(const QString& state, int n, int timeoutMs = 5000) {
    return QTest::qWaitFor([&] { return states.count(state) >= n; }, timeoutMs);
  }
  // Lines the socket logged, without the "mirelvoss socket: " prefix.
  QStringList socketLog() const {
    QStringList lines;
    for (const QString& line : log.lines()) {
      if (line.startsWith(QStringLiteral("mirelvoss socket: "))) lines << line.mid(18);
    }
    return lines;
  }

  ManualClock clock;
  ScriptedSignals signals_;
  std::shared_ptr<Activity> activity;
  std::optional<QString> cookie = QStringLiteral("abc");
  // When set, the cookie read waits for it.
  std::optional<Completer<std::optional<QString>>> gate;
  int sessionEnded = 0;
  int connects = 0;  // connections the socket opened
  LogCapture log;

  QObject context;
  std::vector<Subscription> subscriptions;
  QStringList states;
  QStringList order;
  std::vector<ServerEvent> events;
  std::vector<ReceivedEvent> received;
  std::shared_ptr<ChatSocket> socket;
};

}  // namespace mirelvoss::test
