// The agent's caption packets on their way to a client's room: 1,000 packets from the
// service's room to the client's room socket, read into RoomData, beside a plain WebSocket
// echo of the same packets over loopback. The room should cost under twice the echo per
// packet.
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <QCoreApplication>
#include <QPointer>
#include <QWebSocket>
#include <QWebSocketServer>

#include "app/core/call/socket_call_room.h"
#include "base/clock.h"
#include "bench/support/event_loop.h"
#include "bench/support/two_people.h"
#include "localservice/room.h"
#include "localservice/service.h"

namespace mirelvoss {
namespace {

// Sends the same caption packets by two routes and times each batch until its last packet has
// arrived. captionLine makes the packets for both: one benchmark passes them from the service's
// room through SocketCallRoom to a data listener, the other bounces them off a bare echo server.
// Arrivals are counted in callbacks, so each batch is sent whole and spinUntil then pumps the
// event loop until the count is full.
constexpr int kPackets = 1000;

// Only the id changes with n, from L0 to L999, so packets differ by at most two bytes and every
// batch carries the same load.
Json captionLine(int n) {
  return Json{{"type", "line"},
              {"v", 1},
              {"line",
               {{"id", "L" + std::to_string(n)},
                {"speakerId", "0b8f7d1e-4c1a-4f7e-9a51-7c9d2e3f4a5b"},
                {"original", "Hello, can you hear me? The line is a little quiet today."},
                {"final", true},
                {"translation", "[de] Hello, can you hear me? The line is a little quiet today."},
                {"lang", "en"},
                {"to", "de"}}}};
}

// Tests done before blocking, so a condition already met returns at once. The wait has no
// deadline: done must turn true through events that this loop delivers.
template <class Done>
void spinUntil(Done done) {
  while (!done()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

void BM_AgentCaptionsToTheClientsRoom(benchmark::State& state) {
  localservice::Service service({.agent = {.paceMs = 3'600'000}});
  service.start();
  const bench::TwoPeople people = bench::twoPeople(service);
  service.room().open("c1", people.ana, people.ben);
  auto room = std::make_shared<SocketCallRoom>(webSocketConnector(SystemClock::instance()));
  bench::wait(
      room->connect(service.room().address("c1"), service.room().issueToken("c1", people.ana)));
  int received = 0;
  Subscription data = room->listenData([&](const RoomData&) { ++received; });
  std::vector<Json> packets;
  // Built ahead of the loop, so making the Json is not timed.
  for (int n = 0; n < kPackets; ++n) packets.push_back(captionLine(n));

  for (auto _ : state) {
    // The previous batch was waited for in full, so the count can restart at zero. The test for
    // equality relies on this: a late packet from an earlier batch would end the wait too soon.
    received = 0;
    for (const Json& packet : packets) service.room().agentSend("c1", packet);
    spinUntil([&] { return received == kPackets; });
  }
  state.SetItemsProcessed(state.iterations() * kPackets);
  bench::wait(room->disconnect());
}
BENCHMARK(BM_AgentCaptionsToTheClientsRoom)->Unit(benchmark::kMillisecond);

void BM_RawWebSocketEchoOfTheSamePackets(benchmark::State& state) {
  QWebSocketServer server(QStringLiteral("echo"), QWebSocketServer::NonSecureMode);
  // Port 0 lets the system pick a free port, which serverPort() supplies for the client's address.
  server.listen(QHostAddress::LocalHost, 0);
  QObject::connect(&server, &QWebSocketServer::newConnection, &server, [&server] {
    QWebSocket* socket = server.nextPendingConnection();
    QObject::connect(socket, &QWebSocket::textMessageReceived, socket,
                     [socket](const QString& text) { socket->sendTextMessage(text); });
  });
  QPointer<SocketConnection> client =
      openWebSocket(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(server.serverPort())), {},
                    SystemClock::instance());
  bench::wait(client->ready());
  int received = 0;
  // Connected before startReading, so the counter is in place when the first frame is read.
  QObject::connect(client.data(), &SocketConnection::text, client.data(),
                   [&](const QByteArray&) { ++received; });
  client->startReading();
  // The same frames the room sends.
  std::vector<std::string> frames;
  for (int n = 0; n < kPackets; ++n) {
    // The payload is a string of JSON inside the outer object, so dump runs twice and the inner
    // quotes are escaped.
    frames.push_back(Json{{"type", "data"},
                          {"from", "agent:c1"},
                          {"topic", "captions"},
                          {"payload", captionLine(n).dump()}}
                         .dump());
  }
  for (auto _ : state) {
    received = 0;
    // Each frame crosses loopback twice and is counted on its return, while a packet in the room
    // benchmark goes one way.
    for (const std::string& frame : frames)
      client->sendText(QByteArrayView(frame.data(), static_cast<qsizetype>(frame.size())));
    spinUntil([&] { return received == kPackets; });
  }
  state.SetItemsProcessed(state.iterations() * kPackets);
  client->close(1000);
}
BENCHMARK(BM_RawWebSocketEchoOfTheSamePackets)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace mirelvoss

int main(int argc, char** argv) {
  return mirelvoss::bench::runBenchmarks(argc, argv);
}
