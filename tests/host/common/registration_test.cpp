/*
 * Checks what the program writes about itself to the user's registry: the handler for its links,
 * the autostart entry and the toast server. MemoryRegistry stands in for the hive and is wrapped
 * by RegistryUrlScheme and RegistryAutostart or passed straight to registerToastServer. It logs
 * successful writes in order, which lets the tests tell an entry that was left alone from one
 * rewritten with the same text. Tests also put data directly into its map to set up a state
 * without logging a write.
 */
#include "host/common/registration.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <variant>

#include "host/common/text.h"

namespace mirelvoss::host {
namespace {

// The current user's hive in memory; writes to the named keys fail.
class MemoryRegistry : public RegistryPort {
 public:
  using Data = std::variant<std::u16string, std::vector<std::uint8_t>>;
  // Keyed by subkey and value name. An empty name is the key's default value.
  std::map<std::pair<std::u16string, std::u16string>, Data> values;
  std::set<std::u16string> failingKeys;
  std::vector<std::u16string> writes;  // "key|name", in order

  // Absent, of the other type and too long look the same to the caller: nullopt. The size is
  // counted in bytes with the terminator, so 3000 units need (3000 + 1) * 2 = 6002 bytes.
  std::optional<std::u16string> readString(std::u16string_view subkey, std::u16string_view name,
                                           std::size_t maxBytes) override {
    auto it = values.find({std::u16string(subkey), std::u16string(name)});
    if (it == values.end()) return std::nullopt;
    auto* text = std::get_if<std::u16string>(&it->second);
    if (!text || (text->size() + 1) * 2 > maxBytes) return std::nullopt;
    return *text;
  }
  // Binary data has no terminator, so exactly maxBytes bytes still fit.
  std::optional<std::vector<std::uint8_t>> readBinary(std::u16string_view subkey,
                                                      std::u16string_view name,
                                                      std::size_t maxBytes) override {
    auto it = values.find({std::u16string(subkey), std::u16string(name)});
    if (it == values.end()) return std::nullopt;
    auto* bytes = std::get_if<std::vector<std::uint8_t>>(&it->second);
    if (!bytes || bytes->size() > maxBytes) return std::nullopt;
    return *bytes;
  }
  bool writeString(std::u16string_view subkey, std::u16string_view name,
                   std::u16string_view value) override {
    // A refused write leaves neither data nor a log entry, so writes counts successes only.
    if (failingKeys.count(std::u16string(subkey))) return false;
    writes.push_back(std::u16string(subkey) + u"|" + std::u16string(name));
    values[{std::u16string(subkey), std::u16string(name)}] = std::u16string(value);
    return true;
  }
  // False when there was nothing to delete.
  bool deleteValue(std::u16string_view subkey, std::u16string_view name) override {
    return values.erase({std::u16string(subkey), std::u16string(name)}) > 0;
  }
  std::u16string text(std::u16string_view subkey, std::u16string_view name) {
    auto value = readString(subkey, name, 1 << 20);
    // The marker keeps an absent value apart from one that is present but empty, as "URL Protocol"
    // is.
    return value.value_or(u"<none>");
  }
};

const std::u16string kPath = u"C:\\Users\\ana\\AppData\\Local\\Mirelvoss\\Mirelvoss.exe";

TEST(HostRegistration, UrlSchemeWritesFourValuesOnce) {
  MemoryRegistry registry;
  RegistryUrlScheme scheme(registry);
  EXPECT_TRUE(registerUrlScheme(scheme, kPath));
  EXPECT_EQ(registry.writes.size(), 4u);
  EXPECT_EQ(registry.writes[0], std::u16string(kSchemeKey) + u"|");
  EXPECT_EQ(registry.writes[1], std::u16string(kSchemeKey) + u"|URL Protocol");
  EXPECT_EQ(registry.text(kSchemeKey, u""), u"URL:Mirelvoss");
  EXPECT_EQ(registry.text(kSchemeKey, u"URL Protocol"), u"");
  EXPECT_EQ(registry.text(kSchemeIconKey, u""), u"\"" + kPath + u"\",0");
  // The quotes keep a path with spaces in one piece. Windows puts the clicked link in place of %1,
  // which is quoted so that it arrives as one argument.
  EXPECT_EQ(registry.text(kSchemeCommandKey, u""), u"\"" + kPath + u"\" \"%1\"");

  // A second start from the same folder writes nothing.
  registry.writes.clear();
  EXPECT_TRUE(registerUrlScheme(scheme, kPath));
  EXPECT_TRUE(registry.writes.empty());

  // A command that differs only in letter case is rewritten; so is a moved program.
  for (const std::u16string& other : {lowerUnits(kPath), std::u16string(u"D:\\Mirelvoss.exe")}) {
    registry.writes.clear();
    EXPECT_TRUE(registerUrlScheme(scheme, other));
    // All four values are written again, not just the command. The paths build on each other: the
    // lower-case one is compared with kPath, the moved one with the lower-case one.
    EXPECT_EQ(registry.writes.size(), 4u);
  }
  // An empty path is refused, even though a registration is already there.
  EXPECT_FALSE(registerUrlScheme(scheme, u""));
}

TEST(HostRegistration, UrlSchemeStopsAtTheFirstFailedWrite) {
  MemoryRegistry registry;
  registry.failingKeys.insert(kSchemeIconKey);
  RegistryUrlScheme scheme(registry);
  EXPECT_FALSE(registerUrlScheme(scheme, kPath));
  // The two values of the scheme key got through and the icon write failed. The command comes last
  // and is what the next start compares, so its absence marks the registration as incomplete.
  // Writing it earlier would hide the gap from later starts.
  EXPECT_EQ(registry.writes.size(), 2u);
  EXPECT_EQ(registry.text(kSchemeCommandKey, u""), u"<none>");
  // The next start tries again because the command still differs.
  registry.failingKeys.clear();
  EXPECT_TRUE(registerUrlScheme(scheme, kPath));
  EXPECT_EQ(registry.text(kSchemeCommandKey, u""), u"\"" + kPath + u"\" \"%1\"");
}

TEST(HostRegistration, AutostartRules) {
  const std::u16string ours = autostartCommand(kPath);
  EXPECT_EQ(ours, u"\"" + kPath + u"\" --tray");
  EXPECT_EQ(autostartCommand(u""), u"");
  // A mark that starts with 0x03 reads as off and one that starts with 0x02 as on, whatever their
  // different lengths here.
  const std::vector<std::uint8_t> off{0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const std::vector<std::uint8_t> on{0x02, 0, 0, 0};
  struct Case {
    const char* name;
    std::optional<std::u16string> run;
    // nullopt stores no mark at all, while an empty vector stores a mark of zero bytes. Both leave
    // the entry on.
    std::optional<std::vector<std::uint8_t>> approval;
    bool isOn;
  } cases[] = {
      {"no entry", std::nullopt, std::nullopt, false},
      {"ours", ours, std::nullopt, true},
      {"ours in another letter case", lowerUnits(ours), std::nullopt, true},
      {"another copy's", u"\"D:\\Mirelvoss.exe\" --tray", std::nullopt, false},
      {"turned off by the user", ours, off, false},
      {"turned on again by the user", ours, on, true},
      {"empty mark", ours, std::vector<std::uint8_t>{}, true},
      {"mark longer than 12 bytes", ours, std::vector<std::uint8_t>(13, 0x01), true},
  };
  for (const auto& c : cases) {
    MemoryRegistry registry;
    if (c.run) registry.values[{kRunKey, kRunValueName}] = *c.run;
    if (c.approval) registry.values[{kApprovedRunKey, kRunValueName}] = *c.approval;
    RegistryAutostart autostart(registry);
    // Two things must hold: the run entry is our command, compared without regard to letter case,
    // and no readable mark turns it off. A mark of 13 bytes is too long to be read, so it does not
    // count.
    EXPECT_EQ(isAutostartOn(autostart, ours), c.isOn) << c.name;
  }
}

TEST(HostRegistration, SetAutostart) {
  const std::u16string ours = autostartCommand(kPath);
  const std::vector<std::uint8_t> off{0x01};
  {
    // On clears the user's off mark.
    MemoryRegistry registry;
    registry.values[{kRunKey, kRunValueName}] = ours;
    registry.values[{kApprovedRunKey, kRunValueName}] = off;
    RegistryAutostart autostart(registry);
    EXPECT_FALSE(isAutostartOn(autostart, ours));
    // The result is the state after the change, not whether the call worked. Without clearing the
    // mark the entry would be there and still read as off.
    EXPECT_TRUE(setAutostart(autostart, ours, true));
    EXPECT_FALSE(registry.values.count({kApprovedRunKey, kRunValueName}));
    // Off deletes both.
    registry.values[{kApprovedRunKey, kRunValueName}] = off;
    EXPECT_FALSE(setAutostart(autostart, ours, false));
    EXPECT_TRUE(registry.values.empty());
  }
  {
    // Another installation's entry is left alone.
    MemoryRegistry registry;
    const std::u16string theirs = u"\"D:\\Mirelvoss.exe\" --tray";
    registry.values[{kRunKey, kRunValueName}] = theirs;
    RegistryAutostart autostart(registry);
    // False because the entry is not ours, so for this installation autostart is off before and
    // after the call. Only an entry that matches our own command may be deleted.
    EXPECT_FALSE(setAutostart(autostart, ours, false));
    EXPECT_EQ(registry.text(kRunKey, kRunValueName), theirs);
  }
  {
    // Without a program path nothing is written, and the answer tells the truth.
    MemoryRegistry registry;
    RegistryAutostart autostart(registry);
    EXPECT_FALSE(setAutostart(autostart, u"", true));
    EXPECT_TRUE(registry.values.empty());
  }
  {
    // A failed write is read back as off.
    MemoryRegistry registry;
    registry.failingKeys.insert(kRunKey);
    RegistryAutostart autostart(registry);
    // The refused write leaves no entry to find, so the answer is false although on was asked for.
    EXPECT_FALSE(setAutostart(autostart, ours, true));
  }
}

TEST(HostRegistration, ToastServerIsRewrittenOnlyWhenItDiffers) {
  const std::u16string key =
      u"Software\\Classes\\CLSID\\{CE1E9F60-BDF9-4AC2-813D-5CCEC64F67C4}"
      u"\\LocalServer32";
  MemoryRegistry registry;
  EXPECT_TRUE(registerToastServer(registry, kPath));
  EXPECT_EQ(registry.text(key, u""), u"\"" + kPath + u"\"");
  registry.writes.clear();
  // Letter case is ignored here, unlike in the link command, where a change of case alone causes a
  // rewrite.
  EXPECT_TRUE(registerToastServer(registry, lowerUnits(kPath)));  // same path, other case
  EXPECT_TRUE(registry.writes.empty());
  EXPECT_TRUE(registerToastServer(registry, u"D:\\Moved\\Mirelvoss.exe"));
  EXPECT_EQ(registry.writes.size(), 1u);
  // A value too long for the read buffer counts as unreadable and is written again.
  registry.values[{key, u""}] = std::u16string(3000, u'x');
  registry.writes.clear();
  EXPECT_TRUE(registerToastServer(registry, kPath));
  EXPECT_EQ(registry.writes.size(), 1u);
  EXPECT_FALSE(registerToastServer(registry, u""));
}

}  // namespace
}  // namespace mirelvoss::host
