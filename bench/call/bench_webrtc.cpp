// A call's real media on loopback: the time from joining to the first received audio at both
// sides and the first video frame (aim under 1.5 s), and the processor time per side while
// both send audio and one sends 640x360 video at 20 frames a second (aim under 40% of a core),
// beside the bare pipeline of the same media encoded and decoded without WebRTC; and the
// resident memory after each of ten calls in a row in one process (aim: the tenth within 3 MiB
// of the second: what a call makes goes with it).
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <QCoreApplication>
#include <QElapsedTimer>

#include <gst/gst.h>

#include "app/core/call/webrtc/webrtc_call_room.h"
#include "base/clock.h"
#include "base/webrtc/loop_bridge.h"
#include "bench/support/event_loop.h"
#include "bench/support/peak_memory.h"
#include "bench/support/two_people.h"
#include "localservice/room.h"
#include "localservice/service.h"

namespace mirelvoss {
namespace {

// Runs both sides of a call in this process and reads time, processor use and memory around it.
// Constructing a Call joins both people and publishes their media; the audio taps then add to its
// two counters and framesAtBen polls the video, which is how the benchmarks know that media flows.
// Each benchmark calls end() while the service is still alive. The bare pipeline is measured over
// the same window and divided the same way, so its core_per_side can be set beside the call's.
constexpr int kMeasureMs = 5'000;

using bench::processSeconds;
using bench::spinFor;
using bench::spinUntil;

struct Call {
  // Needs a started service, and returns once every join and publish has finished. Ana always
  // sends video; benCamera adds a second stream the other way, at the high profile.
  Call(localservice::Service& service, const bench::TwoPeople& people, const std::string& callId,
       bool benCamera = false) {
    service.room().open(callId, people.ana, people.ben);
    // heard refers to a member of this Call and the tap keeps that reference, so the Call must
    // stay where it was built while its rooms live.
    auto media = [&](int hz, bool camera, std::size_t& heard) {
      WebRtcMedia m;
      m.audioSource = "audiotestsrc is-live=true freq=" + std::to_string(hz);
      if (camera) m.videoSource = "videotestsrc is-live=true pattern=ball";
      // Samples count whatever their level, so even a silent buffer marks the first audio.
      m.audioTap = [&heard](const std::string&, std::vector<float> samples) {
        heard += samples.size();
      };
      m.iceAddresses = {"127.0.0.1"};
      return m;
    };
    ana = std::make_shared<WebRtcCallRoom>(webSocketConnector(SystemClock::instance()),
                                           media(440, true, atAna));
    ben = std::make_shared<WebRtcCallRoom>(webSocketConnector(SystemClock::instance()),
                                           media(660, benCamera, atBen));
    // The sides join one after the other: Ana has connected and published her microphone before
    // Ben starts. A join time therefore holds both sequences, not the slower of the two.
    for (auto [room, id] : {std::pair{ana, people.ana}, std::pair{ben, people.ben}}) {
      bench::wait(room->openMic());
      bench::wait(
          room->connect(service.room().address(callId), service.room().issueToken(callId, id)));
      bench::wait(room->publishMic(true));
    }
    bench::wait(ana->publishCamera(CallFacing::front, CallVideoProfile::saver));
    if (benCamera) bench::wait(ben->publishCamera(CallFacing::front, CallVideoProfile::high));
  }
  // Gives 0 while Ben has no remote video, or a track of another type, so it can be polled from
  // the moment the call exists.
  int framesAtBen() const {
    auto video = std::dynamic_pointer_cast<WebRtcVideoTrack>(ben->remoteVideo());
    return video ? video->frames() : 0;
  }
  void end() {
    bench::wait(ana->disconnect());
    bench::wait(ben->disconnect());
  }
  // Declared before the rooms and so destroyed after them, since the taps write here.
  std::size_t atAna = 0;
  std::size_t atBen = 0;
  std::shared_ptr<WebRtcCallRoom> ana;
  std::shared_ptr<WebRtcCallRoom> ben;
};

void BM_JoinToFirstAudioAndVideo(benchmark::State& state) {
  localservice::Service service({.agent = {.paceMs = 3'600'000}});
  service.start();
  const bench::TwoPeople people = bench::twoPeople(service);
  int n = 0;
  for (auto _ : state) {
    QElapsedTimer clock;
    // Started before the Call is built, so opening the room, both joins and publishing are all
    // timed. The time is taken before end(), which keeps hanging up out of it.
    clock.start();
    Call call(service, people, "c" + std::to_string(n++));
    // All three must have arrived, so the result is that of the slowest.
    spinUntil([&] { return call.atAna > 0 && call.atBen > 0 && call.framesAtBen() > 0; });
    state.SetIterationTime(static_cast<double>(clock.nsecsElapsed()) / 1e9);
    call.end();
  }
}
BENCHMARK(BM_JoinToFirstAudioAndVideo)
    ->UseManualTime()
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

void BM_CpuPerSideInACall(benchmark::State& state) {
  localservice::Service service({.agent = {.paceMs = 3'600'000}});
  service.start();
  Call call(service, bench::twoPeople(service), "cpu");
  // Waiting for video first keeps the joining work out of the processor time.
  spinUntil([&] { return call.framesAtBen() > 0; });
  for (auto _ : state) {
    const double before = processSeconds();
    spinFor(kMeasureMs);
    const double used = processSeconds() - before;
    // Both sides share this process, so its time is halved, then divided by the window in seconds:
    // 3 s of processor time over 5 s gives 3 / 2 / 5 = 0.3 of a core. The local service's work in
    // this process is included.
    state.counters["core_per_side"] = used / 2 / (kMeasureMs / 1000.0);
  }
  call.end();
}
BENCHMARK(BM_CpuPerSideInACall)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_MemoryAfterEachOfTenCalls(benchmark::State& state) {
  localservice::Service service({.agent = {.paceMs = 3'600'000}});
  service.start();
  const bench::TwoPeople people = bench::twoPeople(service);
  constexpr int kCalls = 10;
  for (auto _ : state) {
    std::vector<double> mib;
    for (int n = 0; n < kCalls; ++n) {
      {
        Call call(service, people, "mem" + std::to_string(n), /*benCamera=*/true);
        spinUntil([&] { return call.atAna > 0 && call.atBen > 0 && call.framesAtBen() > 0; });
        spinFor(3'000);
        call.end();
      }
      service.room().close("mem" + std::to_string(n));
      spinFor(1'000);
      mib.push_back(static_cast<double>(bench::residentKiB()) / 1024.0);
      state.counters["rss_mb_" + std::to_string(n + 1)] = mib.back();
    }
    // Index 1 is the second call. The first is left out of the comparison because it also pays for
    // what is set up once per process.
    state.counters["tenth_over_second_mb"] = mib[kCalls - 1] - mib[1];
  }
}
BENCHMARK(BM_MemoryAfterEachOfTenCalls)->Iterations(1)->Unit(benchmark::kSecond);

// The same media without WebRTC: both tones through Opus and back, the pattern through VP8 and
// back, in one pipeline.
void BM_CpuOfTheBarePipeline(benchmark::State& state) {
  // No room is made here, so GStreamer has to be initialised before the description is parsed,
  // also when this benchmark runs alone.
  ensureGstreamer();
  const std::string audio =
      "audiotestsrc is-live=true freq=%1 ! audioconvert ! audioresample ! opusenc bitrate=32000 "
      "frame-size=20 ! opusdec ! audioconvert ! audio/x-raw,format=F32LE,channels=1 ! "
      "fakesink sync=false ";
  std::string description;
  // Each pass fills %1 with a frequency and appends a whole chain. The trailing space in the text
  // separates the chains, which share one pipeline without being linked.
  for (const char* hz : {"440", "660"})
    description += QString::fromStdString(audio).arg(QLatin1String(hz)).toStdString();
  // The live source sets the pace, as the sink does not wait on the clock. Without is-live the
  // chain would run as fast as it could and the processor share would mean nothing.
  description +=
      "videotestsrc is-live=true pattern=ball ! videoconvert ! videoscale ! videorate ! "
      "video/x-raw,width=640,height=360,framerate=20/1 ! vp8enc deadline=1 cpu-used=8 "
      "end-usage=cbr error-resilient=partitions target-bitrate=450000 ! vp8dec ! videoconvert ! "
      "video/x-raw,format=RGBx ! fakesink sync=false";
  GstElement* pipeline = gst_parse_launch(description.c_str(), nullptr);
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  // Half a second of start-up passes before measuring.
  spinFor(500);
  for (auto _ : state) {
    const double before = processSeconds();
    spinFor(kMeasureMs);
    const double used = processSeconds() - before;
    state.counters["core_per_side"] = used / 2 / (kMeasureMs / 1000.0);
  }
  // An element must be back in the NULL state before its last reference is dropped; this also
  // stops the streaming threads.
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
}
BENCHMARK(BM_CpuOfTheBarePipeline)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace mirelvoss

int main(int argc, char** argv) {
  return mirelvoss::bench::runBenchmarks(argc, argv);
}
