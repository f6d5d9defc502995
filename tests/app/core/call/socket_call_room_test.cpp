// The room over the service's room socket: joining with a token, the members, the tracks they
// announce and whether they hear this one, the agent's packets and who the room says sent them,
// and the link when the socket goes.
#include <QTest>
#include <QWebSocket>

#include <gtest/gtest.h>

#include "app/core/call/socket_call_room.h"
#include "app/gen/json_text.h"
#include "base/clock.h"
#include "base/manual_clock.h"
#include "localservice/room.h"
#include "tests/support/async_wait.h"
#include "tests/support/local_service.h"

namespace mirelvoss::test {
namespace {

class SocketCallRoomTest : public ::testing::Test {
 protected:
  SocketCallRoomTest() {
    anaId = service.addAccount(kAna, "ana");
    benId = service.addAccount(kBen, "ben", "de");
    room().setTiming({.paceMs = 60'000});  // the agent speaks only when a test makes it
    room().open(kCall, anaId, benId);
  }

  localservice::Room& room() { return service.service().room(); }

  std::shared_ptr<SocketCallRoom> joined(const std::string& accountId) {
    auto r = std::make_shared<SocketCallRoom>(webSocketConnector(SystemClock::instance()));
    await(r->connect(room().address(kCall), room().issueToken(kCall, accountId)));
    return r;
  }

  static constexpr char kCall[] = "c1";
  LocalService service;
  std::string anaId, benId;
};

bool hasPeer(const std::vector<RoomPeer>& peers, const std::string& identity) {
  return std::any_of(peers.begin(), peers.end(),
                     [&](const RoomPeer& p) { return p.identity == identity; });
}

TEST_F(SocketCallRoomTest, MembersSeeEachOtherTheAgentAndTheTracksTheyAnnounce) {
  auto ana = std::make_shared<SocketCallRoom>(webSocketConnector(SystemClock::instance()));
  std::vector<RoomLink> links;
  std::vector<std::vector<RoomPeer>> lists;
  Subscription l = ana->listenConnection([&](RoomLink link) { links.push_back(link); });
  Subscription p =
      ana->listenParticipants([&](const std::vector<RoomPeer>& peers) { lists.push_back(peers); });
  await(ana->openMic());
  await(ana->connect(room().address(kCall), room().issueToken(kCall, anaId)));
  EXPECT_EQ(links, (std::vector<RoomLink>{RoomLink::connecting, RoomLink::connected}));
  ASSERT_EQ(lists.size(), 1u);
  ASSERT_EQ(lists[0].size(), 1u);
  EXPECT_EQ(lists[0][0].identity, "agent:c1");
  EXPECT_EQ(lists[0][0].tracks[0].name, "ai-voice:" + anaId);
  EXPECT_EQ(ana->identity(), anaId);
  await(ana->publishMic(false));

  auto ben = joined(benId);
  // ben finds ana with her microphone announced muted.
  ASSERT_TRUE(hasPeer(ben->peers(), anaId));
  const RoomPeer anaAtBen = ben->peers()[1];
  ASSERT_TRUE(anaAtBen.trackOf(RoomTrackSource::microphone));
  EXPECT_TRUE(anaAtBen.trackOf(RoomTrackSource::microphone)->muted);
  EXPECT_FALSE(anaAtBen.trackOf(RoomTrackSource::microphone)->subscribed);
  ASSERT_TRUE(QTest::qWaitFor([&] { return hasPeer(ana->peers(), benId); }));

  EXPECT_TRUE(await(ben->publishCamera(CallFacing::front, CallVideoProfile::high)));
  ASSERT_TRUE(QTest::qWaitFor([&] {
    const std::vector<RoomPeer> peers = ana->peers();
    return peers.size() == 2 && peers[1].trackOf(RoomTrackSource::camera);
  }));
  // What ben's device says of ana's media reaches ana as it changes.
  EXPECT_FALSE(ana->peers()[1].hears);
  ben->reportMedia(true);
  EXPECT_TRUE(QTest::qWaitFor([&] { return ana->peers()[1].hears; }));
  await(ben->disconnect());
  EXPECT_TRUE(QTest::qWaitFor([&] { return !hasPeer(ana->peers(), benId); }));
  await(ana->disconnect());
}

TEST_F(SocketCallRoomTest, OnlyTheAgentsOwnPacketsCarryItsIdentity) {
  auto ana = joined(anaId);
  std::vector<RoomData> data;
  Subscription d = ana->listenData([&](const RoomData& packet) { data.push_back(packet); });

  const Json line = {{"type", "note"}, {"v", 1}, {"key", "call.translate.down"}};
  ASSERT_TRUE(room().agentSend(kCall, line));

  // ben's socket claims to be the agent; the room says it is ben.
  auto ben = joined(benId);
  ASSERT_TRUE(QTest::qWaitFor([&] { return hasPeer(ana->peers(), benId); }));
  QWebSocket raw;
  QNetworkRequest request(QUrl(QString::fromStdString(room().address(kCall))));
  request.setRawHeader("Authorization",
                       "Bearer " + QByteArray::fromStdString(room().issueToken(kCall, benId)));
  await(ben->disconnect());
  raw.open(request);
  ASSERT_TRUE(QTest::qWaitFor([&] { return raw.state() == QAbstractSocket::ConnectedState; }));
  ASSERT_TRUE(QTest::qWaitFor([&] { return hasPeer(ana->peers(), benId); }));
  raw.sendTextMessage(QString::fromStdString(
      Json{{"type", "data"}, {"from", "agent:c1"}, {"topic", "captions"}, {"payload", line.dump()}}
          .dump()));
  raw.sendTextMessage(QString::fromStdString(
      Json{{"type", "data"}, {"topic", "other"}, {"payload", line.dump()}}.dump()));
  // The same socket's next packet: the one of another topic before it would have come first.
  raw.sendTextMessage(QString::fromStdString(
      Json{{"type", "data"}, {"topic", "captions"}, {"payload", "marker"}}.dump()));
  ASSERT_TRUE(QTest::qWaitFor([&] { return data.size() == 3; }));
  EXPECT_EQ(data[0].identity, "agent:c1");
  EXPECT_EQ(decodeJson(data[0].bytes.toStdString()), line);
  EXPECT_EQ(data[1].identity, benId);  // not the agent's, whatever it says
  EXPECT_EQ(data[2].bytes, "marker");
  raw.close();
  await(ana->disconnect());
}

TEST_F(SocketCallRoomTest, ADroppedSocketComesBackWhileTheCallRuns) {
  auto ben = joined(benId);
  std::vector<RoomLink> links;
  std::vector<std::size_t> lists;
  Subscription l = ben->listenConnection([&](RoomLink link) { links.push_back(link); });
  Subscription p = ben->listenParticipants(
      [&](const std::vector<RoomPeer>& peers) { lists.push_back(peers.size()); });
  ASSERT_TRUE(room().drop(kCall, benId));
  ASSERT_TRUE(QTest::qWaitFor([&] { return links.size() == 2; }));
  EXPECT_EQ(links, (std::vector<RoomLink>{RoomLink::reconnecting, RoomLink::connected}));
  EXPECT_EQ(lists, std::vector<std::size_t>{1});  // the agent, as the room knows it again
  EXPECT_EQ(room().members(kCall), (std::vector<std::string>{"agent:c1", benId}));
  await(ben->disconnect());
}

// A connector whose network is down for a number of attempts: they reach a closed port.
struct FlakyNetwork {
  int attempts = 0;
  int downFor = 0;  // attempts from now on that find no network
  Connector connector() {
    return [this](const QUrl& url, const Headers& headers) {
      ++attempts;
      QUrl to = url;
      if (downFor > 0) {
        --downFor;
        to.setPort(1);
      }
      return real(to, headers);
    };
  }
  Connector real = webSocketConnector(SystemClock::instance());
};

TEST_F(SocketCallRoomTest, ADropTheRoomHasNotNoticedIsRejoinedAfterPausesAndReplacesTheOldSocket) {
  FlakyNetwork network;
  auto ben = std::make_shared<SocketCallRoom>(network.connector());
  await(ben->connect(room().address(kCall), room().issueToken(kCall, benId)));
  std::vector<RoomLink> links;
  Subscription l = ben->listenConnection([&](RoomLink link) { links.push_back(link); });
  network.attempts = 0;
  network.downFor = 2;
  // The network goes; no close reaches the room, which still holds ben's old socket.
  ASSERT_TRUE(room().cut(kCall, benId));
  ASSERT_TRUE(QTest::qWaitFor([&] { return links.size() == 2; }, 10'000));
  EXPECT_EQ(links, (std::vector<RoomLink>{RoomLink::reconnecting, RoomLink::connected}));
  EXPECT_EQ(network.attempts, 3);  // two found no network; the third took the old one's place
  EXPECT_EQ(room().members(kCall), (std::vector<std::string>{"agent:c1", benId}));
  await(ben->disconnect());
}

TEST_F(SocketCallRoomTest, ARoomOutOfReachIsGivenUpOnceTheRejoinTimeIsOver) {
  ManualClock clock;
  FlakyNetwork network;
  auto ben = std::make_shared<SocketCallRoom>(network.connector(), clock);
  await(ben->connect(room().address(kCall), room().issueToken(kCall, benId)));
  std::vector<RoomLink> links;
  Subscription l = ben->listenConnection([&](RoomLink link) { links.push_back(link); });
  network.attempts = 0;
  network.downFor = 1'000;
  const std::int64_t start = clock.nowMs();
  ASSERT_TRUE(room().drop(kCall, benId));
  auto over = [&] { return !links.empty() && links.back() == RoomLink::disconnected; };
  // Each attempt fails on its own; the clock then moves to the next one.
  while (!over()) {
    ASSERT_TRUE(QTest::qWaitFor([&] { return clock.pendingTimers() > 0 || over(); }, 5'000));
    if (!over()) clock.advance(clock.msUntilNext());
  }
  EXPECT_EQ(links.front(), RoomLink::reconnecting);
  // At once, then after 0.25, 0.5, 1 and 2 s pauses, 2 s apart after that, within the bound.
  EXPECT_EQ(network.attempts, 10);
  EXPECT_LE(clock.nowMs() - start, SocketCallRoom::kRejoinMs);
  EXPECT_GE(clock.nowMs() - start, SocketCallRoom::kRejoinMs - SocketCallRoom::kLastRetryMs);
  await(ben->disconnect());
}

TEST_F(SocketCallRoomTest, ARefusedTokenOrAnEndedRoomLeavesItDisconnected) {
  auto ana = std::make_shared<SocketCallRoom>(webSocketConnector(SystemClock::instance()));
  std::vector<RoomLink> links;
  Subscription l = ana->listenConnection([&](RoomLink link) { links.push_back(link); });
  EXPECT_THROW(await(ana->connect(room().address(kCall), "wrong")), HandshakeException);
  EXPECT_EQ(links, (std::vector<RoomLink>{RoomLink::connecting, RoomLink::disconnected}));

  // The socket goes under a joined room: it tries to come back, but the call is over.
  auto ben = joined(benId);
  links.clear();
  Subscription bl = ben->listenConnection([&](RoomLink link) { links.push_back(link); });
  room().close(kCall);
  ASSERT_TRUE(QTest::qWaitFor([&] { return links.size() == 2; }));
  EXPECT_EQ(links, (std::vector<RoomLink>{RoomLink::reconnecting, RoomLink::disconnected}));
  await(ben->disconnect());
  await(ben->disconnect());  // twice is fine
}

}  // namespace
}  // namespace mirelvoss::test
