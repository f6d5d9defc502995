#include <gtest/gtest.h>

#include "app/core/socket/socket.h"
#include "tests/app/core/socket/chat_socket_fixture.h"
#include "tests/app/core/socket/test_servers.h"

namespace mirelvoss {
namespace {

using test::ChatSocketTest;
using test::WsServer;

constexpr int kFrames = 10'000;
constexpr int kPeriods = 4;

// 10,000 frames over four open periods, with the server dropped three ways between them: it
// stops altogether for a while, it closes for a resync, and the link breaks. The socket ends
// connected, and every frame sent while it was open arrived once and in order.
TEST_F(ChatSocketTest, SoakTenThousandFramesThroughThreeDrops) {
  WsServer server;
  make(server.url());
  socket->start();

  std::vector<std::int64_t> numbers;
  numbers.reserve(kFrames);
  Subscription collect = socket->listenReceived(&context, [&](const ReceivedEvent& e) {
    numbers.push_back(e.raw.at("n").get<std::int64_t>());
  });

  int sent = 0;
  for (int period = 0; period < kPeriods; ++period) {
    ASSERT_TRUE(waitForStateCount(QStringLiteral("SocketOpen"), period + 1)) << period;
    ASSERT_EQ(server.openCount(), 1) << period;
    QWebSocket* peer = server.last().socket;
    // In bursts, so that frames meet the reader in many different chunkings.
    const int end = (period + 1) * kFrames / kPeriods;
    while (sent < end) {
      for (int burst = 0; burst < 250 && sent < end; ++burst, ++sent) {
        peer->sendTextMessage(QStringLiteral(R"({"type":"soak","n":%1})").arg(sent));
      }
      QCoreApplication::processEvents();
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return int(numbers.size()) >= sent; }, 20'000)) << period;

    if (period == 0) {
      server.stop();
      for (int failed = 1; failed <= 3; ++failed) {
        ASSERT_TRUE(waitForStateCount(QStringLiteral("SocketClosed(dropped)"), failed));
        if (failed < 3) clock.advance(clock.msUntilNext());
      }
      ASSERT_TRUE(server.listen());
      clock.advance(clock.msUntilNext());
    } else if (period == 1) {
      peer->close(QWebSocketProtocol::CloseCode(1012));
      ASSERT_TRUE(waitForState(QStringLiteral("SocketClosed(resync)")));
      clock.advance(1000);
    } else if (period == 2) {
      peer->abort();
      ASSERT_TRUE(waitForStateCount(QStringLiteral("SocketClosed(dropped)"), 4));
      clock.advance(1000);
    }
  }

  test::flushEvents();
  EXPECT_TRUE(socket->isOpen());
  EXPECT_EQ(lastState(), QStringLiteral("SocketOpen"));
  ASSERT_EQ(int(numbers.size()), kFrames);
  for (int i = 0; i < kFrames; ++i) {
    if (numbers[i] != i) {
      ADD_FAILURE() << "frame " << i << " is " << numbers[i];
      break;
    }
  }
  // Every connection began with the activity report, and only the last is still open.
  EXPECT_EQ(server.count(), kPeriods);
  EXPECT_EQ(server.openCount(), 1);
  for (int i = 0; i < server.count(); ++i) {
    ASSERT_FALSE(server.at(i).texts.isEmpty()) << i;
    EXPECT_EQ(server.at(i).texts[0], R"({"type":"client.state","active":true})") << i;
  }
}

}  // namespace
}  // namespace mirelvoss
