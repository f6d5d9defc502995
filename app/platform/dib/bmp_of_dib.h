#pragma once
// The clipboard's packed bitmaps (a header, colour masks, a palette and the pixels, as
// another program put them there) turned into BMP files that an image decoder reads. The
// bytes come from outside: every size and offset is computed in 64 bits and checked
// against the length before anything is read.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace mirelvoss {

// The BMP file of a packed bitmap, or nothing when its header is not one of the five known
// sizes (40, 52, 56, 108, 124), its plane count is not 1, or it is shorter than its header,
// masks and palette, or (uncompressed) than its rows of pixels. A 32-bit bitmap whose
// alpha channel is all zero is made opaque.
std::optional<std::vector<std::uint8_t>> bmpOfDib(std::span<const std::uint8_t> dib);

}  // namespace mirelvoss
