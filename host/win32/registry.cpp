/*
 * Reads, writes and deletes single values under HKEY_CURRENT_USER, and registers the URL scheme by
 * handing such a port to the shared rules. Each operation is one API call that opens and closes
 * its own key, so the class keeps no handles or state.
 */
#include "host/win32/registry.h"

#include <windows.h>

#include "host/win32/utilities.h"

namespace mirelvoss::host::win32 {

std::optional<std::u16string> CurrentUserRegistry::readString(std::u16string_view subkey,
                                                              std::u16string_view name,
                                                              std::size_t maxBytes) {
  // With `maxBytes` 10 the buffer has 6 units, one more than the call is told about. A value that
  // does not fit fails and reads as absent; it is never cut short.
  std::wstring buffer(maxBytes / sizeof(wchar_t) + 1, L'\0');
  DWORD size = DWORD(maxBytes);
  const LSTATUS status = RegGetValueW(HKEY_CURRENT_USER, wide(subkey).c_str(), wide(name).c_str(),
                                      RRF_RT_REG_SZ, nullptr, buffer.data(), &size);
  if (status != ERROR_SUCCESS) return std::nullopt;
  // The size includes the terminator: "ab" reports 6 bytes, so 3 units, and the loop below leaves
  // 2.
  buffer.resize(size / sizeof(wchar_t));
  while (!buffer.empty() && buffer.back() == L'\0') buffer.pop_back();
  return units(buffer);
}

std::optional<std::vector<std::uint8_t>> CurrentUserRegistry::readBinary(std::u16string_view subkey,
                                                                         std::u16string_view name,
                                                                         std::size_t maxBytes) {
  std::vector<std::uint8_t> buffer(maxBytes);
  DWORD size = DWORD(maxBytes);
  const LSTATUS status = RegGetValueW(HKEY_CURRENT_USER, wide(subkey).c_str(), wide(name).c_str(),
                                      RRF_RT_REG_BINARY, nullptr, buffer.data(), &size);
  if (status != ERROR_SUCCESS) return std::nullopt;
  // An existing value without data gives an empty vector, not an absent one.
  buffer.resize(size);
  return buffer;
}

bool CurrentUserRegistry::writeString(std::u16string_view subkey, std::u16string_view name,
                                      std::u16string_view value) {
  const std::wstring data = wide(value);
  const DWORD bytes = DWORD((data.size() + 1) * sizeof(wchar_t));
  return RegSetKeyValueW(HKEY_CURRENT_USER, wide(subkey).c_str(), wide(name).c_str(), REG_SZ,
                         data.c_str(), bytes) == ERROR_SUCCESS;
}

bool CurrentUserRegistry::deleteValue(std::u16string_view subkey, std::u16string_view name) {
  const LSTATUS status =
      RegDeleteKeyValueW(HKEY_CURRENT_USER, wide(subkey).c_str(), wide(name).c_str());
  // A missing key gives the same code as a missing value.
  return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
}

bool registerUrlScheme(std::u16string_view programPath) {
  CurrentUserRegistry registry;
  RegistryUrlScheme scheme(registry);
  // The qualified name picks the shared rule, not this function.
  return host::registerUrlScheme(scheme, programPath);
}

}  // namespace mirelvoss::host::win32
