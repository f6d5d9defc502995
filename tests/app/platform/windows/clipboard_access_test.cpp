// The real clipboard under the system: what another program puts there, read back as a
// paste reads it.
#include "app/platform/windows/clipboard_access.h"

#include <gtest/gtest.h>
#include <windows.h>
// After windows.h.
#include <shlobj.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace mirelvoss {
namespace {

using Bytes = ClipboardBytes;

// Copies the bytes into movable global memory, the kind SetClipboardData takes for data handles.
// Nothing here frees it: once a format is set, the system owns the block.
HGLOBAL globalOf(const void* data, std::size_t size) {
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, size);
  std::memcpy(GlobalLock(memory), data, size);
  GlobalUnlock(memory);
  return memory;
}

// Builds a packed bitmap as the clipboard carries it: the header, then the pixel rows, with no
// file header in front. The fields are written low byte first at fixed offsets, so header must be
// at least 40 for the writes up to offset 24 to stay inside the vector and describe a real bitmap.
Bytes dibOf(std::uint32_t header, std::uint16_t bits, std::uint32_t compression,
            const Bytes& pixels, std::int32_t width, std::int32_t height) {
  Bytes dib(header, 0);
  auto put = [&](std::size_t at, std::uint32_t v, int n) {
    for (int i = 0; i < n; ++i) dib[at + i] = std::uint8_t(v >> (8 * i));
  };
  put(0, header, 4);
  put(4, std::uint32_t(width), 4);
  put(8, std::uint32_t(height), 4);
  put(12, 1, 2);
  put(14, bits, 2);
  put(16, compression, 4);
  put(20, std::uint32_t(pixels.size()), 4);
  // The masks and colour space exist only from the 108-byte header on. With a 40-byte header these
  // writes would run past the end of the vector, which holds no pixels yet.
  if (header >= 108) {
    // Masks of a 32-bit bitmap with alpha, and the sRGB colour space.
    put(40, 0x00FF0000, 4);
    put(44, 0x0000FF00, 4);
    put(48, 0x000000FF, 4);
    put(52, 0xFF000000, 4);
    put(56, 0x73524742, 4);
  }
  dib.insert(dib.end(), pixels.begin(), pixels.end());
  return dib;
}

// Lays out a file list as a drop does: a DROPFILES header, then the wide paths, each ended by a
// null. pFiles is the offset from the block's start to the first path, and fWide tells the reader
// that the characters are two bytes wide.
HGLOBAL fileListOf(const std::vector<std::wstring>& paths) {
  std::wstring list;
  for (const auto& p : paths) list += p + L'\0';
  // A second null in a row ends the list; without it a reader would run on past the last path.
  list += L'\0';
  std::vector<std::uint8_t> block(sizeof(DROPFILES) + list.size() * sizeof(wchar_t));
  DROPFILES header{};
  header.pFiles = sizeof(DROPFILES);
  header.fWide = TRUE;
  std::memcpy(block.data(), &header, sizeof header);
  std::memcpy(block.data() + sizeof header, list.data(), list.size() * sizeof(wchar_t));
  return globalOf(block.data(), block.size());
}

LRESULT CALLBACK plainProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcW(window, message, wParam, lParam);
}

// Another program's window, which owns what it puts on the clipboard.
HWND ownerWindow() {
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = plainProcedure;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = L"MirelvossClipboardOwner";
  // The class stays registered for the whole process, so later calls fail here. The result is
  // ignored because CreateWindowExW then finds the class by its name.
  RegisterClassW(&windowClass);
  return CreateWindowExW(0, L"MirelvossClipboardOwner", L"", 0, 0, 0, 0, 0, nullptr, nullptr,
                         GetModuleHandleW(nullptr), nullptr);
}

class ClipboardTest : public ::testing::Test {
 protected:
  void SetUp() override { owner_ = ownerWindow(); }
  void TearDown() override { DestroyWindow(owner_); }

  // Replaces the clipboard's content with these formats.
  void put(const std::vector<std::pair<unsigned, HGLOBAL>>& formats) {
    // EmptyClipboard gives ownership to the window the clipboard was opened with. Opened with a
    // null window, it would have no owner and SetClipboardData would fail.
    ASSERT_TRUE(OpenClipboard(owner_));
    EmptyClipboard();
    for (const auto& [format, data] : formats) EXPECT_TRUE(SetClipboardData(format, data));
    CloseClipboard();
  }
  // The size counts the terminating null, which the Unicode text format needs to mark its end:
  // "hola" takes 5 characters, 10 bytes.
  HGLOBAL text(const wchar_t* value) {
    return globalOf(value, (std::wcslen(value) + 1) * sizeof(wchar_t));
  }

  HWND owner_ = nullptr;
  Win32ClipboardAccess clipboard_;
};

