// Voice takes, as the recorder makes them:
//   voiceEncode300s     300 s of 16-bit mono PCM at 44.1 kHz, cleaned (echo, noise, gain) in
//                       10 ms frames and encoded to AAC-LC at 64 kbit/s into an .m4a file;
//                       real_time is the time taken over the 300 s recorded (aim: under 0.05);
//   voiceTakeMemory300s the same take, with the resident memory read every 10 s of sound;
//                       rss_growth_kib is the largest rise after the first 10 s (flat: near 0).
//
//   build/bench/bench/media/bench_voice
#include <cmath>
#include <vector>

#include <benchmark/benchmark.h>

#include <QTemporaryDir>

#include "app/core/media/voice/aac_writer.h"
#include "app/core/media/voice/voice_processing.h"
#include "bench/support/peak_memory.h"

namespace mirelvoss {
namespace {

constexpr int kRate = AacWriter::kSampleRate;
constexpr int kSeconds = 300;

// 10 ms of a voice-like signal: a gliding tone with a little noise, different every frame.
void fillFrame(std::vector<std::int16_t>& frame, std::int64_t start) {
  for (std::size_t i = 0; i < frame.size(); ++i) {
    const double t = static_cast<double>(start + static_cast<std::int64_t>(i)) / kRate;
    const double tone = std::sin(2 * M_PI * (180 + 60 * std::sin(t)) * t);
    const double noise =
        static_cast<double>((start * 7919 + static_cast<std::int64_t>(i) * 104729) % 2001 - 1000) /
        1000.0;
    frame[i] = static_cast<std::int16_t>(std::lround((0.4 * tone + 0.02 * noise) * 32767));
  }
}

// Records one take; calls onTenSeconds after every 10 s of sound.
template <class F>
void recordTake(const QString& path, F onTenSeconds) {
  AacWriter writer;
  writer.open(path);
  VoiceProcessing dsp(kRate);
  std::vector<std::int16_t> frame(static_cast<std::size_t>(dsp.frameSamples()));
  const std::int64_t frames = static_cast<std::int64_t>(kSeconds) * 100;
  for (std::int64_t n = 0; n < frames; ++n) {
    fillFrame(frame, n * static_cast<std::int64_t>(frame.size()));
    dsp.process(frame);
    writer.write(frame);
    if ((n + 1) % 1000 == 0) onTenSeconds();
  }
  writer.finish();
}

void voiceEncode300s(benchmark::State& state) {
  QTemporaryDir dir;
  const QString path = dir.filePath("take.m4a");
  for (auto _ : state) recordTake(path, [] {});
  state.counters["real_time"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kSeconds,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(voiceEncode300s)->Unit(benchmark::kMillisecond)->Iterations(2);

void voiceTakeMemory300s(benchmark::State& state) {
  QTemporaryDir dir;
  const QString path = dir.filePath("take.m4a");
  long growth = 0;
  for (auto _ : state) {
    long first = -1;
    recordTake(path, [&] {
      const long now = bench::residentKiB();
      if (first < 0) first = now;
      growth = std::max(growth, now - first);
    });
  }
  state.counters["rss_growth_kib"] = static_cast<double>(growth);
}
BENCHMARK(voiceTakeMemory300s)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace mirelvoss

BENCHMARK_MAIN();
