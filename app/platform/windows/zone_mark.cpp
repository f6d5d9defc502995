#include "app/platform/windows/zone_mark.h"

#include <windows.h>

namespace mirelvoss {

namespace {

// Whether the file's volume keeps named streams. Elsewhere (FAT, some network shares, wine's
// folders) "<file>:Zone.Identifier" would be refused or, worse, be made as a file of its own
// beside the saved one.
bool keepsStreams(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD flags = 0;
  const bool known =
      GetVolumeInformationByHandleW(file, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0);
  CloseHandle(file);
  return known && (flags & FILE_NAMED_STREAMS);
}

}  // namespace

bool markFromInternet(const std::u16string& path) noexcept {
  try {
    const std::wstring name(path.begin(), path.end());
    if (!keepsStreams(name)) return false;
    const std::wstring stream = name + L":Zone.Identifier";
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
