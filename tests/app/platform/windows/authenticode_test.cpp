// The installer's signature check under wine: nothing unsigned, missing or nameless passes.
#include "app/platform/windows/authenticode.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

namespace mirelvoss {
namespace {

std::wstring tempFile(const wchar_t* name, const std::string& bytes) {
  wchar_t temp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  const std::wstring path = std::wstring(temp) + name + std::to_wstring(GetTickCount64()) + L".exe";
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD written = 0;
  WriteFile(file, bytes.data(), DWORD(bytes.size()), &written, nullptr);
  CloseHandle(file);
  return path;
}

std::u16string u16(const std::wstring& text) {
  return std::u16string(text.begin(), text.end());
}

TEST(Authenticode, UnsignedMissingAndUnnamedAreRefused) {
  // A real program without a signature: this test itself.
  wchar_t self[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  const std::wstring stub = tempFile(L"mirelvoss-unsigned-", "MZ not really a program");
  const std::wstring empty = tempFile(L"mirelvoss-empty-", "");
  struct Case {
    const char* name;
    std::u16string path;
    std::u16string publisher;
  };
  const Case cases[] = {
      {"an unsigned program", u16(self), u"Mirelvoss"},
      {"a file that is no program", u16(stub), u"Mirelvoss"},
      {"an empty file", u16(empty), u"Mirelvoss"},
      {"a file that is not there", u"C:\\nowhere\\mirelvoss-setup.exe", u"Mirelvoss"},
      {"no publisher named", u16(self), u""},
      {"no path", u"", u"Mirelvoss"},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(authenticodeSignedBy(c.path, c.publisher)) << c.name;
  }
  DeleteFileW(stub.c_str());
  DeleteFileW(empty.c_str());
}

}  // namespace
}  // namespace mirelvoss
