/*
 * Composites an antialiased dot with a ring onto the top-right corner of an icon held as packed
 * ARGB. drawBadge takes its bounds from badgeGeometry, counts the subsamples that fall in the ring
 * and in the disc, and passes each share to blendOver as coverage. alphaFromMask has to run before
 * drawing if it is needed, because the dot's own alpha would make it return early.
 */
#include "host/common/badge.h"

#include <algorithm>
#include <cmath>

namespace mirelvoss::host {

namespace {

double channel(Argb pixel, int shift) {
  return static_cast<double>((pixel >> shift) & 0xFF);
}

Argb roundByte(double value, int shift) {
  double rounded = std::round(value);
  rounded = std::clamp(rounded, 0.0, 255.0);
  return static_cast<Argb>(rounded) << shift;
}

}  // namespace

Argb blendOver(Argb destination, Argb source, double coverage) {
  const double as = channel(source, 24) / 255.0 * coverage;
  const double ad = channel(destination, 24) / 255.0;
  const double ao = as + ad * (1 - as);
  // Avoids dividing by zero below when both layers are fully transparent.
  if (ao <= 0) return 0;
  Argb out = roundByte(ao * 255.0, 24);
  for (int shift : {16, 8, 0}) {
    // Colours are weighted by alpha and divided by the resulting alpha, since the pixels are not
    // premultiplied. White at coverage 0.5 over opaque black gives 127.5, stored as 128.
    out |= roundByte(
        (channel(destination, shift) * ad * (1 - as) + channel(source, shift) * as) / ao, shift);
  }
  return out;
}

BadgeGeometry badgeGeometry(int width) {
  // A 16-pixel icon gives radius 3.52, centre (12.48, 3.52), rows 0 to 7 and columns 7 to 15,
  // which hold the whole dot.
  const double r = 0.22 * width;
  return BadgeGeometry{r,
                       width - r,
                       r,
                       width < 32 ? 1 : 2,
                       1 + static_cast<int>(2 * r),
                       static_cast<int>(width - 2 * r) - 1};
}

void alphaFromMask(std::vector<Argb>& pixels, const std::vector<Argb>& mask) {
  if (mask.size() != pixels.size()) return;
  for (Argb pixel : pixels) {
    if ((pixel >> 24) != 0) return;
  }
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    if ((mask[i] & 0x00FFFFFF) == 0) pixels[i] |= 0xFF000000;
  }
}

bool drawBadge(std::vector<Argb>& pixels, int width, int height) {
  if (width <= 0 || height <= 0 ||
      pixels.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height)) {
    return false;
  }
  const BadgeGeometry g = badgeGeometry(width);
  for (int y = 0; y < g.rowEnd && y < height; ++y) {
    for (int x = std::max(g.firstColumn, 0); x < width; ++x) {
      int inner = 0, ring = 0;
      for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
          const double sx = x + (i + 0.5) / 4 - g.centreX;
          const double sy = y + (j + 0.5) / 4 - g.centreY;
          const double d = std::sqrt(sx * sx + sy * sy);
          if (d <= g.radius - g.ring) {
            ++inner;
          } else if (d <= g.radius) {
            ++ring;
          }
        }
      }
      Argb& pixel = pixels[static_cast<std::size_t>(y) * width + x];
      // Ring and disc are counted apart, so a pixel on their border receives both colours, each by
      // its own sixteenths.
      if (ring > 0) pixel = blendOver(pixel, kBadgeRingColour, ring / 16.0);
      if (inner > 0) pixel = blendOver(pixel, kBadgeColour, inner / 16.0);
    }
  }
  return true;
}

}  // namespace mirelvoss::host
