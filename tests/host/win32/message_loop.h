#pragma once
// Runs the test thread's messages until a condition holds or the time is up; finds files
// beside the test program.

#include <windows.h>

#include <functional>
#include <string>

namespace mirelvoss::host::win32::testing {

inline void pumpMessages() {
  MSG message;
  while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
}

inline bool waitFor(const std::function<bool()>& condition, DWORD timeoutMs = 15000) {
  const ULONGLONG end = GetTickCount64() + timeoutMs;
  for (;;) {
    pumpMessages();
    if (condition()) return true;
    if (GetTickCount64() >= end) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
}

// A path relative to the test program's folder, with forward slashes allowed.
inline std::wstring besideTest(std::wstring relative) {
  wchar_t self[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring path(self);
  path.resize(path.find_last_of(L'\\') + 1);
  for (auto& c : relative) c = c == L'/' ? L'\\' : c;
  wchar_t full[MAX_PATH] = {};
  GetFullPathNameW((path + relative).c_str(), MAX_PATH, full, nullptr);
  return full;
}

}  // namespace mirelvoss::host::win32::testing
