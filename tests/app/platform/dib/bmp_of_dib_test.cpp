/*
 * Checks the step that puts a 14-byte file header before a device-independent bitmap to make a
 * complete BMP file. Dib builds such bitmaps from a few fields, and some tests then overwrite or
 * cut bytes to make them inconsistent. The tests cover where the pixels are said to start, which
 * bitmaps are refused, and when an alpha channel of zeros is made opaque.
 */
#include "app/platform/dib/bmp_of_dib.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace mirelvoss {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Writes the lowest byte first, as the format stores numbers: 0x00336699 becomes 99 66 33 00. The
// four bytes must already exist.
void put32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = std::uint8_t(v >> (8 * i));
}
std::uint32_t get32(const Bytes& b, std::size_t at) {
  // The top byte is made unsigned before it is shifted, since as an int a byte of 0x80 or more
  // would reach the sign bit.
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | std::uint32_t(b[at + 3]) << 24;
}

// The defaults describe a valid 2 by 2 bitmap with 32 bits a pixel and no compression, so a case
// names only what it changes.
struct Dib {
  std::uint32_t header = 40;
  std::int32_t width = 2, height = 2;
  std::uint16_t planes = 1, bits = 32;
  std::uint32_t compression = 0, coloursUsed = 0;
  std::size_t extra = 0;        // bytes of masks and palette after the header
  std::uint32_t alphaMask = 0;  // written at offset 52 when there is room

  // The header, `extra` bytes, then the pixels: one row per line, each pixel's bytes `pixel`.
  Bytes build(std::uint32_t pixel = 0x00336699) const {
    // Rows are padded to a multiple of four bytes: 2 pixels of 24 bits are 48 bits, (48 + 31) / 32
    // = 2 words, so 8 bytes. The height may be negative, hence the absolute values.
    const std::size_t stride = (std::size_t(std::abs(width)) * bits + 31) / 32 * 4;
    // Room for the fields below even when the header claims to be shorter.
    const std::size_t head = std::max<std::size_t>(header, 40);
    // Everything starts as zero, so masks and palette entries that are not set below stay zero.
    Bytes b(head + extra + stride * std::size_t(std::abs(height)), 0);
    put32(b, 0, header);
    put32(b, 4, std::uint32_t(width));
    put32(b, 8, std::uint32_t(height));
    b[12] = std::uint8_t(planes);
    b[13] = std::uint8_t(planes >> 8);
    b[14] = std::uint8_t(bits);
    put32(b, 16, compression);
    put32(b, 32, coloursUsed);
    // Offset 52 lies inside a header of 56 bytes or more, or is the fourth mask after a 40-byte
    // one (40 + 12). With only three masks it would be the first pixel.
    if (b.size() >= 56 && (header >= 56 || extra >= 16)) put32(b, 52, alphaMask);
    if (bits == 32) {
      for (std::size_t at = head + extra; at + 4 <= b.size(); at += 4) put32(b, at, pixel);
    }
    return b;
  }
};

std::uint32_t pixelOffsetOf(const Bytes& file) {
  return get32(file, 10);
}

TEST(BmpOfDib, TheFileHeaderFramesTheDibUnchanged) {
  // 24 bits leave no room for alpha, so the bytes after the file header must equal the input
  // exactly.
  const Bytes dib = Dib{.bits = 24}.build();
  const auto file = bmpOfDib(dib);
  ASSERT_TRUE(file);
  ASSERT_EQ(file->size(), dib.size() + 14);
  EXPECT_EQ((*file)[0], 'B');
  EXPECT_EQ((*file)[1], 'M');
  EXPECT_EQ(get32(*file, 2), file->size());
  EXPECT_EQ(get32(*file, 6), 0u);
  EXPECT_EQ(pixelOffsetOf(*file), 54u);
  EXPECT_EQ(Bytes(file->begin() + 14, file->end()), dib);
}

TEST(BmpOfDib, HeadersMasksAndPalettesPlaceThePixels) {
  struct Case {
    const char* name;
    Dib dib;
    // The expected offset is 14 plus the header, the masks and the palette at four bytes a colour.
    // Two colours after a 40-byte header give 14 + 40 + 8 = 62, and a full 8-bit palette gives 54
    // + 1024.
    std::optional<std::uint32_t> pixelOffset;  // none: refused
  } cases[] = {
      {"header 40", {.header = 40, .bits = 24}, 54},
      {"header 52", {.header = 52, .bits = 24}, 66},
      {"header 56", {.header = 56, .bits = 24}, 70},
      {"header 108", {.header = 108, .bits = 24}, 122},
      {"header 124", {.header = 124, .bits = 24}, 138},
      {"header 64 is not one of ours", {.header = 64, .bits = 24}, std::nullopt},
      {"the old 12-byte header", {.header = 12, .bits = 24}, std::nullopt},
      {"two planes", {.planes = 2, .bits = 24}, std::nullopt},
      {"bit fields after a 40-byte header", {.compression = 3, .extra = 12}, 66},
      {"alpha bit fields after a 40-byte header", {.compression = 6, .extra = 16}, 70},
      {"bit fields inside a 56-byte header", {.header = 56, .compression = 3}, 70},
      {"8 bits, full palette", {.bits = 8, .extra = 1024}, 54 + 1024},
      {"8 bits, palette cut short", {.bits = 8, .extra = 1020}, std::nullopt},
      {"8 bits, 2 colours used", {.bits = 8, .coloursUsed = 2, .extra = 8}, 62},
      {"1 bit, 2 colours", {.bits = 1, .extra = 8}, 62},
      {"4 bits, 16 colours", {.bits = 4, .extra = 64}, 118},
      {"24 bits with colours used", {.bits = 24, .coloursUsed = 3, .extra = 12}, 66},
  };
  for (const auto& c : cases) {
    const auto file = bmpOfDib(c.dib.build());
    if (!c.pixelOffset) {
      EXPECT_FALSE(file) << c.name;
      continue;
    }
    ASSERT_TRUE(file) << c.name;
    EXPECT_EQ(pixelOffsetOf(*file), *c.pixelOffset) << c.name;
  }
}

