// What the program carries for the system to read before it runs: its icon (the same picture
// as on Linux), its manifest and its version.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "host/common/program_icon.h"
#include "host/common/text.h"
#include "host/win32/utilities.h"
#include "tests/host/win32/message_loop.h"

namespace mirelvoss::host::win32 {
namespace {

std::wstring programFile() {
  return testing::besideTest(wide(ascii16(MIRELVOSS_PROGRAM_FROM_TEST)));
}

// Reads the icon's colour bitmap as 32-bit pixels. Any failure gives an empty vector, which can't
// equal the drawn picture, so the comparison fails instead of passing by accident.
std::vector<Argb> iconPixels(HICON icon, int size) {
  ICONINFO info{};
  if (!GetIconInfo(icon, &info)) return {};
  BITMAPINFO format{};
  format.bmiHeader.biSize = sizeof format.bmiHeader;
  format.bmiHeader.biWidth = size;
  format.bmiHeader.biHeight = -size;  // rows from the top
  format.bmiHeader.biPlanes = 1;
  format.bmiHeader.biBitCount = 32;
  format.bmiHeader.biCompression = BI_RGB;
  std::vector<Argb> pixels(std::size_t(size) * size);
  HDC screen = GetDC(nullptr);
  const int rows =
      GetDIBits(screen, info.hbmColor, 0, size, pixels.data(), &format, DIB_RGB_COLORS);
  ReleaseDC(nullptr, screen);
  // GetIconInfo creates both bitmaps for the caller, who must delete them; the icon itself stays
  // with the test.
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  return rows == size ? pixels : std::vector<Argb>{};
}

TEST(Resources, TheProgramCarriesItsIconManifestAndVersion) {
  const std::wstring program = programFile();
  // Loaded as data, the program's resources can be read without running its code or loading the
  // libraries it imports.
  HMODULE module = LoadLibraryExW(program.c_str(), nullptr,
                                  LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_TRUE(module) << GetLastError();

  HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  ASSERT_TRUE(found);
  // The resource has no terminating zero, so its length must come from SizeofResource. The bytes
  // are copied into the string and no longer depend on the module.
  const auto* bytes = static_cast<const char*>(LockResource(LoadResource(module, found)));
  const std::string manifest(bytes, SizeofResource(module, found));
  for (const char* part :
       {"PerMonitorV2", "true/pm", "Microsoft.Windows.Common-Controls", "version=\"6.0.0.0\"",
        "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}", "asInvoker"}) {
    EXPECT_NE(manifest.find(part), std::string::npos) << part;
  }

  // The icon of every size the window, the tray and the shell ask for is the drawn picture.
  for (int size : {16, 24, 32, 48, 256}) {
    SCOPED_TRACE(size);
    // LoadImageW scales another size when the wanted one is absent, so only the pixel comparison
    // below shows that this size carries the drawn picture.
    HICON icon = static_cast<HICON>(
        LoadImageW(module, MAKEINTRESOURCEW(101), IMAGE_ICON, size, size, LR_DEFAULTCOLOR));
    ASSERT_TRUE(icon);
    EXPECT_EQ(iconPixels(icon, size), programIconPixels(size));
    DestroyIcon(icon);
  }
  FreeLibrary(module);

  DWORD ignored = 0;
  // A program without version data reports size 0, which leaves the vector empty.
  std::vector<BYTE> version(GetFileVersionInfoSizeW(program.c_str(), &ignored));
  ASSERT_FALSE(version.empty());
  ASSERT_TRUE(GetFileVersionInfoW(program.c_str(), 0, DWORD(version.size()), version.data()));
  // Looks up one named text of the version data. A missing name gives an empty string, so the
  // comparison fails and shows it.
  auto text = [&](const wchar_t* name) {
    void* value = nullptr;
    UINT length = 0;
    const std::wstring path = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
    if (!VerQueryValueW(version.data(), path.c_str(), &value, &length) || !length)
      return std::wstring();
    return std::wstring(static_cast<const wchar_t*>(value));
  };
  EXPECT_EQ(text(L"ProductName"), L"Mirelvoss");
  EXPECT_EQ(text(L"OriginalFilename"), L"Mirelvoss.exe");
  EXPECT_EQ(text(L"ProductVersion"), wide(ascii16(MIRELVOSS_VERSION)));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  // The root block is returned as a pointer into the version buffer: it needs no freeing and is
  // valid only as long as that buffer.
  ASSERT_TRUE(VerQueryValueW(version.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  EXPECT_EQ(fixed->dwFileType, DWORD(VFT_APP));
}

}  // namespace
}  // namespace mirelvoss::host::win32
