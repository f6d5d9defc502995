/*
 * Puts a 14-byte file header in front of a packed bitmap so that it reads as a BMP file. The
 * header fields are checked first, then the offset of the pixels is worked out from header, masks
 * and palette, and the pixel rows are measured against what is left. Only then is the input
 * copied, and a 32-bit copy may have its alpha filled in. The helpers that read fields check no
 * bounds themselves, so they rely on the length checks made before them.
 */
#include "app/platform/dib/bmp_of_dib.h"

#include <algorithm>
#include <cstdlib>

namespace mirelvoss {

namespace {

constexpr std::uint64_t kFileHeader = 14;
constexpr std::uint32_t kRgb = 0, kBitFields = 3, kAlphaBitFields = 6;

// Little-endian, whatever the machine's byte order. The caller must make sure that at + 4 does not
// pass the end.
std::uint32_t u32At(std::span<const std::uint8_t> bytes, std::size_t at) {
  return std::uint32_t(bytes[at]) | std::uint32_t(bytes[at + 1]) << 8 |
         std::uint32_t(bytes[at + 2]) << 16 | std::uint32_t(bytes[at + 3]) << 24;
}
std::uint16_t u16At(std::span<const std::uint8_t> bytes, std::size_t at) {
  return std::uint16_t(bytes[at] | bytes[at + 1] << 8);
}
// A signed 32-bit field without its sign, in 64 bits so that the smallest value fits.
std::uint64_t magnitudeAt(std::span<const std::uint8_t> bytes, std::size_t at) {
  // Going through the signed 32-bit type recovers the sign: 0xFFFFFFFE is -2 and gives 2. A
  // negative height marks rows stored from the top down.
  const auto value = std::int64_t(std::int32_t(u32At(bytes, at)));
  return std::uint64_t(value < 0 ? -value : value);
}
void putU32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out[at + i] = std::uint8_t(value >> (8 * i));
}

// Uncompressed rows need rows x stride bytes after the pixel offset.
bool holdsItsPixels(std::span<const std::uint8_t> dib, std::uint64_t pixelsAt,
                    std::uint32_t compression, std::uint16_t bitCount) {
  if (compression != kRgb && compression != kBitFields && compression != kAlphaBitFields) {
    return true;  // compressed: its length is the decoder's to check
  }
  const std::uint64_t width = magnitudeAt(dib, 4), height = magnitudeAt(dib, 8);
  // Rows are padded to four bytes: 3 pixels of 24 bits are 72 bits, (72 + 31) / 32 = 3 words, so
  // 12 bytes.
  const std::uint64_t stride = (width * bitCount + 31) / 32 * 4;
  const std::uint64_t available = dib.size() - pixelsAt;
  // Dividing avoids a stride x height product that could overflow, and the zero test keeps the
  // division valid. The subtraction above needs pixelsAt within the length, which bmpOfDib checks
  // first.
  return height == 0 || stride <= available / height;
}

// A 32-bit bitmap whose alpha bytes are all zero would paste fully transparent.
void opaqueIfNoAlpha(std::vector<std::uint8_t>& file, std::span<const std::uint8_t> dib,
                     std::uint32_t headerSize, std::uint32_t compression,
                     std::uint64_t pixelOffset) {
  std::uint32_t mask = 0;
  if (compression == kRgb) {
    mask = 0xFF000000;
  } else if (compression == kBitFields || compression == kAlphaBitFields) {
    // The alpha mask sits at offset 52 in both layouts: inside headers of 56 bytes or more, and as
    // the fourth mask after a 40-byte one. With only three masks it stays 0 and nothing is
    // changed.
    if (headerSize >= 56 || (compression == kAlphaBitFields && dib.size() > 55)) {
      mask = u32At(dib, 52);
    }
  } else {
    return;
  }
  // Finds which byte of a pixel holds alpha: 0xFF000000 gives 3. A mask that is not exactly one
  // whole byte leaves the pixels as they are.
  int byte = -1;
  for (int i = 0; i < 4; ++i) {
    if (mask == std::uint32_t(0xFF) << (8 * i)) byte = i;
  }
  if (byte < 0) return;
  const std::uint64_t area = magnitudeAt(dib, 4) * magnitudeAt(dib, 8) * 4;
  const std::uint64_t end = std::min<std::uint64_t>(file.size(), pixelOffset + area);
  for (std::uint64_t at = pixelOffset + byte; at < end; at += 4) {
    // One non-zero alpha byte means the channel is in use, so the picture keeps its transparency.
    if (file[at] != 0) return;
  }
  for (std::uint64_t at = pixelOffset + byte; at < end; at += 4) file[at] = 0xFF;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> bmpOfDib(std::span<const std::uint8_t> dib) {
  if (dib.size() < 40) return std::nullopt;
  const std::uint32_t headerSize = u32At(dib, 0);
  if (headerSize != 40 && headerSize != 52 && headerSize != 56 && headerSize != 108 &&
      headerSize != 124) {
    return std::nullopt;
  }
  if (dib.size() < headerSize || u16At(dib, 12) != 1) return std::nullopt;
  const std::uint16_t bitCount = u16At(dib, 14);
  const std::uint32_t compression = u32At(dib, 16);
  const std::uint32_t coloursUsed = u32At(dib, 32);

  // Only the 40-byte header has its masks behind it, three or four of 4 bytes each; longer headers
  // contain them.
  std::uint64_t masks = 0;
  if (headerSize == 40 && compression == kBitFields) masks = 12;
  if (headerSize == 40 && compression == kAlphaBitFields) masks = 16;
  std::uint64_t palette = coloursUsed;
  // Zero colours used means a full palette: 8 bits give 256 entries of 4 bytes, so with a 40-byte
  // header the pixels start at 14 + 40 + 1024 = 1078.
  if (palette == 0 && bitCount >= 1 && bitCount <= 8) palette = std::uint64_t(1) << bitCount;
  const std::uint64_t pixelOffset = kFileHeader + headerSize + masks + 4 * palette;
  if (dib.size() < pixelOffset - kFileHeader) return std::nullopt;
  if (!holdsItsPixels(dib, pixelOffset - kFileHeader, compression, bitCount)) return std::nullopt;
  // The file's length is a 32-bit field.
  if (dib.size() + kFileHeader > 0xFFFFFFFFu) return std::nullopt;

  std::vector<std::uint8_t> file(dib.size() + kFileHeader, 0);
  file[0] = 'B';
  file[1] = 'M';
  putU32(file, 2, std::uint32_t(file.size()));
  putU32(file, 10, std::uint32_t(pixelOffset));
  std::copy(dib.begin(), dib.end(), file.begin() + kFileHeader);
  if (bitCount == 32) opaqueIfNoAlpha(file, dib, headerSize, compression, pixelOffset);
  return file;
}

}  // namespace mirelvoss
