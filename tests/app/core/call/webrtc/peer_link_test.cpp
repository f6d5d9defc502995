// Peer connections on loopback, wired to each other directly, each sending a tone and a test
// pattern. A call looks for no router to open ports in (no UPnP discovery: it would run a
// thread and an HTTP server of its own per link, and open the user's router to the call). Pairs
// made and dropped while their media flows, each at a moment of its own (before it is connected,
// while the first tracks arrive, while both play), one side or both, in either order, leave
// nothing running.
#include <atomic>
#include <memory>
#include <random>
#include <set>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <gtest/gtest.h>

#include "base/webrtc/webrtc_peer.h"

namespace mirelvoss::test {
namespace {

struct Pair {
  std::unique_ptr<PeerLink> offerer;
  std::unique_ptr<PeerLink> answerer;
  int frames = 0;
  std::size_t samples = 0;
};

WebRtcMedia media(int hz) {
  WebRtcMedia m;
  m.audioSource = "audiotestsrc is-live=true samplesperbuffer=480 freq=" + std::to_string(hz);
  m.videoSource = "videotestsrc is-live=true pattern=ball";
  m.audioTap = [](const std::string&, std::vector<float>) {};
  m.iceAddresses = {"127.0.0.1"};
  return m;
}

// Each side's handlers reach the other through the pair, which outlives neither link.
PeerLink::Handlers handlersOf(Pair& pair, bool offerer) {
  auto other = [&pair, offerer]() -> PeerLink* {
    return offerer ? pair.answerer.get() : pair.offerer.get();
  };
  PeerLink::Handlers h;
  h.description = [other](const std::string& type, const std::string& sdp) {
    if (PeerLink* to = other()) to->takeDescription(type, sdp);
  };
  h.candidate = [other](int mline, const std::string& candidate) {
    if (PeerLink* to = other()) to->takeCandidate(mline, candidate);
  };
  h.frame = [&pair](QImage, qint64) { ++pair.frames; };
  h.audio = [&pair](std::vector<float> samples) { pair.samples += samples.size(); };
  h.ice = [](IceState) {};
  h.track = [](MediaKind) {};
  h.failed = [](const std::string&) {};
  return h;
}

void startPair(Pair& pair) {
  pair.answerer = std::make_unique<PeerLink>(media(660), false, handlersOf(pair, false));
  pair.offerer = std::make_unique<PeerLink>(media(440), true, handlersOf(pair, true));
  for (PeerLink* link : {pair.answerer.get(), pair.offerer.get()}) {
    ASSERT_TRUE(link->start());
    ASSERT_TRUE(link->addMic());
    ASSERT_TRUE(link->addCamera({.width = 320, .height = 240, .fps = 20, .bitrate = 300'000}));
  }
}

// The sockets of this process bound to a UDP port (IPv4 or IPv6).
int socketsOnUdpPort(int port) {
  std::set<QString> mine;
  const QDir fds(QStringLiteral("/proc/self/fd"));
  for (const QString& fd : fds.entryList(QDir::System | QDir::NoDotAndDotDot)) {
    const QString target = QFileInfo(fds.filePath(fd)).symLinkTarget();
    if (target.contains(QStringLiteral("socket:["))) mine.insert(target.section('[', 1).chopped(1));
  }
  int count = 0;
  for (const char* table : {"/proc/self/net/udp", "/proc/self/net/udp6"}) {
    QFile file(QString::fromLatin1(table));
    if (!file.open(QIODevice::ReadOnly)) continue;
    file.readLine();  // the header
    while (!file.atEnd()) {
      const QStringList fields = QString::fromLatin1(file.readLine()).simplified().split(' ');
      if (fields.size() < 10) continue;
      const int localPort = fields[1].section(':', -1).toInt(nullptr, 16);
      if (localPort == port && mine.contains(fields[9])) ++count;
    }
  }
  return count;
}

TEST(PeerLinkTest, ACallLooksForNoRouterToOpenPortsIn) {
  Pair pair;
  startPair(pair);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(QTest::qWaitFor([&] { return pair.frames > 0 && pair.samples > 0; }, 20'000));
  // SSDP, UPnP's discovery, listens on port 1900 of every interface.
  EXPECT_EQ(socketsOnUdpPort(1900), 0);
}

TEST(PeerLinkTest, LinksThatGoWhileTheirMediaFlowsLeaveNothingRunning) {
  std::mt19937 random(20261218);
  const int rounds = qEnvironmentVariableIntValue("MIRELVOSS_PEER_ROUNDS") > 0
                         ? qEnvironmentVariableIntValue("MIRELVOSS_PEER_ROUNDS")
                         : 6;
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE(round);
    Pair pair;
    startPair(pair);
    if (HasFatalFailure()) return;
    // A moment from before the offer went to well after both play.
    const int waitMs = std::uniform_int_distribution(0, 1'500)(random);
    QElapsedTimer since;
    since.start();
    while (since.elapsed() < waitMs) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    switch (round % 3) {
      case 0:
        pair.offerer.reset();
        pair.answerer.reset();
        break;
      case 1:
        pair.answerer.reset();
        pair.offerer.reset();
        break;
      default:
        // One side goes and the other plays on for a while without it.
        pair.answerer.reset();
        QTest::qWait(std::uniform_int_distribution(0, 300)(random));
        pair.offerer.reset();
    }
  }
}

}  // namespace
}  // namespace mirelvoss::test
