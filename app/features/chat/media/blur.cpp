#include "app/features/chat/media/blur.h"

#include <cmath>
#include <unordered_map>
#include <vector>

#include <QPainter>

#include "app/core/media/blurhash.h"
#include "app/features/chat/media/media_frame.h"
#include "app/features/chat/media/media_metrics.h"

namespace mirelvoss {

namespace {

std::unordered_map<std::string, std::shared_ptr<const QImage>>& decodedColours() {
  static std::unordered_map<std::string, std::shared_ptr<const QImage>> cache;
  return cache;
}

// One pass of the Gaussian along rows (or, transposed, columns) with clamped edges; integer
// weights summing to 1 << 16.
void blurRows(const QRgb* in, QRgb* out, int width, int height, int inStride, int outStride,
              bool transpose, const std::vector<int>& kernel) {
  const int radius = static_cast<int>(kernel.size() / 2);
  for (int y = 0; y < height; ++y) {
    const QRgb* row = in + std::ptrdiff_t(y) * inStride;
    for (int x = 0; x < width; ++x) {
      int r = 0, g = 0, b = 0;
      for (int k = -radius; k <= radius; ++k) {
        const QRgb p = row[std::clamp(x + k, 0, width - 1)];
        const int w = kernel[std::size_t(k + radius)];
        r += qRed(p) * w;
        g += qGreen(p) * w;
        b += qBlue(p) * w;
      }
      const QRgb value = qRgb((r + 32768) >> 16, (g + 32768) >> 16, (b + 32768) >> 16);
      if (transpose) {
        out[std::ptrdiff_t(x) * outStride + y] = value;
      } else {
        out[std::ptrdiff_t(y) * outStride + x] = value;
      }
    }
  }
}

std::vector<int> gaussian(double sigma) {
  const int radius = std::max(1, static_cast<int>(std::ceil(3 * sigma)));
  std::vector<double> weights(std::size_t(2 * radius + 1));
  double sum = 0;
  for (int k = -radius; k <= radius; ++k) {
    const double w = std::exp(-(k * k) / (2 * sigma * sigma));
    weights[std::size_t(k + radius)] = w;
    sum += w;
  }
  std::vector<int> kernel(weights.size());
  int total = 0;
  for (std::size_t i = 0; i < weights.size(); ++i) {
    kernel[i] = static_cast<int>(std::lround(weights[i] / sum * 65536));
    total += kernel[i];
  }
  kernel[std::size_t(radius)] += 65536 - total;  // exactly 1 in all
  return kernel;
}

}  // namespace

std::shared_ptr<const QImage> blurColours(const std::optional<std::string>& hash) {
  if (!blurhashValid(hash)) return nullptr;
  auto& cache = decodedColours();
  if (auto found = cache.find(*hash); found != cache.end()) return found->second;
  // Bounded without tracking use: past the limit it starts over.
  if (cache.size() > std::size_t(kBlurCacheMost)) cache.clear();
  const QByteArray rgba = blurhashDecode(*hash);
  QImage cells(kBlurhashSide, kBlurhashSide, QImage::Format_RGB32);
  const auto* p = reinterpret_cast<const unsigned char*>(rgba.constData());
  for (int y = 0; y < kBlurhashSide; ++y) {
    auto* line = reinterpret_cast<QRgb*>(cells.scanLine(y));
    for (int x = 0; x < kBlurhashSide; ++x, p += 4) line[x] = qRgb(p[0], p[1], p[2]);
  }
  auto shared = std::make_shared<const QImage>(std::move(cells));
  cache.emplace(*hash, shared);
  return shared;
}

int blurCacheSize() {
  return static_cast<int>(decodedColours().size());
}

void clearBlurCache() {
  decodedColours().clear();
}

QImage blurredCells(const QImage& cells, QSize size, double sigma) {
  if (size.isEmpty() || cells.isNull()) return {};
  // Each cell a block of the box (neighbours meet without seams), then blurred both ways.
  QImage grid = cells.convertToFormat(QImage::Format_RGB32)
                    .scaled(size, Qt::IgnoreAspectRatio, Qt::FastTransformation);
  const std::vector<int> kernel = gaussian(sigma);
  const int w = size.width();
  const int h = size.height();
  QImage across(h, w, QImage::Format_RGB32);  // transposed
  blurRows(reinterpret_cast<const QRgb*>(grid.constBits()), reinterpret_cast<QRgb*>(across.bits()),
           w, h, int(grid.bytesPerLine() / 4), int(across.bytesPerLine() / 4), true, kernel);
  QImage out(w, h, QImage::Format_RGB32);
  blurRows(reinterpret_cast<const QRgb*>(across.constBits()), reinterpret_cast<QRgb*>(out.bits()),
           h, w, int(across.bytesPerLine() / 4), int(out.bytesPerLine() / 4), true, kernel);
  return out;
}

void BlurPicture::setHash(const std::optional<std::string>& hash) {
  if (set_ && hash == hash_) return;
  set_ = true;
  hash_ = hash;
  colours_ = blurColours(hash);
  made_ = {};
  madeSize_ = {};
}

const QImage& BlurPicture::at(QSize size, double dpr) {
  if (colours_ == nullptr) {
    made_ = {};
    return made_;
  }
  if (size != madeSize_ || dpr != madeRatio_ || made_.isNull()) {
    const QSize pixels(std::max(1, int(std::lround(size.width() * dpr))),
                       std::max(1, int(std::lround(size.height() * dpr))));
    made_ = blurredCells(*colours_, pixels, kBlurSigma * dpr);
    made_.setDevicePixelRatio(dpr);
    madeSize_ = size;
    madeRatio_ = dpr;
  }
  return made_;
}

Blur::Blur(const std::optional<std::string>& hash, QWidget* parent)
    : QWidget(parent), radius_(media::kFrameRadius) {
  setObjectName(QStringLiteral("media-blur"));
  setAttribute(Qt::WA_TranslucentBackground);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  picture_.setHash(hash);
}

void Blur::setHash(const std::optional<std::string>& hash) {
  const bool was = picture_.valid();
  picture_.setHash(hash);
  if (was || picture_.valid()) update();
}

void Blur::setRadius(double radius) {
  radius_ = radius;
  update();
}

void Blur::paintEvent(QPaintEvent*) {
  if (!picture_.valid() || size().isEmpty()) return;
  QPainter painter(this);
  fillRounded(painter, QRectF(rect()), radius_, picture_.at(size(), devicePixelRatioF()));
}

}  // namespace mirelvoss

#include "moc_blur.cpp"