TEST(BmpOfDib, ShortOrBoastfulBitmapsGiveNothing) {
  // Each row takes 12 bytes, so the whole is 40 + 36 = 76 bytes and one byte less must be refused.
  const Bytes whole = Dib{.width = 4, .height = 3, .bits = 24}.build();
  EXPECT_FALSE(bmpOfDib(Bytes(whole.begin(), whole.end() - 1)));  // last row cut
  EXPECT_FALSE(bmpOfDib(Bytes(whole.begin(), whole.begin() + 39)));
  EXPECT_FALSE(bmpOfDib(Bytes{}));
  Bytes header108 = Dib{.header = 108, .bits = 24}.build();
  EXPECT_FALSE(bmpOfDib(Bytes(header108.begin(), header108.begin() + 100)));

  // Sizes that overflow 32 or 64 bits when multiplied, in a bitmap of a few bytes.
  Bytes huge = Dib{.width = 1, .height = 1}.build();
  // With 32 bits a pixel a row would take 2^33 bytes, and 2^31 rows of that make 2^64, which wraps
  // to 0 in 64 bits and would seem to fit.
  put32(huge, 4, 0x80000000u);
  put32(huge, 8, 0x80000000u);
  EXPECT_FALSE(bmpOfDib(huge));
  Bytes palette = Dib{.bits = 8, .extra = 1024}.build();
  // Four bytes for each of these colours no longer fit in 32 bits; the product would wrap to
  // 0xFFFFFFFC.
  put32(palette, 32, 0xFFFFFFFFu);
  EXPECT_FALSE(bmpOfDib(palette));
  Bytes wide = Dib{.width = 1, .height = 1}.build();
  wide[14] = 0xFF;
  wide[15] = 0xFF;  // 65535 bits a pixel
  put32(wide, 4, 0x7FFFFFFFu);
  EXPECT_FALSE(bmpOfDib(wide));

  // A compressed bitmap's length is the decoder's to check.
  Bytes rle = Dib{.bits = 8, .compression = 1, .extra = 1024}.build();
  // Cut to header and palette, with no pixel bytes left, and still accepted.
  rle.resize(40 + 1024);
  EXPECT_TRUE(bmpOfDib(rle));
}

TEST(BmpOfDib, AnAllZeroAlphaChannelIsMadeOpaqueWhereTheMaskSaysWhereItIs) {
  struct Case {
    const char* name;
    Dib dib;
    bool repaired;
  } cases[] = {
      {"plain 32 bits", {}, true},
      {"bottom-up with negative height", {.height = -2}, true},
      {"bit fields after a 40-byte header have no alpha mask",
       {.compression = 3, .extra = 12},
       false},
      {"bit fields in a 56-byte header, alpha in the top byte",
       {.header = 56, .compression = 3, .alphaMask = 0xFF000000},
       true},
      {"alpha bit fields after a 40-byte header",
       {.compression = 6, .extra = 16, .alphaMask = 0xFF000000},
       true},
      {"alpha in the low byte", {.header = 108, .compression = 3, .alphaMask = 0x000000FF}, true},
      {"a mask of half a byte", {.header = 124, .compression = 3, .alphaMask = 0x0F000000}, false},
      {"a compressed 32-bit bitmap", {.compression = 4}, false},
  };
  for (const auto& c : cases) {
    // An uncompressed bitmap states no mask, so its alpha is taken to be the top byte. With
    // compression the mask comes from the case, and zero means that there is none.
    const std::uint32_t mask = c.dib.compression == 0 ? 0xFF000000 : c.dib.alphaMask;
    // Colour everywhere but where the alpha is.
    const std::uint32_t pixel = 0x00223344 & ~mask;
    const auto file = bmpOfDib(c.dib.build(pixel));
    ASSERT_TRUE(file) << c.name;
    // Repair sets every alpha bit and leaves the colour alone: with the mask 0x000000FF,
    // 0x00223300 becomes 0x002233FF.
    const std::uint32_t wanted = pixel | (c.repaired ? mask : 0);
    for (std::size_t at = pixelOffsetOf(*file); at < file->size(); at += 4) {
      EXPECT_EQ(get32(*file, at), wanted) << c.name << " at " << at;
    }
  }

  // One pixel with alpha: the bitmap means its alpha, zeros included.
  Bytes some = Dib{}.build(0x00112233);
  // Byte 7 of the pixels is the top byte of the second one, so a single pixel gets alpha 0x80 and
  // the others keep zero.
  some[40 + 7] = 0x80;
  const auto kept = bmpOfDib(some);
  ASSERT_TRUE(kept);
  EXPECT_EQ(Bytes(kept->begin() + 14, kept->end()), some);
}

}  // namespace
}  // namespace mirelvoss
