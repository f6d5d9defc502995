/*
 * Wraps the Win32 calls behind the host's path, argument, console and log helpers, and converts
 * the system's wide strings where they enter or leave. The functions keep no state of their own
 * between calls, and a path or argument list that cannot be read comes back empty.
 */
#include "host/win32/utilities.h"

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cstdio>
#include <iostream>

#include "host/common/instance.h"
#include "host/common/text.h"

namespace mirelvoss::host::win32 {

std::u16string programPath() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), DWORD(buffer.size()));
    if (length == 0) return {};
    // A cut-off path reports the full buffer size as its length, so only a shorter length is a
    // whole path: 300 units fail at 260 and fit at 520.
    if (length < buffer.size()) return units(std::wstring_view(buffer.data(), length));
    buffer.resize(buffer.size() * 2);
  }
}

std::u16string modulePathForHash() {
  wchar_t buffer[kModulePathUnits] = {};
  const DWORD length = GetModuleFileNameW(nullptr, buffer, DWORD(kModulePathUnits));
  return units(std::wstring_view(buffer, length));
}

std::vector<std::u16string> commandLineArguments() {
  int count = 0;
  LPWSTR* list = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!list) return {};
  std::vector<std::u16string> arguments;
  for (int i = 1; i < count; ++i) arguments.push_back(units(list[i]));
  // The list and its strings are one block from the shell call, so it is freed once, after the
  // texts are copied.
  LocalFree(list);
  return arguments;
}

std::vector<std::string> entryArguments() {
  return host::entryArguments(commandLineArguments());
}

void attachDebugConsole() {
  if (!AllocConsole()) return;
  if (!std::freopen("CONOUT$", "w", stdout)) _dup2(_fileno(stdout), 1);
  if (!std::freopen("CONOUT$", "w", stderr)) _dup2(_fileno(stdout), 2);
  std::ios::sync_with_stdio();
}

void setUpConsole() {
  if (!AttachConsole(ATTACH_PARENT_PROCESS) && IsDebuggerPresent()) attachDebugConsole();
}

void logLine(std::string_view line) {
  std::string text = "Mirelvoss: " + std::string(line) + "\n";
  std::fputs(text.c_str(), stderr);
  std::fflush(stderr);
  OutputDebugStringW(wide(utf8ToUtf16(text)).c_str());
}

std::string errorText(DWORD error) {
  return "error " + std::to_string(error);
}

}  // namespace mirelvoss::host::win32
