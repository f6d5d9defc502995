// The avatar's square PNG from a 6000 x 4000 JPEG, beside the plain way (decode at full size,
// scale the short side to 1024, crop, encode): time per picture and the process's peak
// resident memory while each runs (the peak is reset before each benchmark).
#include <fstream>

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QImageWriter>
#include <QPainter>

#include <benchmark/benchmark.h>

#include "app/features/account/avatar_upload.h"
#include "bench/support/peak_memory.h"

namespace mirelvoss {
namespace {

// Builds the JPEG on the first call and returns the same bytes afterwards, so both benchmarks
// decode identical input. The shapes come from fixed arithmetic, not random numbers, which keeps
// runs comparable.
const QByteArray& photo() {
  static const QByteArray bytes = [] {
    QImage image(6000, 4000, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient sky(0, 0, 6000, 4000);
    sky.setColorAt(0, QColor("#1e3c72"));
    sky.setColorAt(1, QColor("#f7b733"));
    p.fillRect(image.rect(), sky);
    for (int i = 0; i < 400; ++i) {
      p.setBrush(QColor::fromHsv((i * 37) % 360, 180, 220));
      // The multipliers scatter the centres: i = 1 lands at (1919, 729) with both radii 61. Radii
      // stay within 60 to 149 across and 60 to 129 down.
      p.drawEllipse(QPoint((i * 7919) % 6000, (i * 104729) % 4000), 60 + i % 90, 60 + i % 70);
    }
    p.end();
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(90);
    writer.write(image);
    return out;
  }();
  return bytes;
}

void resetPeak() {
  // On Linux, writing 5 here lowers the process's peak resident size to its current one, so memory
  // already resident still counts in the next reading.
  std::ofstream("/proc/self/clear_refs") << "5";
}

void BM_SquarePng(benchmark::State& state) {
  const QByteArray& bytes = photo();
  // Must follow photo(), whose first call holds about 96 MB of raw pixels that would otherwise set
  // the peak.
  resetPeak();
  for (auto _ : state) benchmark::DoNotOptimize(squarePng(bytes));
  state.counters["peak_rss_mb"] = static_cast<double>(bench::peakRssKiB()) / 1024.0;
}
BENCHMARK(BM_SquarePng)->Unit(benchmark::kMillisecond);

void BM_PlainDecodeScaleCropEncode(benchmark::State& state) {
  const QByteArray& bytes = photo();
  resetPeak();
  for (auto _ : state) {
    const QImage full = QImage::fromData(bytes);
    const QImage scaled =
        full.scaled(1024, 1024, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    // The 6000 x 4000 picture scales to 1536 x 1024, so the crop starts at x = 256, y = 0.
    const QImage square =
        scaled.copy((scaled.width() - 1024) / 2, (scaled.height() - 1024) / 2, 1024, 1024);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, "png").write(square);
    benchmark::DoNotOptimize(png);
  }
  state.counters["peak_rss_mb"] = static_cast<double>(bench::peakRssKiB()) / 1024.0;
}
BENCHMARK(BM_PlainDecodeScaleCropEncode)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace mirelvoss

int main(int argc, char** argv) {
  // Qt reads this when the application object is constructed, so it has to be set first; no
  // display is then needed.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  mirelvoss::photo();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
