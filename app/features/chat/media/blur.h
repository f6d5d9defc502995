#pragma once
// The BlurHash placeholder: the hash's 32 x 32 colours painted as a grid over the box and
// blurred (Gaussian, sigma 6 logical pixels, edges clamped). The colours of each hash are
// decoded once into one process-wide cache, emptied when it holds more than 200 hashes; the
// blurred picture is made again only when the hash or the box's size changes. An invalid or
// missing hash draws nothing, so the frame's backdrop shows.
//
//   frame->addLayer(new Blur(media.blurhash));

#include <memory>
#include <optional>
#include <string>

#include <QImage>
#include <QWidget>

namespace mirelvoss {

inline constexpr int kBlurCacheMost = 200;
inline constexpr double kBlurSigma = 6;

// The hash's colours as a 32 x 32 opaque picture, through the cache; null for an invalid hash.
std::shared_ptr<const QImage> blurColours(const std::optional<std::string>& hash);
// How many hashes the cache holds now.
int blurCacheSize();
void clearBlurCache();

// The colours as cells over a picture of that size (in device pixels), blurred with sigma
// (in device pixels).
QImage blurredCells(const QImage& cells, QSize size, double sigma);

// The picture with its corners cut round (transparent outside a rounded rectangle of that
// radius, in logical pixels), through a small process-wide cache: painting the result is a
// plain copy where a rounded fill of the picture costs a path and a pattern on every paint.
QImage roundedCorners(const QImage& picture, double radius);

// The placeholder of one hash at the size it is drawn, kept until hash or size change.
class BlurPicture {
 public:
  void setHash(const std::optional<std::string>& hash);
  bool valid() const { return colours_ != nullptr; }
  // The blurred picture for a box of that logical size on a screen of that pixel ratio.
  const QImage& at(QSize size, double dpr);

 private:
  bool set_ = false;
  std::optional<std::string> hash_;
  std::shared_ptr<const QImage> colours_;
  QImage made_;
  QSize madeSize_;
  double madeRatio_ = 0;
};

class Blur : public QWidget {
  Q_OBJECT

 public:
  explicit Blur(const std::optional<std::string>& hash, QWidget* parent = nullptr);

  void setHash(const std::optional<std::string>& hash);
  bool valid() const { return picture_.valid(); }
  void setRadius(double radius);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  BlurPicture picture_;
  double radius_;
};

}  // namespace mirelvoss
