#include "app/platform/windows/zone_mark.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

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

std::vector<std::wstring> entriesOf(const std::wstring& folder) {
  std::vector<std::wstring> names;
  WIN32_FIND_DATAW found{};
  HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    const std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") names.push_back(name);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return names;
}

// The file's named streams, as the file system lists them ("::$DATA" is the file itself).
std::vector<std::wstring> streamsOf(const std::wstring& path) {
  std::vector<std::wstring> names;
  WIN32_FIND_STREAM_DATA found{};
  HANDLE search = FindFirstStreamW(path.c_str(), FindStreamInfoStandard, &found, 0);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    if (std::wstring(found.cStreamName) != L"::$DATA") names.push_back(found.cStreamName);
  } while (FindNextStreamW(search, &found));
  FindClose(search);
  return names;
}

// A plain file that happens to be named "<file>:Zone.Identifier" is not the mark: the mark is
// a stream of the saved file, and where the file system has none, nothing else is made.
TEST(ZoneMark, TheMarkIsAStreamOfTheSavedFileOrNothingAtAll) {
  wchar_t temp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  const std::wstring folder =
      std::wstring(temp) + L"mirelvoss-zone-" + std::to_wstring(GetTickCount64());
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  const std::wstring path = folder + L"\\photo.jpg";
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  WriteFile(file, "photo", 5, &written, nullptr);
  CloseHandle(file);

  const bool marked = markFromInternet(std::u16string(path.begin(), path.end()));
  std::printf("zone mark %s\n", marked ? "written" : "not supported here");
  EXPECT_EQ(readAll(path), "photo");
  EXPECT_EQ(entriesOf(folder), std::vector<std::wstring>{L"photo.jpg"});
  if (marked) {
    EXPECT_EQ(streamsOf(path), std::vector<std::wstring>{L":Zone.Identifier:$DATA"});
    EXPECT_EQ(readAll(path + L":Zone.Identifier"), "[ZoneTransfer]\r\nZoneId=3\r\n");
  }
  for (const auto& name : entriesOf(folder)) DeleteFileW((folder + L"\\" + name).c_str());
  RemoveDirectoryW(folder.c_str());

  // A file that is gone: the failure is swallowed.
  EXPECT_FALSE(markFromInternet(u"Q:\\no\\such\\folder\\file.jpg"));
}

}  // namespace
}  // namespace mirelvoss
