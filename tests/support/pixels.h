#pragma once
// What an image shows, for tests that check that something was drawn:
//
//   EXPECT_GT(test::colorsIn(widget->grab().toImage()), 50);   // a video frame, not a plain fill

#include <unordered_set>

#include <QImage>

namespace mirelvoss::test {

// How many colours the image shows: a drawn video frame shows many, an empty surface a few.
inline int colorsIn(const QImage& image) {
  const QImage pixels = image.convertToFormat(QImage::Format_RGB32);
  std::unordered_set<QRgb> seen;
  for (int y = 0; y < pixels.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(pixels.constScanLine(y));
    seen.insert(line, line + pixels.width());
  }
  return int(seen.size());
}

}  // namespace mirelvoss::test
