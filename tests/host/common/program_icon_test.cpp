#include "host/common/program_icon.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace mirelvoss::host {
namespace {

unsigned read16(const std::string& bytes, std::size_t at) {
  return unsigned(std::uint8_t(bytes[at])) | unsigned(std::uint8_t(bytes[at + 1])) << 8;
}
std::uint32_t read32(const std::string& bytes, std::size_t at) {
  return read16(bytes, at) | std::uint32_t(read16(bytes, at + 2)) << 16;
}

TEST(ProgramIcon, TheRoundedSquareCarriesTwoSpeechMarks) {
  const std::vector<Argb> pixels = programIconPixels(64);
  ASSERT_EQ(pixels.size(), 64u * 64u);
  auto at = [&](int x, int y) { return pixels[std::size_t(y) * 64 + x]; };
  EXPECT_EQ(at(0, 0), 0u);  // the rounded corner is transparent
  EXPECT_EQ(at(32, 2), 0xFF1F3A5Fu);
  EXPECT_EQ(at(18, 24), 0xFFF2F4F7u);  // the first mark, at the left
  EXPECT_EQ(at(46, 44), 0xFF7FC8A9u);  // the second, over it at the right
  EXPECT_TRUE(programIconPixels(0).empty());
}

TEST(ProgramIcon, TheIconFileListsEachSizeWithItsImage) {
  const std::string file = programIconFile();
  ASSERT_GE(file.size(), 6u);
  EXPECT_EQ(read16(file, 0), 0u);
  EXPECT_EQ(read16(file, 2), 1u);
  const std::size_t count = read16(file, 4);
  ASSERT_EQ(count, std::size(kIconFileSizes));
  std::size_t next = 6 + 16 * count;
  for (std::size_t i = 0; i < count; ++i) {
    SCOPED_TRACE(kIconFileSizes[i]);
    const std::size_t entry = 6 + 16 * i;
    const int size = kIconFileSizes[i];
    EXPECT_EQ(std::uint8_t(file[entry]), size == 256 ? 0 : size);
    EXPECT_EQ(read16(file, entry + 6), 32u);
    const std::uint32_t length = read32(file, entry + 8), offset = read32(file, entry + 12);
    EXPECT_EQ(offset, next);
    // Header, pixels and a mask of rows padded to four bytes.
    EXPECT_EQ(length, 40u + 4u * size * size + (size + 31) / 32 * 4 * size);
    ASSERT_LE(std::size_t(offset) + length, file.size());
    EXPECT_EQ(read32(file, offset + 8), std::uint32_t(2 * size));  // image and mask
    // The first pixel written is the bottom-left one.
    EXPECT_EQ(read32(file, offset + 40), programIconPixels(size)[std::size_t(size - 1) * size]);
    next = offset + length;
  }
  EXPECT_EQ(next, file.size());
}

}  // namespace
}  // namespace mirelvoss::host
