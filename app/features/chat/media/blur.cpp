/*
 * Decodes a BlurHash into a small grid of colours, blurs the grid to the size of a box and paints
 * it with rounded corners. Blur holds a BlurPicture, which gets its colours from blurColours when
 * the hash changes and a picture from blurredCells when the size or ratio does. Process-wide
 * caches hold the decoded colours, the blurred pictures and the rounded copies. They are plain
 * statics without a lock, so calls belong on one thread, as widget painting does anyway.
 */
#include "app/features/chat/media/blur.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <tuple>
#include <unordered_map>
#include <vector>

#include <QPainter>

#include "app/core/media/blurhash.h"
#include "app/features/chat/media/media_frame.h"
#include "app/features/chat/media/media_metrics.h"

namespace mirelvoss {

namespace {

// Holds shared pointers, so emptying the map leaves pictures already handed out alive.
std::unordered_map<std::string, std::shared_ptr<const QImage>>& decodedColours() {
  static std::unordered_map<std::string, std::shared_ptr<const QImage>> cache;
  return cache;
}

// Pictures made for painting, the ones used longest ago dropped past the limit.
template <class Key>
class RecentPictures {
 public:
  static constexpr std::size_t kMost = 32;

  // Marks the entry as just used. The pointer refers into the map and lasts until keep drops that
  // entry or clear runs, so callers copy the picture at once.
  const QImage* find(const Key& key) {
    auto found = pictures_.find(key);
    if (found == pictures_.end()) return nullptr;
    found->second.used = ++clock_;
    return &found->second.picture;
  }
  // Makes room before inserting, so the map never exceeds kMost. Meant for a key that find has
  // just missed: with a full map, keeping a known key would still drop the oldest entry.
  void keep(const Key& key, const QImage& picture) {
    if (pictures_.size() >= kMost) {
      auto oldest = std::min_element(pictures_.begin(), pictures_.end(), [](auto& a, auto& b) {
        return a.second.used < b.second.used;
      });
      pictures_.erase(oldest);
    }
    pictures_[key] = {picture, ++clock_};
  }
  void clear() { pictures_.clear(); }

