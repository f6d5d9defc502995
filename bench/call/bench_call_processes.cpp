// A call between two processes on loopback, each with its own WebRTC room, against the local
// service running in this process: the time from the accept (both sides hold their tokens) to
// the first audio heard at each side (aim under 1.5 s), and the processor time of each side
// over 20 s of an audio call and of a video call in which both send 640x360 at 20 frames a
// second (aim for audio under 25% of a core per side). Each side sends its own tone and taps
// what it hears instead of playing it, so the sound server's work is not counted; GStreamer
// is started in each side before the clock runs, as it is in a program that is already up.
//
// The sides are this program again: bench_call_processes --side <url> <token> <hz> <video>
// <seconds>; each prints "ready" once up, starts on a line on its input, and prints
// "first_audio_ms=<n> core=<share of a core>".
#include <cmath>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <tuple>
#include <utility>

#include <benchmark/benchmark.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>

#include "app/core/call/webrtc/webrtc_call_room.h"
#include "base/clock.h"
#include "base/webrtc/loop_bridge.h"
#include "bench/support/event_loop.h"
#include "bench/support/two_people.h"
#include "localservice/room.h"
#include "localservice/service.h"

namespace mirelvoss {
namespace {

constexpr int kCallSeconds = 20;
constexpr int kFirstAudioCapMs = 20'000;

using bench::processSeconds;
using bench::spinUntil;

// One side of the call, in its own process.
int runSide(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc != 7) return 2;
  const std::string url = argv[2];
  const std::string token = argv[3];
  const std::string hz = argv[4];
  const bool video = std::string(argv[5]) == "1";
  const int seconds = std::atoi(argv[6]);
  ensureGstreamer();

  WebRtcMedia media;
  media.audioSource = "audiotestsrc is-live=true wave=sine freq=" + hz;
  if (video) media.videoSource = "videotestsrc is-live=true pattern=ball";
  QElapsedTimer clock;
  qint64 firstAudioMs = -1;
  media.audioTap = [&](const std::string&, std::vector<float> samples) {
    double sum = 0;
    for (float s : samples) sum += s * s;
    if (firstAudioMs < 0 && !samples.empty() &&
        std::sqrt(sum / static_cast<double>(samples.size())) > 0.05)
      firstAudioMs = clock.elapsed();
  };
  media.iceAddresses = {"127.0.0.1"};

  // Both sides are up; the accept comes to both at once.
  std::printf("ready\n");
  std::fflush(stdout);
  std::string go;
  std::getline(std::cin, go);
  clock.start();
  auto room = std::make_shared<WebRtcCallRoom>(webSocketConnector(SystemClock::instance()), media);
  bench::wait(room->openMic());
  bench::wait(room->connect(url, token));
  bench::wait(room->publishMic(true));
  if (video) bench::wait(room->publishCamera(CallFacing::front, CallVideoProfile::saver));
  spinUntil([&] { return firstAudioMs >= 0 || clock.elapsed() > kFirstAudioCapMs; });

  const double before = processSeconds();
  bench::spinFor(seconds * 1000);
  const double core = (processSeconds() - before) / seconds;
  std::printf("first_audio_ms=%lld core=%.3f\n", static_cast<long long>(firstAudioMs), core);
  std::fflush(stdout);
  bench::wait(room->disconnect());
  return 0;
}

struct Side {
  double firstAudioMs = -1;
  double core = -1;
};

Side readSide(QProcess& process) {
  const QString out = QString::fromUtf8(process.readAllStandardOutput());
  const QRegularExpressionMatch m =
      QRegularExpression(QStringLiteral("first_audio_ms=(-?\\d+) core=([0-9.]+)")).match(out);
  if (!m.hasMatch()) return {};
  return Side{m.captured(1).toDouble(), m.captured(2).toDouble()};
}

// Both sides start at the accept; the service answers from this process's loop meanwhile.
std::pair<Side, Side> runCall(bool video, int seconds) {
  localservice::Service service({.agent = {.paceMs = 3'600'000}});
  service.start();
  const bench::TwoPeople people = bench::twoPeople(service);
  const std::string callId = video ? "video" : "audio";
  service.room().open(callId, people.ana, people.ben, video);
  QProcess ana;
  QProcess ben;
  for (auto [process, id, hz] :
       {std::tuple{&ana, people.ana, "440"}, std::tuple{&ben, people.ben, "660"}}) {
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->start(
        QCoreApplication::applicationFilePath(),
        {QStringLiteral("--side"), QString::fromStdString(service.room().address(callId)),
         QString::fromStdString(service.room().issueToken(callId, id)), QString::fromLatin1(hz),
         video ? QStringLiteral("1") : QStringLiteral("0"), QString::number(seconds)});
  }
  auto ready = [](QProcess& process) {
    return process.state() != QProcess::Running || process.canReadLine();
  };
  spinUntil([&] { return ready(ana) && ready(ben); });
  for (QProcess* process : {&ana, &ben}) {
    process->readLine();
    process->write("go\n");
  }
  spinUntil(
      [&] { return ana.state() == QProcess::NotRunning && ben.state() == QProcess::NotRunning; });
  return {readSide(ana), readSide(ben)};
}

void report(benchmark::State& state, const std::pair<Side, Side>& sides) {
  state.counters["first_audio_ms_ana"] = sides.first.firstAudioMs;
  state.counters["first_audio_ms_ben"] = sides.second.firstAudioMs;
  state.counters["core_ana"] = sides.first.core;
  state.counters["core_ben"] = sides.second.core;
}

void BM_TwoProcessesAudioCall(benchmark::State& state) {
  for (auto _ : state) report(state, runCall(/*video=*/false, kCallSeconds));
}
BENCHMARK(BM_TwoProcessesAudioCall)->Iterations(1)->Unit(benchmark::kSecond);

void BM_TwoProcessesVideoCall(benchmark::State& state) {
  for (auto _ : state) report(state, runCall(/*video=*/true, kCallSeconds));
}
BENCHMARK(BM_TwoProcessesVideoCall)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace mirelvoss

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--side") return mirelvoss::runSide(argc, argv);
  return mirelvoss::bench::runBenchmarks(argc, argv);
}
