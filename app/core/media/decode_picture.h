#pragma once
// The one decoder of pictures: probing, re-encoding and the avatar all read pictures here,
// upright (the EXIF orientation applied) and decoded directly at the size they need, so a
// large photo never sits in memory at full size.
//
//   Picture small = decodePicture(bytes, 32);          // fits in 32 x 32; throws for no picture
//   Picture cover = decodePictureTo(bytes, [](QSize full) { return full / 4; });

#include <functional>
#include <stdexcept>

#include <QByteArray>
#include <QImage>
#include <QSize>

namespace mirelvoss {

struct Picture {
  int width = 0;  // the full-size picture, upright
  int height = 0;
  QImage pixels;  // straight RGBA, 4 bytes per pixel, rows top to bottom

  int pixelWidth() const { return pixels.width(); }
  int pixelHeight() const { return pixels.height(); }
};

// The bytes are no picture, or it has no pixels.
class PictureError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Scaled so that its longer side is at most largestSide (each side rounded, at least 1);
// never enlarged.
Picture decodePicture(const QByteArray& bytes, int largestSide);

// Decoded at the size targetOf gives for the upright full size. Never enlarged: a target
// larger than the picture decodes at full size.
Picture decodePictureTo(const QByteArray& bytes, const std::function<QSize(QSize full)>& targetOf);

}  // namespace mirelvoss
