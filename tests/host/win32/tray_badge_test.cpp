// The tray's unread dot drawn on real icons: what the system hands back equals host/common's
// raster of the same pixels.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <vector>

#include "host/common/badge.h"
#include "host/win32/tray_icon.h"

namespace mirelvoss::host::win32 {
namespace {

BITMAPINFO topDown(int size) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = size;
  info.bmiHeader.biHeight = -size;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  return info;
}

// An icon of the given ARGB pixels; `maskRows` of 1 bits (transparent) where a row's bit is
// set, as a 1-bit mask of `size` x `size`.
HICON iconOf(const std::vector<Argb>& pixels, int size, const std::vector<BYTE>& mask) {
  HDC screen = GetDC(nullptr);
  BITMAPINFO info = topDown(size);
  void* bits = nullptr;
  HBITMAP colour = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  std::memcpy(bits, pixels.data(), pixels.size() * 4);
  HBITMAP maskBitmap = CreateBitmap(size, size, 1, 1, mask.data());
  ICONINFO made{TRUE, 0, 0, maskBitmap, colour};
  HICON icon = CreateIconIndirect(&made);
  DeleteObject(colour);
  DeleteObject(maskBitmap);
  ReleaseDC(nullptr, screen);
  return icon;
}

std::vector<Argb> colourOf(HICON icon, int size) {
  ICONINFO info{};
  std::vector<Argb> pixels(std::size_t(size) * size);
  if (!GetIconInfo(icon, &info)) return {};
  HDC screen = GetDC(nullptr);
  BITMAPINFO format = topDown(size);
  const int lines =
      GetDIBits(screen, info.hbmColor, 0, UINT(size), pixels.data(), &format, DIB_RGB_COLORS);
  ReleaseDC(nullptr, screen);
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  if (lines != size) return {};
  return pixels;
}

std::vector<BYTE> opaqueMask(int size) {
  return std::vector<BYTE>(std::size_t((size + 15) / 16 * 2) * size, 0);
}

TEST(TrayBadge, TheDotMatchesTheSharedRasterAt16And32Pixels) {
  for (int size : {16, 32}) {
    std::vector<Argb> base(std::size_t(size) * size);
    for (int y = 0; y < size; ++y)
      for (int x = 0; x < size; ++x)
        base[std::size_t(y) * size + x] = 0xFF000000u | Argb(x * 7) << 16 | Argb(y * 5) << 8 | 0x40;
    HICON icon = iconOf(base, size, opaqueMask(size));
    ASSERT_TRUE(icon);
    HICON badge = makeBadgeIcon(icon);
    ASSERT_TRUE(badge) << size;
    std::vector<Argb> expected = base;
    ASSERT_TRUE(drawBadge(expected, size, size));
    EXPECT_EQ(colourOf(badge, size), expected) << size;
    EXPECT_NE(expected, base);
    DestroyIcon(badge);
    DestroyIcon(icon);
  }
}

TEST(TrayBadge, AnIconWithoutAlphaTakesItFromItsMaskFirst) {
  const int size = 16;
  std::vector<Argb> base(std::size_t(size) * size, 0x00336699);
  // The left half of every row is transparent by the mask.
  std::vector<BYTE> mask = opaqueMask(size);
  for (int y = 0; y < size; ++y) mask[std::size_t(y) * 2] = 0xFF;
  HICON icon = iconOf(base, size, mask);
  ASSERT_TRUE(icon);
  HICON badge = makeBadgeIcon(icon);
  ASSERT_TRUE(badge);
  std::vector<Argb> expected = base;
  for (int y = 0; y < size; ++y)
    for (int x = 8; x < size; ++x) expected[std::size_t(y) * size + x] |= 0xFF000000;
  ASSERT_TRUE(drawBadge(expected, size, size));
  const std::vector<Argb> read = colourOf(badge, size);
  EXPECT_EQ(read, expected);
  ASSERT_FALSE(read.empty());
  EXPECT_EQ(read[std::size_t(15) * size] >> 24, 0u);  // far from the dot: still transparent
  DestroyIcon(badge);
  DestroyIcon(icon);
}

}  // namespace
}  // namespace mirelvoss::host::win32
