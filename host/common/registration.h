#pragma once
// The per-user registrations that tie the program to the desktop: the URL scheme
// "mirelvoss", the autostart entry (hidden in the tray at log-on) and the toast activator's
// server command. The rules are written over small ports; the Windows registry's layout of
// them is here too (over `RegistryPort`), so that it is tested without Windows.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mirelvoss::host {

// The path between double quotes.
std::u16string quotedPath(std::u16string_view programPath);
// `"P" --tray`, or empty when the path is empty.
std::u16string autostartCommand(std::u16string_view programPath);

// Where the scheme is registered.
class UrlSchemePort {
 public:
  virtual ~UrlSchemePort() = default;
  // The command the desktop runs for a link; compared exactly with the stored one.
  virtual std::u16string openCommand(std::u16string_view programPath) const = 0;
  // The stored command, empty when none.
  virtual std::u16string storedOpenCommand() = 0;
  // Writes the whole registration; false when a write failed.
  virtual bool write(std::u16string_view programPath) = 0;
};

// At every start: writes only when the stored command differs (letter case counts), so a
// moved program registers itself again. False for an empty path or a failed write.
bool registerUrlScheme(UrlSchemePort& port, std::u16string_view programPath);

// Where the autostart entry lives.
class AutostartPort {
 public:
  virtual ~AutostartPort() = default;
  // The entry's command, empty when none.
  virtual std::u16string storedCommand() = 0;
  virtual void writeCommand(std::u16string_view command) = 0;
  virtual void deleteCommand() = 0;
  // Whether the user turned the entry off in the desktop's start-up settings.
  virtual bool turnedOff() = 0;
  virtual void deleteOffMark() = 0;
};

// The stored command is ours: ours is not empty and both agree ignoring letter case.
bool autostartIsOurs(AutostartPort& port, std::u16string_view command);
bool isAutostartOn(AutostartPort& port, std::u16string_view command);
// On writes our command and clears the user's off mark; off deletes the entry only when it
// is ours (another copy's entry is left alone). Returns `isAutostartOn` afterwards.
bool setAutostart(AutostartPort& port, std::u16string_view command, bool on);

// The current user's registry hive. Subkeys and names as Windows spells them; the empty
// name is a key's default value.
class RegistryPort {
 public:
  virtual ~RegistryPort() = default;
  // nullopt when missing, not a string, or the read failed. `maxBytes` bounds the read as
  // a buffer of that size would (the terminator included).
  virtual std::optional<std::u16string> readString(std::u16string_view subkey,
                                                   std::u16string_view name,
                                                   std::size_t maxBytes) = 0;
  // nullopt when missing or longer than maxBytes.
  virtual std::optional<std::vector<std::uint8_t>> readBinary(std::u16string_view subkey,
                                                              std::u16string_view name,
                                                              std::size_t maxBytes) = 0;
  virtual bool writeString(std::u16string_view subkey, std::u16string_view name,
                           std::u16string_view value) = 0;
  virtual bool deleteValue(std::u16string_view subkey, std::u16string_view name) = 0;
};

inline constexpr char16_t kSchemeKey[] = u"Software\\Classes\\mirelvoss";
inline constexpr char16_t kSchemeIconKey[] = u"Software\\Classes\\mirelvoss\\DefaultIcon";
inline constexpr char16_t kSchemeCommandKey[] =
    u"Software\\Classes\\mirelvoss\\shell\\open\\command";
inline constexpr char16_t kRunKey[] = u"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr char16_t kApprovedRunKey[] =
    u"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";
inline constexpr char16_t kRunValueName[] = u"Mirelvoss";
inline constexpr char16_t kToastActivatorClsid[] = u"{CE1E9F60-BDF9-4AC2-813D-5CCEC64F67C4}";

// A default value as a string: empty when missing, not a string, empty or unreadable;
// cut at the first NUL.
std::u16string readDefaultValue(RegistryPort& registry, std::u16string_view subkey);

// The scheme under Software\Classes: the open command is `"P" "%1"`; the four values are
// written in order and the first failure stops.
class RegistryUrlScheme : public UrlSchemePort {
 public:
  explicit RegistryUrlScheme(RegistryPort& registry) : registry_(registry) {}
  std::u16string openCommand(std::u16string_view programPath) const override;
  std::u16string storedOpenCommand() override;
  bool write(std::u16string_view programPath) override;

 private:
  RegistryPort& registry_;
};

// The Run value "Mirelvoss" and its StartupApproved mark (bit 0 of the first byte of at
// most 12 bytes: the user turned it off).
class RegistryAutostart : public AutostartPort {
 public:
  explicit RegistryAutostart(RegistryPort& registry) : registry_(registry) {}
  std::u16string storedCommand() override;
  void writeCommand(std::u16string_view command) override;
  void deleteCommand() override;
  bool turnedOff() override;
  void deleteOffMark() override;

 private:
  RegistryPort& registry_;
};

// The toast activator's local server: `"P"` as the default value of
// Software\Classes\CLSID\<class id>\LocalServer32, written unless it already holds the same
// text ignoring case. False when nothing was (or needed to be) written successfully.
bool registerToastServer(RegistryPort& registry, std::u16string_view programPath);

}  // namespace mirelvoss::host
