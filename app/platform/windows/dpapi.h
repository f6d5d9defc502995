#pragma once
// The data-protection step of the secret store: bytes sealed to the current Windows user and
// opened again, as one synchronous call each. Qt-free, so that the cross build tests it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mirelvoss {

using DpapiBytes = std::vector<std::uint8_t>;

struct DpapiError {
  std::string op;                   // "protect" or "unprotect"
  std::optional<std::string> code;  // "0x80070005"; none when no call failed

  // "SecretStoreException(op[, code])"
  std::string text() const;
};

struct DpapiOutcome {
  std::optional<DpapiBytes> bytes;  // set on success
  DpapiError error;                 // meaningful when bytes is empty
  bool ok() const { return bytes.has_value(); }
};

// Protection bound to the current user, without description, entropy or user interface.
DpapiOutcome dpapiProtect(const DpapiBytes& bytes);
DpapiOutcome dpapiUnprotect(const DpapiBytes& bytes);

// A Windows error as the store reports it: e other than 0 becomes the result code
// (e AND 0xFFFF) OR 0x80070000, written "0x" and upper-case hexadecimal digits; 0 is "0x0".
std::string dpapiErrorCode(std::uint32_t error);

}  // namespace mirelvoss
