#include "app/platform/windows/zone_mark.h"

#include <windows.h>

namespace mirelvoss {

bool markFromInternet(const std::u16string& path) noexcept {
  try {
    const std::wstring stream = std::wstring(path.begin(), path.end()) + L":Zone.Identifier";
    HANDLE file = CreateFileW(stream.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    const DWORD length = sizeof kInternetZoneMark - 1;
    DWORD written = 0;
    const bool ok = WriteFile(file, kInternetZoneMark, length, &written, nullptr) &&
                    written == length && FlushFileBuffers(file);
    CloseHandle(file);
    return ok;
  } catch (...) {
    return false;
  }
}

}  // namespace mirelvoss