 private:
  struct Entry {
    QImage picture;
    std::uint64_t used = 0;
  };
  std::map<Key, Entry> pictures_;
  std::uint64_t clock_ = 0;
};

// Blurred pictures by hash, pixel size and ratio: rows that scroll back into view, and bubbles
// of one size with the same hash, share one instead of blurring again.
using BlurredKey = std::tuple<std::string, int, int, double>;

// The ratio belongs in the key because the sigma depends on it: 200 x 100 at ratio 2 and 400 x 200
// at ratio 1 both need 400 x 200 pixels, but are blurred with sigma 12 and 6.
RecentPictures<BlurredKey>& blurredPictures() {
  static RecentPictures<BlurredKey> cache;
  return cache;
}

// Rounded copies by the picture they were made from and their radius.
RecentPictures<std::pair<qint64, double>>& roundedPictures() {
  static RecentPictures<std::pair<qint64, double>> cache;
  return cache;
}

// One pass of the Gaussian along rows, written transposed (so two passes blur both ways and
// come back upright); edges clamped, integer weights summing to 1 << 16.
void blurRowsTransposed(const QImage& in, QImage& out, const std::vector<int>& kernel) {
  // out must already have the width and height of in swapped, both must be 32-bit pictures, in
  // needs at least one column and the kernel an odd length.
  const int width = in.width();
  const int height = in.height();
  const int radius = static_cast<int>(kernel.size() / 2);
  // The row with its end pixels repeated radius times on either side, so the window around pixel
  // x, p[0] to p[2 * radius], needs no bounds test.
  std::vector<QRgb> padded(std::size_t(width + 2 * radius));
  for (int y = 0; y < height; ++y) {
    const auto* row = reinterpret_cast<const QRgb*>(in.constScanLine(y));
    for (int k = 0; k < radius; ++k) {
      padded[std::size_t(k)] = row[0];
      padded[std::size_t(width + radius + k)] = row[width - 1];
    }
    std::copy(row, row + width, padded.begin() + radius);
    for (int x = 0; x < width; ++x) {
      const QRgb* p = padded.data() + x;
      // An int is wide enough: weights summing to 65536 keep a channel's sum at or below 255 *
      // 65536 = 16,711,680.
      int r = 0, g = 0, b = 0;
      for (std::size_t k = 0; k < kernel.size(); ++k) {
        const int w = kernel[k];
        r += qRed(p[k]) * w;
        g += qGreen(p[k]) * w;
        b += qBlue(p[k]) * w;
      }
      // Row y of in becomes column y of out. Adding 32768, half of 1 << 16, rounds to the nearest
      // value instead of down.
      reinterpret_cast<QRgb*>(out.scanLine(x))[y] =
          qRgb((r + 32768) >> 16, (g + 32768) >> 16, (b + 32768) >> 16);
    }
  }
}

std::vector<int> gaussian(double sigma) {
  // Keeps the division below away from zero. At 0.01 the neighbours' weights vanish, and the
  // kernel leaves the picture as it is.
  sigma = std::max(sigma, 0.01);
  // Three sigmas to each side: sigma 1.2 gives ceil(3.6) = 4 and so 9 weights.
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
  // Rounding the weights one by one can miss 65536 by a little, which would make a flat colour
  // lighter or darker, so the centre takes the difference.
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
  // Four bytes a cell, so the decoded data must hold 32 * 32 * 4 = 4096 bytes. The fourth byte is
  // skipped, as the picture is opaque.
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

// BlurPicture objects hold their own colours and picture, so placeholders already on screen keep
// drawing.
void clearBlurCache() {
  decodedColours().clear();
  blurredPictures().clear();
  roundedPictures().clear();
}

QImage blurredCells(const QImage& cells, QSize size, double sigma) {
  if (size.isEmpty() || cells.isNull()) return {};
  // The cells as blocks of a small working picture (at most 64 each way, two pixels a cell),
  // blurred there with the sigma scaled to it, then smoothly enlarged: the blur leaves nothing
  // finer than the working picture holds, and this costs a few hundredths of blurring the box.
  const QSize work(std::min(size.width(), 2 * kBlurhashSide),
                   std::min(size.height(), 2 * kBlurhashSide));
  // Fast scaling keeps the cells hard-edged blocks, leaving all smoothing to the Gaussian. RGB32
  // is a layout blurRowsTransposed can read.
  const QImage grid = cells.convertToFormat(QImage::Format_RGB32)
                          .scaled(work, Qt::IgnoreAspectRatio, Qt::FastTransformation);
  QImage across(work.height(), work.width(), QImage::Format_RGB32);
  // For a box 320 wide and sigma 6 this is 6 * 64 / 320 = 1.2. Width and height are scaled
  // separately, as the working picture need not have the box's proportions.
  blurRowsTransposed(grid, across, gaussian(sigma * work.width() / size.width()));
  QImage out(work, QImage::Format_RGB32);
  blurRowsTransposed(across, out, gaussian(sigma * work.height() / size.height()));
  if (work == size) return out;
  return out.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

QImage roundedCorners(const QImage& picture, double radius) {
  if (picture.isNull() || radius <= 0) return picture;
  auto& cache = roundedPictures();
  // cacheKey changes when a picture's pixels do, while unmodified copies share it, so repeated
  // paints of one blurred picture find the same entry.
  const std::pair<qint64, double> key{picture.cacheKey(), radius};
  if (const QImage* kept = cache.find(key)) return *kept;
  const double dpr = picture.devicePixelRatio();
  QImage out(picture.size(), QImage::Format_ARGB32_Premultiplied);
  out.fill(Qt::transparent);
  {
    // The inner scope ends the painter before out gets its ratio and is copied into the cache.
    QPainter painter(&out);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    QImage texture = picture;
    // Painting happens in device pixels. With both ratios at 1 the brush maps pixel to pixel, and
    // the radius is scaled instead: 12 at ratio 2 becomes 24.
    texture.setDevicePixelRatio(1.0);
    painter.setBrush(QBrush(texture));
    painter.drawRoundedRect(QRectF(QPointF(0, 0), QSizeF(picture.size())), radius * dpr,
                            radius * dpr);
  }
  out.setDevicePixelRatio(dpr);
  cache.keep(key, out);
  return out;
}

void BlurPicture::setHash(const std::optional<std::string>& hash) {
  // set_ tells a first call without a hash from a repeated one, since hash_ starts out empty too.
  if (set_ && hash == hash_) return;
  set_ = true;
  hash_ = hash;
  colours_ = blurColours(hash);
  made_ = {};
  madeSize_ = {};
}

// The reference is to made_, so the next at or setHash changes what it shows. Without colours the
// picture is null.
const QImage& BlurPicture::at(QSize size, double dpr) {
  if (colours_ == nullptr) {
    made_ = {};
    return made_;
  }
  if (size != madeSize_ || dpr != madeRatio_ || made_.isNull()) {
    const QSize pixels(std::max(1, int(std::lround(size.width() * dpr))),
                       std::max(1, int(std::lround(size.height() * dpr))));
    auto& cache = blurredPictures();
    const BlurredKey key{hash_.value_or(std::string()), pixels.width(), pixels.height(), dpr};
    if (const QImage* kept = cache.find(key)) {
      made_ = *kept;
    } else {
      // Sigma goes from logical to device pixels, 6 at ratio 2 being 12. The ratio is set before
      // keep so that cached copies carry it.
      made_ = blurredCells(*colours_, pixels, kBlurSigma * dpr);
      made_.setDevicePixelRatio(dpr);
      cache.keep(key, made_);
    }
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
  // Going from one invalid hash to another changes nothing on screen, so that case is not
  // repainted.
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
