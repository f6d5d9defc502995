/*
 * Reads short registry strings, derives from three of them whether the microphone is off, and
 * opens the matching settings page. The check takes its reader as a parameter, and
 * readRegistryText fits that signature. No state is kept between calls.
 */
#include "app/platform/windows/registry_text.h"

#include <windows.h>

#include <shellapi.h>

namespace mirelvoss {

namespace {

// Counted in bytes, as RegGetValueW expects: 512 bytes are 256 two-byte units, 255 for text and
// one for the terminator.
constexpr DWORD kBufferBytes = 512;
constexpr char16_t kConsentKey[] =
    u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\CapabilityAccessManager\\ConsentStore\\"
    u"microphone";
constexpr char16_t kNonPackagedKey[] =
    u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\CapabilityAccessManager\\ConsentStore\\"
    u"microphone\\NonPackaged";

std::wstring wide(std::u16string_view text) {
  // Copying unit by unit is enough because wchar_t has 16 bits on Windows; surrogate pairs pass
  // unchanged.
  return std::wstring(text.begin(), text.end());
}

}  // namespace

std::optional<std::u16string> readRegistryText(bool machine, std::u16string_view key,
                                               std::u16string_view value) {
  wchar_t buffer[kBufferBytes / sizeof(wchar_t)] = {};
  DWORD size = kBufferBytes;
  const LSTATUS status =
      RegGetValueW(machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER, wide(key).c_str(),
                   wide(value).c_str(), RRF_RT_REG_SZ, nullptr, buffer, &size);
  if (status != ERROR_SUCCESS) return std::nullopt;
  // The system terminates what it returns; the last unit stays a terminator in any case.
  buffer[kBufferBytes / sizeof(wchar_t) - 1] = L'\0';
  return std::u16string(buffer, buffer + std::wcslen(buffer));
}

bool microphoneOff(const RegistryTextReader& read) {
  const struct {
    bool machine;
    const char16_t* key;
  } places[] = {{true, kConsentKey}, {false, kConsentKey}, {false, kNonPackagedKey}};
  for (const auto& place : places) {
    // A missing value is nullopt, which compares unequal to the text, so the search goes on to the
    // next place.
    if (read(place.machine, place.key, u"Value") == u"Deny") return true;
  }
  return false;
}

bool openMicrophoneSettings() noexcept {
  try {
    const std::wstring address = wide(kMicrophoneSettings);
    // Not through a command shell: the address goes to its registered handler as it is.
    const auto result = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", address.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    // ShellExecuteW signals success with a value above 32; lower values are error codes.
    return result > 32;
  } catch (...) {
    return false;
  }
}

}  // namespace mirelvoss
