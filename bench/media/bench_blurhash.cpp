// BlurHash placeholders beside the pictures they stand in for:
//   blurhashDecodeAndBlur  1,000 different hashes decoded to their 32 x 32 colours and blurred
//                          over a bubble's frame (224 x 168, sigma 6), as a bubble's Blur does;
//   blurhashDecode         the same hashes decoded only;
//   png32Decode            1,000 different 32 x 32 PNG files decoded.
// Per item: time per iteration over 1,000.
//
//   build/bench/bench/media/bench_blurhash
#include <vector>

#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QImage>

#include "app/core/media/blurhash.h"
#include "app/features/chat/media/blur.h"

namespace mirelvoss {
namespace {

constexpr int kItems = 1000;

// A 32 x 18 picture, different for every n: two colours meeting at a slanted edge.
QImage pictureFor(int n) {
  QImage image(32, 18, QImage::Format_RGBA8888);
  const QColor a = QColor::fromHsv((n * 37) % 360, 160, 200);
  const QColor b = QColor::fromHsv((n * 91 + 120) % 360, 120, 120);
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      image.setPixelColor(x, y, x + y * (n % 3) < 16 + n % 11 ? a : b);
    }
  }
  return image;
}

const std::vector<std::string>& hashes() {
  static const std::vector<std::string> made = [] {
    std::vector<std::string> out;
    for (int n = 0; n < kItems; ++n) {
      const QImage image = pictureFor(n);
      out.push_back(blurhashEncode(
          QByteArray(reinterpret_cast<const char*>(image.constBits()), image.sizeInBytes()),
          image.width(), image.height()));
    }
    return out;
  }();
  return made;
}

const std::vector<QByteArray>& pngs() {
  static const std::vector<QByteArray> made = [] {
    std::vector<QByteArray> out;
    for (int n = 0; n < kItems; ++n) {
      QByteArray bytes;
      QBuffer buffer(&bytes);
      buffer.open(QIODevice::WriteOnly);
      pictureFor(n).scaled(32, 32).save(&buffer, "PNG");
      out.push_back(bytes);
    }
    return out;
  }();
  return made;
}

QImage cellsOf(const QByteArray& rgba) {
  return QImage(reinterpret_cast<const uchar*>(rgba.constData()), kBlurhashSide, kBlurhashSide,
                QImage::Format_RGBA8888)
      .convertToFormat(QImage::Format_RGB32);
}

void blurhashDecodeAndBlur(benchmark::State& state) {
  const auto& all = hashes();
  for (auto _ : state) {
    for (const std::string& hash : all) {
      QImage blurred = blurredCells(cellsOf(blurhashDecode(hash)), QSize(224, 168), kBlurSigma);
      benchmark::DoNotOptimize(blurred.constBits());
    }
  }
  state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(blurhashDecodeAndBlur)->Unit(benchmark::kMillisecond);

void blurhashDecode(benchmark::State& state) {
  const auto& all = hashes();
  for (auto _ : state) {
    for (const std::string& hash : all) {
      QByteArray pixels = mirelvoss::blurhashDecode(hash);
      benchmark::DoNotOptimize(pixels.constData());
    }
  }
  state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(blurhashDecode)->Unit(benchmark::kMillisecond);

void png32Decode(benchmark::State& state) {
  const auto& all = pngs();
  for (auto _ : state) {
    for (const QByteArray& png : all) {
      QImage image = QImage::fromData(png, "PNG");
      benchmark::DoNotOptimize(image.constBits());
    }
  }
  state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(png32Decode)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace mirelvoss

BENCHMARK_MAIN();
