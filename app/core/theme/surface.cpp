/*
 * Maps a surface to one of two fixed palettes, built on first use and kept until exit, so the
 * returned reference stays valid.
 */
#include "app/core/theme/surface.h"

namespace mirelvoss {

const SurfaceColours& coloursOf(Surface surface) {
  static const SurfaceColours night{QColor(0x0B0A12), QColor(0x14121D), QColor(0x1E1B2A),
                                    QColor(0xF3EFE7), QColor(0x9A96A8), QColor(0xFF6B93)};
  static const SurfaceColours paper{QColor(0xF3EFE7), QColor(0xEAE4D8), QColor(0xDDD7CB),
                                    QColor(0x17151C), QColor(0x625E69), QColor(0xB4234F)};
  return surface == Surface::night ? night : paper;
}

}  // namespace mirelvoss
