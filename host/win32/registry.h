#pragma once
// The current user's registry hive behind the portable registration rules: the URL scheme,
// autostart and the toast server are written here exactly as the rules lay them out.

#include "host/common/registration.h"

namespace mirelvoss::host::win32 {

class CurrentUserRegistry : public RegistryPort {
 public:
  // Only REG_SZ values are read as strings and only REG_BINARY values as bytes; a value of
  // another type reads as absent.
  std::optional<std::u16string> readString(std::u16string_view subkey, std::u16string_view name,
                                           std::size_t maxBytes) override;
  std::optional<std::vector<std::uint8_t>> readBinary(std::u16string_view subkey,
                                                      std::u16string_view name,
                                                      std::size_t maxBytes) override;
  // REG_SZ with its length in bytes, the terminator included; the key is made when missing.
  bool writeString(std::u16string_view subkey, std::u16string_view name,
                   std::u16string_view value) override;
  // True when the value is gone, also when it was not there.
  bool deleteValue(std::u16string_view subkey, std::u16string_view name) override;
};

// At start-up: the scheme "mirelvoss" for the program at `programPath`.
bool registerUrlScheme(std::u16string_view programPath);

}  // namespace mirelvoss::host::win32
