/*
 * Checks the reading of short registry strings and the microphone decision built on it. The reader
 * is tested against a scratch key of the current user. The decision takes a reader as its
 * argument, so one test hands it a table in memory and another the real registry reader. That last
 * one changes the user's actual microphone value while it runs.
 */
#include "app/platform/windows/registry_text.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <map>
#include <tuple>

namespace mirelvoss {
namespace {

constexpr wchar_t kTestKey[] = L"Software\\MirelvossTests\\RegistryText";

class RegistryTextTest : public ::testing::Test {
 protected:
  // Deleting before as well as after keeps values left by an aborted run from reaching this one. A
  // key that is not there is no problem, as the result is ignored.
  void SetUp() override { RegDeleteTreeW(HKEY_CURRENT_USER, kTestKey); }
  void TearDown() override { RegDeleteTreeW(HKEY_CURRENT_USER, kTestKey); }

  static void set(const wchar_t* name, DWORD type, const void* data, DWORD bytes) {
    // RegSetKeyValueW creates the key when it is missing, so no test has to make it first.
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, kTestKey, name, type, data, bytes), ERROR_SUCCESS);
  }
  // False selects the current user's root, where set() writes; true selects the machine's.
  static std::optional<std::u16string> read(const char16_t* name) {
    return readRegistryText(false, u"Software\\MirelvossTests\\RegistryText", name);
  }
};

TEST_F(RegistryTextTest, ReadsShortStringsAndNothingElse) {
  set(L"text", REG_SZ, L"Deny", 5 * sizeof(wchar_t));
  set(L"empty", REG_SZ, L"", sizeof(wchar_t));
  const DWORD number = 1;
  set(L"number", REG_DWORD, &number, sizeof number);
  // The longest text that reads back is 255 characters, which with its null fills 256. One
  // character more is reported as absent, not cut short.
  const std::wstring fits(255, L'x'), tooLong(256, L'x');
  set(L"fits", REG_SZ, fits.c_str(), DWORD((fits.size() + 1) * sizeof(wchar_t)));
  set(L"long", REG_SZ, tooLong.c_str(), DWORD((tooLong.size() + 1) * sizeof(wchar_t)));

  EXPECT_EQ(read(u"text"), u"Deny");
  EXPECT_EQ(read(u"empty"), u"");
  EXPECT_EQ(read(u"number"), std::nullopt);  // another type reads as absent
  EXPECT_EQ(read(u"fits"), std::u16string(255, u'x'));
  EXPECT_EQ(read(u"long"), std::nullopt);
  EXPECT_EQ(read(u"missing"), std::nullopt);
  EXPECT_EQ(readRegistryText(false, u"Software\\MirelvossTests\\Nowhere", u"Value"), std::nullopt);
}

// The switches as a table: which of the three places hold which text.
TEST(MicrophoneSwitches, OffOnlyWhenOnePlaceSaysExactlyDeny) {
  using Places = std::map<std::tuple<bool, std::u16string>, std::u16string>;
  // The same path is looked up under both roots, while the NonPackaged key below it counts only
  // under the user's, as the last case shows.
  const std::u16string consent =
      u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\CapabilityAccessManager\\ConsentStore\\"
      u"microphone";
  const std::u16string nonPackaged = consent + u"\\NonPackaged";
  struct Case {
    const char* name;
    Places places;
    bool off;
  } cases[] = {
      {"no keys at all", {}, false},
      {"machine denies", {{{true, consent}, u"Deny"}, {{false, consent}, u"Allow"}}, true},
      {"user denies", {{{false, consent}, u"Deny"}}, true},
      {"desktop programs denied", {{{false, nonPackaged}, u"Deny"}}, true},
      {"all allow", {{{true, consent}, u"Allow"}, {{false, nonPackaged}, u"Allow"}}, false},
      {"letter case counts", {{{false, nonPackaged}, u"deny"}, {{true, consent}, u"DENY"}}, false},
      {"the user's key under the machine's root", {{{true, nonPackaged}, u"Deny"}}, false},
  };
  for (const auto& c : cases) {
    // Stands in for the registry: a place missing from the table reads as nullopt, just as a
    // missing value does in the real reader. It also checks that no other value name is asked for.
    const RegistryTextReader reader = [&](bool machine, std::u16string_view key,
                                          std::u16string_view value) {
      EXPECT_EQ(value, u"Value");
      auto found = c.places.find({machine, std::u16string(key)});
      return found == c.places.end() ? std::nullopt : std::optional<std::u16string>(found->second);
    };
    EXPECT_EQ(microphoneOff(reader), c.off) << c.name;
  }
}

// The real reader over this user's switch (the machine's is left as the system has it).
TEST(MicrophoneSwitches, TheUsersSwitchInTheRegistry) {
  const wchar_t* key =
      L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\CapabilityAccessManager\\ConsentStore\\"
      L"microphone\\NonPackaged";
  // Starts with the user's value absent, so that the first check below sees a switch that was
  // never set.
  RegDeleteKeyValueW(HKEY_CURRENT_USER, key, L"Value");
  const bool machineOff =
      readRegistryText(true,
                       u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\CapabilityAccessManager\\"
                       u"ConsentStore\\microphone",
                       u"Value") == u"Deny";
  // A machine-wide Deny turns the microphone off whatever the user's value says, so the expected
  // false below could not be reached.
  if (machineOff) GTEST_SKIP() << "the machine's microphone switch is off here";
  EXPECT_FALSE(microphoneOff(readRegistryText));
  // The size is in bytes and includes the null: "Deny" is 5 characters, 10 bytes.
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, key, L"Value", REG_SZ, L"Deny", 5 * sizeof(wchar_t)),
            ERROR_SUCCESS);
  // The reader is called afresh for this check, so the new value counts at once, with nothing
  // remembered from the call before.
  EXPECT_TRUE(microphoneOff(readRegistryText));
  RegDeleteKeyValueW(HKEY_CURRENT_USER, key, L"Value");
}

// Wine has no handler for the privacy page's address (nor opens such an address through a
// registered one), so here opening it only fails cleanly; the page itself needs Windows.
TEST(MicrophoneSwitches, OpeningTheSettingsWithoutAHandlerIsFalse) {
  EXPECT_EQ(std::u16string(kMicrophoneSettings), u"ms-settings:privacy-microphone");
  EXPECT_FALSE(openMicrophoneSettings());
}

}  // namespace
}  // namespace mirelvoss
