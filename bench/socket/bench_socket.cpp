// The socket's own share of each frame: splitting the server's byte stream into frames as it
// arrives in network-sized chunks, and masking what the client writes. Decoding the JSON of
// a frame is measured in bench_gen.

#include <benchmark/benchmark.h>

#include <QByteArray>

#include "app/core/socket/frames.h"

namespace {

namespace ws = mirelvoss::ws;

constexpr int kFrames = 10'000;

// An unmasked frame as the server writes it.
QByteArray serverFrame(const QByteArray& payload) {
  QByteArray out;
  out.append(char(0x81));
  const qsizetype n = payload.size();
  if (n < 126) {
    out.append(char(n));
  } else {
    out.append(char(126));
    out.append(char(n >> 8));
    out.append(char(n & 0xFF));
  }
  return out + payload;
}

// Message events of a few hundred bytes, with a history page now and then.
QByteArray stream() {
  const QByteArray message(320, 'm');
  const QByteArray page(12'000, 'h');
  QByteArray bytes;
  for (int i = 0; i < kFrames; ++i) bytes += serverFrame(i % 100 == 0 ? page : message);
  return bytes;
}

void BM_ReadFrames(benchmark::State& state) {
  const QByteArray bytes = stream();
  const qsizetype chunk = state.range(0);
  for (auto _ : state) {
    ws::FrameReader reader(16 * 1024 * 1024);
    int frames = 0;
    for (qsizetype at = 0; at < bytes.size(); at += chunk) {
      reader.feed(QByteArrayView(bytes.constData() + at, std::min(chunk, bytes.size() - at)));
      while (std::optional<ws::Frame> frame = reader.next()) {
        benchmark::DoNotOptimize(frame->payload.constData());
        ++frames;
      }
    }
    if (frames != kFrames) state.SkipWithError("frames lost");
  }
  state.SetItemsProcessed(state.iterations() * kFrames);
  state.SetBytesProcessed(state.iterations() * bytes.size());
}
BENCHMARK(BM_ReadFrames)->Arg(1460)->Arg(65536);

void BM_ClientFrame(benchmark::State& state) {
  const QByteArray payload(state.range(0), 'c');
  const ws::MaskKey key{'\x12', '\x34', '\x56', '\x78'};
  for (auto _ : state) {
    benchmark::DoNotOptimize(ws::clientFrame(ws::Opcode::text, payload, key).constData());
  }
  state.SetBytesProcessed(state.iterations() * payload.size());
}
BENCHMARK(BM_ClientFrame)->Arg(120)->Arg(4096)->Arg(65536);

}  // namespace
