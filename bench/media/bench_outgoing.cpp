// Preparing media to send:
//   reencodePhoto     a 6000 x 4000 JPEG read, decoded to 4096 x 2731, and written again as
//                     JPEG into a folder, as a photo is before it is sent;
//   turbojpegBaseline the same photo with libturbojpeg alone: decoded at 6/8, scaled smoothly
//                     to 4096 x 2731 and encoded (aim: reencodePhoto under 1.5 times this);
//   probeVideo        a one-minute MP4 (H.264, 640 x 360) measured and its still taken
//                     (aim: under 100 ms).
// Each shows the process's peak resident memory so far.
//
//   build/bench/bench/media/bench_outgoing
#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QTemporaryDir>

#include <turbojpeg.h>

#include "app/core/media/send/reencode.h"
#include "app/core/media/send/video_probe.h"
#include "bench/support/event_loop.h"
#include "bench/support/peak_memory.h"
#include "localservice/av_media.h"

namespace mirelvoss {
namespace {

// One temporary folder serves all the benchmarks here. It is made on first use and removed with
// its contents when the static is destroyed at exit, so the photo and the clip outlive single
// benchmark calls.
QTemporaryDir& scratch() {
  static QTemporaryDir dir;
  return dir;
}

// The library may call a benchmark function several times while it settles the iteration count.
// The static path means the photo is drawn and encoded only once.
const QString& bigPhoto() {
  static const QString path = [] {
    QImage image(6000, 4000, QImage::Format_RGB888);
    for (int y = 0; y < image.height(); ++y) {
      uchar* row = image.scanLine(y);
      for (int x = 0; x < image.width(); ++x) {
        // Red rises from left to right: x = 5999 gives 5999 * 255 / 6000 = 254, so the value fits
        // a byte.
        row[3 * x] = uchar(x * 255 / 6000);
        row[3 * x + 1] = uchar(y * 255 / 4000);
        // The XOR changes from pixel to pixel, which gives the encoder fine detail that the two
        // smooth gradients lack.
        row[3 * x + 2] = uchar((x ^ y) & 0xFF);
      }
    }
    const QString p = scratch().filePath("big.jpg");
    QImageWriter(p, "jpeg").write(image);
    return p;
  }();
  return path;
}

void setPeak(benchmark::State& state) {
  state.counters["peak_rss_mb"] = double(bench::peakRssKiB()) / 1024.0;
}

void reencodePhoto(benchmark::State& state) {
  // Fetched before the loop, so that making the photo is not timed.
  const QString source = bigPhoto();
  const QString into = scratch().filePath("out");
  QDir().mkpath(into);
  for (auto _ : state) {
    // The qualified name reaches the function being measured; unqualified, it would find this
    // benchmark of the same name.
    const Reencoded r = bench::wait(mirelvoss::reencodePhoto(source, into));
    // 4000 * 4096 / 6000 is 2730.67, which rounds to 2731.
    if (r.width != 4096 || r.height != 2731) state.SkipWithError("wrong size");
    QFile::remove(r.path);
  }
  setPeak(state);
}
// Wall-clock time also counts waiting and work on other threads, which this thread's CPU time
// would miss.
BENCHMARK(reencodePhoto)->Unit(benchmark::kMillisecond)->UseRealTime();

void turbojpegBaseline(benchmark::State& state) {
  QFile file(bigPhoto());
  file.open(QIODevice::ReadOnly);
  tjhandle decoder = tjInitDecompress();
  tjhandle encoder = tjInitCompress();
  for (auto _ : state) {
    // The previous pass left the position at the end, where readAll would return nothing.
    file.seek(0);
    const QByteArray bytes = file.readAll();
    // 6/8 gives 4500 x 3000, still above the target; 5/8 would give a width of 3750 and force an
    // enlargement.
    const int width = TJSCALED(6000, (tjscalingfactor{6, 8}));
    const int height = TJSCALED(4000, (tjscalingfactor{6, 8}));
    QImage decoded(width, height, QImage::Format_RGB888);
    tjDecompress2(decoder, reinterpret_cast<const unsigned char*>(bytes.constData()),
                  static_cast<unsigned long>(bytes.size()), decoded.bits(), width,
                  int(decoded.bytesPerLine()), height, TJPF_RGB, 0);
    const QImage scaled =
        decoded.scaled(4096, 2731, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // With a null buffer, libturbojpeg allocates the output itself, so each pass must release it
    // with tjFree.
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    tjCompress2(encoder, scaled.constBits(), scaled.width(), int(scaled.bytesPerLine()),
                scaled.height(), TJPF_RGB, &out, &outSize, TJSAMP_420, 75, 0);
    QFile written(scratch().filePath("turbo.jpg"));
    written.open(QIODevice::WriteOnly);
    written.write(reinterpret_cast<const char*>(out), qint64(outSize));
    written.close();
    tjFree(out);
    benchmark::DoNotOptimize(outSize);
  }
  tjDestroy(decoder);
  tjDestroy(encoder);
  setPeak(state);
}
BENCHMARK(turbojpegBaseline)->Unit(benchmark::kMillisecond)->UseRealTime();

void probeVideo(benchmark::State& state) {
  const QString clip = scratch().filePath("minute.mp4");
  // The clip is written once, outside the timed loop, and reused by later calls: 1500 frames at 25
  // a second make 60 s.
  if (!QFile::exists(clip) && !localservice::av::writeClip(clip, {.container = "mp4",
                                                                  .videoCodec = "libx264",
                                                                  .width = 640,
                                                                  .height = 360,
                                                                  .fps = 25,
                                                                  .frames = 1500})) {
    state.SkipWithError("no clip");
    return;
  }
  for (auto _ : state) {
    const Probe p = bench::wait(mirelvoss::probeVideo(clip, DeviceProbeDeps::instance()));
    // The floor of 59,000 ms leaves one second of slack below the nominal 60,000.
    if (!p.durationMs || *p.durationMs < 59'000 || !p.blurhash) state.SkipWithError("not measured");
  }
  setPeak(state);
}
BENCHMARK(probeVideo)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace mirelvoss

int main(int argc, char** argv) {
  return mirelvoss::bench::runBenchmarks(argc, argv);
}
