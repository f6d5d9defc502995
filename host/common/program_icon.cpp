/*
 * Draws the program's icon from simple shapes and serialises it as an icon file. programIconPixels
 * paints a rounded square and then two overlapping ellipses, each over what is already there, so
 * their order shows. iconImage encodes one size as a bitmap with a mask, and programIconFile puts
 * a directory of lengths and offsets ahead of the images. Shapes use coordinates from 0 to 1, so
 * the same ones serve each size.
 */
#include "host/common/program_icon.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace mirelvoss::host {

namespace {

constexpr Argb kSquareColour = 0xFF1F3A5F;
constexpr Argb kFirstMarkColour = 0xFFF2F4F7;
constexpr Argb kSecondMarkColour = 0xFF7FC8A9;

struct Ellipse {
  double left, top, width, height;  // in parts of the icon's size
  bool contains(double x, double y) const {
    // Offsets from the centre are divided by the half axes, which turns the test into one for a
    // unit circle.
    const double dx = (x - (left + width / 2)) / (width / 2);
    const double dy = (y - (top + height / 2)) / (height / 2);
    return dx * dx + dy * dy <= 1;
  }
};

bool inRoundedSquare(double x, double y) {
  constexpr double radius = 0.22;
  // How far the point lies beyond the corner arcs' centres, zero in the middle stretch. At (0.1,
  // 0.1) both are 0.12, and 0.0288 is within 0.0484; at (0.02, 0.02) both are 0.2, and 0.08 is
  // outside.
  const double dx = std::max({radius - x, x - (1 - radius), 0.0});
  const double dy = std::max({radius - y, y - (1 - radius), 0.0});
  return x >= 0 && x <= 1 && y >= 0 && y <= 1 && dx * dx + dy * dy <= radius * radius;
}

// Covers the pixels with one shape, each by the share of its subsamples inside.
template <class Inside>
void fill(std::vector<Argb>& pixels, int size, Argb colour, Inside inside) {
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      int covered = 0;
      for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
          // Each hit adds 1, up to 16. The sample points sit at 0.125, 0.375, 0.625 and 0.875 of
          // the pixel.
          covered += inside((x + (i + 0.5) / 4) / size, (y + (j + 0.5) / 4) / size);
        }
      }
      Argb& pixel = pixels[std::size_t(y) * size + x];
      if (covered) pixel = blendOver(pixel, colour, covered / 16.0);
    }
  }
}

void put16(std::string& out, unsigned value) {
  // Low byte first, the order that icon and bitmap files use.
  out += char(value & 0xFF);
  out += char((value >> 8) & 0xFF);
}
void put32(std::string& out, std::uint32_t value) {
  put16(out, value & 0xFFFF);
  put16(out, value >> 16);
}

// One image of the icon file: a BMP header of twice the height (image and mask), the pixels
// bottom-up in BGRA, then the 1-bit mask of fully transparent pixels, rows padded to 32 bits.
std::string iconImage(int size) {
  const std::vector<Argb> pixels = programIconPixels(size);
  std::string out;
  put32(out, 40);
  put32(out, std::uint32_t(size));
  put32(out, std::uint32_t(size * 2));
  put16(out, 1);
  put16(out, 32);
  // The last six fields of the 40-byte header; zero compression means plain pixels.
  for (int i = 0; i < 6; ++i) put32(out, 0);
  for (int y = size - 1; y >= 0; --y) {
    // Written low byte first, an ARGB value comes out as blue, green, red, alpha.
    for (int x = 0; x < size; ++x) put32(out, pixels[std::size_t(y) * size + x]);
  }
  // Bytes per row in whole 32-bit groups: 16 pixels take 4 bytes, 48 take 79 / 32 * 4 = 8.
  const int maskRow = (size + 31) / 32 * 4;
  for (int y = size - 1; y >= 0; --y) {
    std::string row(std::size_t(maskRow), '\0');
    for (int x = 0; x < size; ++x) {
      // The leftmost pixel is the highest bit: x = 10 sets 0x20 in byte 1.
      if ((pixels[std::size_t(y) * size + x] >> 24) == 0) row[x / 8] |= char(0x80 >> (x % 8));
    }
    out += row;
  }
  return out;
}

}  // namespace

std::vector<Argb> programIconPixels(int size) {
  // Clamping comes first, because a negative size converted to size_t would ask for a huge
  // allocation.
  std::vector<Argb> pixels(std::size_t(std::max(size, 0)) * std::max(size, 0), 0);
  if (size <= 0) return pixels;
  fill(pixels, size, kSquareColour, inRoundedSquare);
  const Ellipse first{0.16, 0.24, 0.42, 0.34}, second{0.42, 0.44, 0.42, 0.34};
  fill(pixels, size, kFirstMarkColour, [&](double x, double y) { return first.contains(x, y); });
  fill(pixels, size, kSecondMarkColour, [&](double x, double y) { return second.contains(x, y); });
  return pixels;
}

std::string programIconFile() {
  constexpr std::size_t count = std::size(kIconFileSizes);
  std::string header, images;
  put16(header, 0);
  put16(header, 1);  // an icon
  put16(header, count);
  // Image data begins after the 6-byte header and one 16-byte entry per size; three sizes would
  // put the first image at 54. Each entry must be written before its own length is added.
  std::uint32_t offset = 6 + 16 * count;
  for (int size : kIconFileSizes) {
    const std::string image = iconImage(size);
    header += char(size >= 256 ? 0 : size);  // 0 stands for 256
    header += char(size >= 256 ? 0 : size);
    header += char(0);  // no palette
    header += char(0);
    put16(header, 1);   // planes
    put16(header, 32);  // bits per pixel
    put32(header, std::uint32_t(image.size()));
    put32(header, offset);
    offset += std::uint32_t(image.size());
    images += image;
  }
  return header + images;
}

}  // namespace mirelvoss::host
