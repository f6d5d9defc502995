#pragma once
// The host's small utilities on Windows: the program's path, its arguments, the debug
// console, the wide texts of the system, log lines, and functions looked up at run time.

#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

namespace mirelvoss::host::win32 {

// On Windows wchar_t is one UTF-16 unit, so the two string kinds convert unit for unit.
inline std::wstring wide(std::u16string_view text) {
  return std::wstring(text.begin(), text.end());
}
inline std::u16string units(std::wstring_view text) {
  return std::u16string(text.begin(), text.end());
}

// The full path of the program's module: the buffer starts at 260 units and doubles while
// the path fills it; "" when the call fails.
std::u16string programPath();
// The module path as the first 260-unit buffer receives it, for the instance hash.
std::u16string modulePathForHash();
// The process's command line split by the shell's rules, without the program's name; empty
// when it cannot be split.
std::vector<std::u16string> commandLineArguments();
// The arguments the application receives, in UTF-8.
std::vector<std::string> entryArguments();

// Creates a console and points standard output and error at it; nothing when it cannot.
void attachDebugConsole();
// Attaches to the parent's console, or a new one when a debugger is attached.
void setUpConsole();

// One line on standard error and to the debugger, prefixed with the program's name.
void logLine(std::string_view line);

// Looks up a function by name in a system library; null when the library or the function is
// missing.
template <class Fn>
Fn systemFunction(const wchar_t* library, const char* name) {
  HMODULE module = GetModuleHandleW(library);
  if (!module) module = LoadLibraryExW(library, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!module) return nullptr;
  // Casting between function pointer types is how a looked-up function is typed.
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// The system's error code as text, e.g. "error 5".
std::string errorText(DWORD error);

}  // namespace mirelvoss::host::win32
