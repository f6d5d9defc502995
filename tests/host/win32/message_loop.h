#pragma once
// Runs the test thread's messages until a condition holds or the time is up.

#include <windows.h>

#include <functional>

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

}  // namespace mirelvoss::host::win32::testing
