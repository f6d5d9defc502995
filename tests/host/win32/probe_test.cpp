// Which system functions answer here, for reading the other tests' results: under wine some
// of them are missing or answer as wine documents.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>

#include "host/win32/utilities.h"
#include "host/win32/win32_missing.h"

namespace mirelvoss::host::win32 {
namespace {

TEST(Win32Probe, PrintsWhichFunctionsAnswer) {
  const auto wineVersion = systemFunction<WineGetVersionFn>(L"ntdll.dll", "wine_get_version");
  std::printf("system: %s\n",
              wineVersion ? (std::string("wine ") + wineVersion()).c_str() : "Windows");
  const struct {
    const wchar_t* library;
    const char* name;
  } functions[] = {
      {L"user32.dll", "EnableNonClientDpiScaling"},
      {L"user32.dll", "GetDpiForWindow"},
      {L"user32.dll", "GetSystemMetricsForDpi"},
      {L"user32.dll", "AdjustWindowRectExForDpi"},
      {L"shcore.dll", "GetDpiForMonitor"},
      {L"dwmapi.dll", "DwmSetWindowAttribute"},
      {L"dwmapi.dll", "DwmExtendFrameIntoClientArea"},
  };
  for (const auto& f : functions) {
    const bool present = systemFunction<FARPROC>(f.library, f.name) != nullptr;
    std::printf("%-32s %s\n", f.name, present ? "present" : "missing");
  }
  SUCCEED();
}

}  // namespace
}  // namespace mirelvoss::host::win32
