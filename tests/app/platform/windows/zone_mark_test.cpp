#include "app/platform/windows/zone_mark.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

namespace mirelvoss {
namespace {

std::string readAll(const std::wstring& path) {
  HANDLE file =
      CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "<missing>";
  std::string text(4096, '\0');
  DWORD read = 0;
  ReadFile(file, text.data(), DWORD(text.size()), &read, nullptr);
  CloseHandle(file);
  text.resize(read);
  return text;
}

TEST(ZoneMark, TheSavedFileKeepsItsBytesWhetherOrNotTheMarkCouldBeWritten) {
  wchar_t temp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  const std::wstring path =
      std::wstring(temp) + L"mirelvoss-zone-" + std::to_wstring(GetTickCount64()) + L".jpg";
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  WriteFile(file, "photo", 5, &written, nullptr);
  CloseHandle(file);

  const bool marked = markFromInternet(std::u16string(path.begin(), path.end()));
  EXPECT_EQ(readAll(path), "photo");
  if (marked) {
    EXPECT_EQ(readAll(path + L":Zone.Identifier"), "[ZoneTransfer]\r\nZoneId=3\r\n");
  }
  std::printf("zone mark %s\n", marked ? "written" : "not supported here");
  DeleteFileW(path.c_str());

  // A file that is gone: the failure is swallowed.
  EXPECT_FALSE(markFromInternet(u"Q:\\no\\such\\folder\\file.jpg"));
}

}  // namespace
}  // namespace mirelvoss
