#pragma once
// What the Windows headers of mingw-w64 lack and the host uses, declared here once with the
// values that the system's documentation gives. Include after <windows.h>.

#include <windows.h>

#ifndef DWMWA_USE_IMMERSIVE_DARK_MODE
#define DWMWA_USE_IMMERSIVE_DARK_MODE 20
#endif
#ifndef DWMWA_WINDOW_CORNER_PREFERENCE
#define DWMWA_WINDOW_CORNER_PREFERENCE 33
#endif
#ifndef DWMWCP_ROUND
#define DWMWCP_ROUND 2
#endif

namespace mirelvoss::host::win32 {

// Functions that older systems lack; the host looks them up by name in user32 at run time.
using EnableNonClientDpiScalingFn = BOOL(WINAPI*)(HWND);
using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
using GetSystemMetricsForDpiFn = int(WINAPI*)(int, UINT);
using AdjustWindowRectExForDpiFn = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);
// shcore's per-monitor DPI query (MDT_EFFECTIVE_DPI is 0).
using GetDpiForMonitorFn = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
// Only under wine: ntdll names the wine version.
using WineGetVersionFn = const char*(CDECL*)();

}  // namespace mirelvoss::host::win32
