// libFuzzer target: packed bitmaps as another program may put them on the clipboard.
#include <cstdlib>
#include <span>

#include "app/platform/dib/bmp_of_dib.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  const std::span<const std::uint8_t> dib(data, size);
  const auto file = mirelvoss::bmpOfDib(dib);
  if (!file) return 0;
  // A file frames the bitmap: its length, and pixels that start inside it or at its end.
  const auto u32 = [&](std::size_t at) {
    return std::uint32_t((*file)[at]) | std::uint32_t((*file)[at + 1]) << 8 |
           std::uint32_t((*file)[at + 2]) << 16 | std::uint32_t((*file)[at + 3]) << 24;
  };
  if (file->size() != size + 14 || u32(2) != file->size() || u32(10) > file->size()) {
    std::abort();
  }
  return 0;
}
