/*
 * Decides when the per-user registrations are written, read back or removed, and maps them onto
 * registry values. The free functions hold the decisions and take a port; the two Registry classes
 * carry out each port call as reads and writes on fixed keys. Stored text is compared with the
 * text for the current program path, so an entry left by a program at another path does not match.
 */
#include "host/common/registration.h"

#include "host/common/text.h"

namespace mirelvoss::host {

namespace {
// Counted in bytes, not units: room for 2047 UTF-16 units and the terminator.
constexpr std::size_t kReadBytes = 4096;
constexpr std::size_t kApprovalBytes = 12;
}  // namespace

std::u16string quotedPath(std::u16string_view programPath) {
  return u"\"" + std::u16string(programPath) + u"\"";
}

std::u16string autostartCommand(std::u16string_view programPath) {
  if (programPath.empty()) return {};
  return quotedPath(programPath) + u" --tray";
}

bool registerUrlScheme(UrlSchemePort& port, std::u16string_view programPath) {
  if (programPath.empty()) return false;
  if (port.storedOpenCommand() == port.openCommand(programPath)) return true;
  return port.write(programPath);
}

// Without the empty check, an empty command would match the empty text that stands for a missing
// entry.
bool autostartIsOurs(AutostartPort& port, std::u16string_view command) {
  return !command.empty() && equalsIgnoringCase(port.storedCommand(), command);
}

bool isAutostartOn(AutostartPort& port, std::u16string_view command) {
  return autostartIsOurs(port, command) && !port.turnedOff();
}

bool setAutostart(AutostartPort& port, std::u16string_view command, bool on) {
  if (on) {
    if (!command.empty()) {
      port.writeCommand(command);
      // A leftover off mark would keep `isAutostartOn` false even with our command stored.
      port.deleteOffMark();
    }
  } else if (autostartIsOurs(port, command)) {
    port.deleteCommand();
    port.deleteOffMark();
  }
  return isAutostartOn(port, command);
}

namespace {
std::u16string readStringValue(RegistryPort& registry, std::u16string_view subkey,
                               std::u16string_view name) {
  auto value = registry.readString(subkey, name, kReadBytes);
  if (!value) return {};
  // `equalsIgnoringCase` compares lengths first, so a NUL left in the value would make an equal
  // command look different.
  auto nul = value->find(u'\0');
  if (nul != std::u16string::npos) value->resize(nul);
  return *value;
}
}  // namespace

std::u16string readDefaultValue(RegistryPort& registry, std::u16string_view subkey) {
  return readStringValue(registry, subkey, u"");
}

std::u16string RegistryUrlScheme::openCommand(std::u16string_view programPath) const {
  return quotedPath(programPath) + u" \"%1\"";
}

std::u16string RegistryUrlScheme::storedOpenCommand() {
  return readDefaultValue(registry_, kSchemeCommandKey);
}

// The command goes last because it is the value `registerUrlScheme` compares: if an earlier write
// fails, the old command stays and the next start tries again.
bool RegistryUrlScheme::write(std::u16string_view programPath) {
  return registry_.writeString(kSchemeKey, u"", u"URL:Mirelvoss") &&
         registry_.writeString(kSchemeKey, u"URL Protocol", u"") &&
         registry_.writeString(kSchemeIconKey, u"", quotedPath(programPath) + u",0") &&
         registry_.writeString(kSchemeCommandKey, u"", openCommand(programPath));
}

std::u16string RegistryAutostart::storedCommand() {
  return readStringValue(registry_, kRunKey, kRunValueName);
}

void RegistryAutostart::writeCommand(std::u16string_view command) {
  registry_.writeString(kRunKey, kRunValueName, command);
}

void RegistryAutostart::deleteCommand() {
  registry_.deleteValue(kRunKey, kRunValueName);
}

bool RegistryAutostart::turnedOff() {
  auto mark = registry_.readBinary(kApprovedRunKey, kRunValueName, kApprovalBytes);
  // A missing, empty or oversized mark counts as not turned off. A first byte of 3 has bit 0 set
  // and means off; 2 does not.
  return mark && !mark->empty() && ((*mark)[0] & 1) != 0;
}

void RegistryAutostart::deleteOffMark() {
  registry_.deleteValue(kApprovedRunKey, kRunValueName);
}

bool registerToastServer(RegistryPort& registry, std::u16string_view programPath) {
  if (programPath.empty()) return false;
  const std::u16string key =
      u"Software\\Classes\\CLSID\\" + std::u16string(kToastActivatorClsid) + u"\\LocalServer32";
  const std::u16string wanted = quotedPath(programPath);
  // Letter case is ignored here, unlike in `registerUrlScheme`, so a path that differs only in
  // case causes no write.
  if (equalsIgnoringCase(readDefaultValue(registry, key), wanted)) return true;
  return registry.writeString(key, u"", wanted);
}

}  // namespace mirelvoss::host