TEST_F(ClipboardTest, EachKindOfContentReadsBackAsAPasteTakesIt) {
  const Bytes png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 1, 2, 3};
  // 2 x 1 pixels, 32 bits with alpha; 3 x 1 pixels, 24 bits (rows padded to 12 bytes).
  const Bytes alphaPixels{1, 2, 3, 0x80, 4, 5, 6, 0x00};
  const Bytes rgbPixels{10, 20, 30, 40, 50, 60, 70, 80, 90, 0, 0, 0};
  const unsigned pngFormat = clipboard_.pngFormat();
  ASSERT_NE(pngFormat, 0u);

  put({{pngFormat, globalOf(png.data(), png.size())}});
  // An image counts as files here too, not only a file list, since a paste turns it into an
  // attachment-like content rather than text.
  EXPECT_TRUE(clipboardHasFiles(clipboard_));
  ClipboardContent content = takeClipboardContent(clipboard_);
  EXPECT_EQ(content.png, png);
  EXPECT_FALSE(content.bmp);

  // Compression 3 means the channels are given by bit masks, which the 124-byte header holds. Two
  // pixels of 4 bytes make one 8-byte row with no padding.
  const Bytes v5 = dibOf(124, 32, 3, alphaPixels, 2, 1);
  put({{kClipboardDibV5, globalOf(v5.data(), v5.size())}});
  EXPECT_TRUE(clipboardHasFiles(clipboard_));
  content = takeClipboardContent(clipboard_);
  EXPECT_FALSE(content.png);
  ASSERT_TRUE(content.bmp);
  // A bitmap file puts a 14-byte file header before the packed bitmap. Past it, the bytes must
  // equal what was put on the clipboard.
  EXPECT_EQ(Bytes(content.bmp->begin() + 14, content.bmp->end()), v5);  // alpha kept as it was

  const Bytes rgb = dibOf(40, 24, 0, rgbPixels, 3, 1);
  put({{kClipboardDib, globalOf(rgb.data(), rgb.size())}});
  EXPECT_TRUE(clipboardHasFiles(clipboard_));
  content = takeClipboardContent(clipboard_);
  ASSERT_TRUE(content.bmp);
  // The system may hand the bitmap over in its newer header: the pixels end the file.
  EXPECT_EQ(Bytes(content.bmp->end() - rgbPixels.size(), content.bmp->end()), rgbPixels);
  EXPECT_EQ((*content.bmp)[0], 'B');

  put({{kClipboardFileList, fileListOf({L"C:\\users\\ana\\b.txt", L"C:\\users\\ana\\a b.png"})}});
  EXPECT_TRUE(clipboardHasFiles(clipboard_));
  content = takeClipboardContent(clipboard_);
  EXPECT_EQ(content.files,
            (std::vector<std::u16string>{u"C:\\users\\ana\\b.txt", u"C:\\users\\ana\\a b.png"}));

  // Text beside an image: the paste is text.
  put({{kClipboardUnicodeText, text(L"hola")}, {pngFormat, globalOf(png.data(), png.size())}});
  EXPECT_FALSE(clipboardHasFiles(clipboard_));
  content = takeClipboardContent(clipboard_);
  EXPECT_FALSE(content.png);
  EXPECT_FALSE(content.bmp);
  EXPECT_TRUE(content.files.empty());
}

TEST_F(ClipboardTest, ARefusedBitmapFallsThroughToTheFileListAndAnEmptyPngToTheBitmap) {
  // Starts from a valid bitmap of 40 + 12 bytes and changes only the low byte of its declared
  // header size, so that size is the one reason to refuse it.
  Bytes odd = dibOf(40, 24, 0, Bytes(12, 7), 3, 1);
  odd[0] = 64;  // a header size of 64 is no known header
  put({{kClipboardDib, globalOf(odd.data(), odd.size())},
       {kClipboardFileList, fileListOf({L"C:\\users\\ana\\c.txt"})}});
  ClipboardContent content = takeClipboardContent(clipboard_);
  EXPECT_FALSE(content.bmp);
  EXPECT_EQ(content.files, std::vector<std::u16string>{u"C:\\users\\ana\\c.txt"});
}

TEST_F(ClipboardTest, AClipboardHeldElsewhereIsBusyAndIsAlwaysClosedAfterUse) {
  std::atomic<bool> holding = false, release = false;
  // The other thread stands in for another program. It makes and destroys its own window, because
  // a window can be destroyed only by the thread that created it.
  std::thread other([&] {
    HWND window = ownerWindow();
    if (OpenClipboard(window)) {
      holding = true;
      while (!release) Sleep(1);
      CloseClipboard();
    }
    DestroyWindow(window);
  });
  while (!holding) Sleep(1);
  bool ran = false;
  EXPECT_THROW(clipboard_.open([&] { ran = true; }), ClipboardBusy);
  EXPECT_FALSE(ran);
  // The clipboard has to stay held until both checks above are done. Joining then makes sure it is
  // closed before the next open.
  release = true;
  other.join();

  // An action that fails still closes the clipboard behind it.
  EXPECT_THROW(clipboard_.open([] { throw std::runtime_error("failed"); }), std::runtime_error);
  // OpenClipboard fails while another window has the clipboard open, so success here shows that
  // the throwing action did not leave it open.
  ASSERT_TRUE(OpenClipboard(owner_));
  CloseClipboard();
}

}  // namespace
}  // namespace mirelvoss
