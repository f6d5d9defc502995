#pragma once
// The unread mark on the tray icon: a red dot with a white ring in the icon's top-right
// corner, drawn with 4 x 4 subsamples per pixel over straight-alpha ARGB pixels.

#include <cstdint>
#include <vector>

namespace mirelvoss::host {

using Argb = std::uint32_t;

inline constexpr Argb kBadgeColour = 0xFFE0245E;
inline constexpr Argb kBadgeRingColour = 0xFFFFFFFF;

// Source over destination with the source's alpha scaled by coverage (0..1); channels and
// alpha rounded half away from zero; a fully transparent result is 0.
Argb blendOver(Argb destination, Argb source, double coverage);

// Where the dot lies on an icon `width` pixels wide.
struct BadgeGeometry {
  double radius;    // 0.22 x width
  double centreX;   // width - radius
  double centreY;   // radius
  int ring;         // 1 below 32 pixels, else 2
  int rowEnd;       // rows 0 .. rowEnd - 1 (also bounded by the height)
  int firstColumn;  // columns firstColumn .. width - 1, negative ones skipped
};
BadgeGeometry badgeGeometry(int width);

// A paletted icon carries no alpha: when no pixel has any, every pixel that the mask leaves
// opaque (a mask pixel with no colour bits) gets alpha 0xFF. The mask is W x H like the
// pixels; nothing happens when any pixel already has alpha.
void alphaFromMask(std::vector<Argb>& pixels, const std::vector<Argb>& mask);

// Draws the dot into top-down W x H pixels. False, with the pixels untouched, when the
// sizes do not fit.
bool drawBadge(std::vector<Argb>& pixels, int width, int height);

}  // namespace mirelvoss::host
