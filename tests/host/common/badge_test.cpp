#include "host/common/badge.h"

#include <gtest/gtest.h>

namespace mirelvoss::host {
namespace {

TEST(HostBadge, Geometry) {
  auto g16 = badgeGeometry(16);
  EXPECT_NEAR(g16.radius, 3.52, 1e-9);
  EXPECT_EQ(g16.ring, 1);
  EXPECT_EQ(g16.rowEnd, 8);  // rows 0 to 7
  EXPECT_EQ(g16.firstColumn, 7);
  auto g32 = badgeGeometry(32);
  EXPECT_NEAR(g32.radius, 7.04, 1e-9);
  EXPECT_EQ(g32.ring, 2);
  EXPECT_EQ(g32.rowEnd, 15);  // rows 0 to 14
  EXPECT_EQ(g32.firstColumn, 16);
}

TEST(HostBadge, BlendOver) {
  struct Case {
    Argb destination, source;
    double coverage;
    Argb out;
  } cases[] = {
      {0x00000000, 0xFFE0245E, 1.0, 0xFFE0245E},   // onto nothing
      {0xFF000000, 0xFFFFFFFF, 0.5, 0xFF808080},   // half white over black: 127.5 rounds up
      {0xFF102030, 0xFFE0245E, 0.0, 0xFF102030},   // no coverage
      {0x00000000, 0xFFFFFFFF, 0.0, 0x00000000},   // nothing over nothing: transparent black
      {0x80FF0000, 0xFF0000FF, 0.25, 0xA0990066},  // straight alpha on both sides
  };
  for (const auto& c : cases) {
    EXPECT_EQ(blendOver(c.destination, c.source, c.coverage), c.out)
        << std::hex << c.destination << " " << c.source;
  }
}

TEST(HostBadge, DrawsOnlyTheTopRightCorner) {
  for (int size : {16, 32}) {
    const Argb base = 0xFF203040;
    std::vector<Argb> pixels(size * size, base);
    ASSERT_TRUE(drawBadge(pixels, size, size));
    const auto g = badgeGeometry(size);
    for (int y = 0; y < size; ++y) {
      for (int x = 0; x < size; ++x) {
        if (y >= g.rowEnd || x < g.firstColumn) {
          EXPECT_EQ(pixels[y * size + x], base) << x << "," << y;
        }
      }
    }
    // The pixel under the centre is the badge colour; the corner beyond the ring is not.
    const int cx = static_cast<int>(g.centreX), cy = static_cast<int>(g.centreY);
    EXPECT_EQ(pixels[cy * size + cx], kBadgeColour) << size;
    EXPECT_EQ(pixels[size - 1], base);  // the corner beyond the ring
  }
  std::vector<Argb> wrong(10);
  EXPECT_FALSE(drawBadge(wrong, 16, 16));
}

TEST(HostBadge, PalettedIconsTakeAlphaFromTheirMask) {
  // Two pixels: the mask keeps the first opaque (no colour bits) and the second clear.
  std::vector<Argb> pixels{0x00112233, 0x00445566};
  alphaFromMask(pixels, {0x00000000, 0x00FFFFFF});
  EXPECT_EQ(pixels, (std::vector<Argb>{0xFF112233, 0x00445566}));
  // An icon with any alpha keeps it.
  std::vector<Argb> withAlpha{0x80112233, 0x00445566};
  alphaFromMask(withAlpha, {0x00000000, 0x00000000});
  EXPECT_EQ(withAlpha, (std::vector<Argb>{0x80112233, 0x00445566}));
  // The transparent pixel stays transparent outside the dot, and is covered inside it.
  std::vector<Argb> icon(16 * 16, 0x00000000);
  drawBadge(icon, 16, 16);
  EXPECT_EQ(icon[15 * 16 + 0], 0u);
  EXPECT_EQ(icon[3 * 16 + 12], kBadgeColour);
}

}  // namespace
}  // namespace mirelvoss::host
