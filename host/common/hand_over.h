#pragma once
// What a second start hands to the running instance: its arguments, as one bounded message
// over the host's local channel (a socket or a pipe). The running instance takes only links of
// the program's own scheme from them, and comes to the front unless the start was one for the
// tray.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirelvoss::host {

// A hand-over carries a few arguments; a larger message is no hand-over.
inline constexpr std::size_t kMaxHandOverBytes = 64 * 1024;

// True for a link of the program's own scheme, "mirelvoss:" in any letter case.
bool isSchemeLink(std::u16string_view argument);

struct HandOver {
  std::vector<std::string> links;  // UTF-8, in the order given
  bool bringToFront = true;
};
HandOver readHandOver(const std::vector<std::u16string>& arguments);

// Each argument as UTF-8 followed by a NUL. Empty when the arguments do not fit
// `kMaxHandOverBytes` (an argument that is no valid UTF-16 travels as "").
std::optional<std::string> encodeHandOver(const std::vector<std::u16string>& arguments);
// The arguments again; nullopt for a message that is too long, does not end with a NUL or
// holds invalid UTF-8.
std::optional<std::vector<std::u16string>> decodeHandOver(std::string_view message);

}  // namespace mirelvoss::host
