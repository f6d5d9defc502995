#pragma once
// Reading one string value of the Windows registry, and the microphone privacy switches that
// are read with it. Qt-free, so that the cross build tests it.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace mirelvoss {

// The text of a REG_SZ value of at most 255 units under HKEY_LOCAL_MACHINE (machine) or
// HKEY_CURRENT_USER; none for a missing key or value, another type or a longer text.
std::optional<std::u16string> readRegistryText(bool machine, std::u16string_view key,
                                               std::u16string_view value);

using RegistryTextReader = std::function<std::optional<std::u16string>(
    bool machine, std::u16string_view key, std::u16string_view value)>;

// Windows keeps the value "Value" at "Deny" while a switch is off: the machine's switch, the
// user's switch for all programs, then the user's switch for desktop programs. The microphone
// is off when one of them is exactly "Deny"; anything else, or nothing, is not off.
bool microphoneOff(const RegistryTextReader& read);

// The system's privacy page for the microphone.
inline constexpr char16_t kMicrophoneSettings[] = u"ms-settings:privacy-microphone";
// Opens the microphone's privacy page with the address's default handler; false when it
// could not be opened. Never an error.
bool openMicrophoneSettings() noexcept;

}  // namespace mirelvoss
