/*
 * Writes the URL scheme and the autostart entry through the host's registry functions, then checks
 * what really lies under HKEY_CURRENT_USER. Where type and length matter, the tests read the value
 * with raw() and compare it with the bytes sz() builds; elsewhere they read back through
 * registry_. setApproval() plays the system settings, where the user can turn autostart off. The
 * tests write the same keys, so clear() runs before and after each one.
 */
#include "host/win32/registry.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <vector>

#include "host/win32/utilities.h"

namespace mirelvoss::host::win32 {
namespace {

constexpr char16_t kProgram[] = u"C:\\Program Files\\Mirelvoss\\Mirelvoss.exe";

// The registrations live in this user's real hive (of the test's own wine prefix); every test
// starts without them.
class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override { clear(); }
  void TearDown() override { clear(); }

  // Results are ignored, since a value that is already absent is the usual case. The scheme's key
  // goes as a whole, but the two Run keys hold entries of other programs, so only this program's
  // value is deleted there.
  static void clear() {
    RegDeleteTreeW(HKEY_CURRENT_USER, wide(kSchemeKey).c_str());
    RegDeleteKeyValueW(HKEY_CURRENT_USER, wide(kRunKey).c_str(), L"Mirelvoss");
    RegDeleteKeyValueW(HKEY_CURRENT_USER, wide(kApprovedRunKey).c_str(), L"Mirelvoss");
  }

  // A value as stored: its type and its bytes.
  static std::pair<DWORD, std::vector<BYTE>> raw(std::u16string_view key, const wchar_t* name) {
    DWORD type = 0, size = 0;
    // The first call asks only for type and size. An absent value comes back as REG_NONE without
    // bytes, which the tests use as proof of deletion. RRF_NOEXPAND keeps environment variables in
    // the data as they were stored.
    if (RegGetValueW(HKEY_CURRENT_USER, wide(key).c_str(), name, RRF_RT_ANY | RRF_NOEXPAND, &type,
                     nullptr, &size) != ERROR_SUCCESS) {
      return {REG_NONE, {}};
    }
    std::vector<BYTE> bytes(size);
    RegGetValueW(HKEY_CURRENT_USER, wide(key).c_str(), name, RRF_RT_ANY | RRF_NOEXPAND, &type,
                 bytes.data(), &size);
    // The size from the first call may be larger than the data; the second call reports what was
    // really copied.
    bytes.resize(size);
    return {type, bytes};
  }
  // The bytes of a stored string: two for each UTF-16 unit and two zeros at the end, so "ab" takes
  // 6 bytes.
  static std::vector<BYTE> sz(std::u16string_view text) {
    std::vector<BYTE> bytes((text.size() + 1) * 2, 0);
    std::memcpy(bytes.data(), text.data(), text.size() * 2);
    return bytes;
  }
  // The type can be chosen so that a test can store a mark of the wrong kind.
  static void setApproval(std::vector<BYTE> bytes, DWORD type = REG_BINARY) {
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, wide(kApprovedRunKey).c_str(), L"Mirelvoss", type,
                              bytes.data(), DWORD(bytes.size())),
              ERROR_SUCCESS);
  }
  CurrentUserRegistry registry_;
};

TEST_F(RegistryTest, TheSchemeIsWrittenAsFourStringValues) {
  ASSERT_TRUE(registerUrlScheme(kProgram));
  // The path holds a space, so the icon and the command need it in quotes; the shell puts the link
  // in place of %1.
  const std::u16string quoted = u"\"" + std::u16string(kProgram) + u"\"";
  struct Expected {
    std::u16string_view key;
    const wchar_t* name;
    std::u16string data;
  } values[] = {
      {kSchemeKey, L"", u"URL:Mirelvoss"},
      {kSchemeKey, L"URL Protocol", u""},
      {kSchemeIconKey, L"", quoted + u",0"},
      {kSchemeCommandKey, L"", quoted + u" \"%1\""},
  };
  for (const auto& v : values) {
    const auto [type, bytes] = raw(v.key, v.name);
    EXPECT_EQ(type, DWORD(REG_SZ));
    EXPECT_EQ(bytes, sz(v.data));  // the length counts the terminator
  }
}

TEST_F(RegistryTest, TheSchemeIsRewrittenOnlyWhenTheCommandDiffersExactly) {
  ASSERT_TRUE(registerUrlScheme(kProgram));
  // A mark that only a rewrite of the scheme key's values would remove.
  ASSERT_TRUE(registry_.writeString(kSchemeKey, u"", u"marked"));
  ASSERT_TRUE(registerUrlScheme(kProgram));
  // The mark is still there, so the second registration with an equal command left the scheme
  // key's value alone.
  EXPECT_EQ(readDefaultValue(registry_, kSchemeKey), u"marked");

  // Another letter case of the same path counts as another command.
  std::u16string lower = kProgram;
  for (auto& unit : lower) unit = towlower(unit);
  ASSERT_TRUE(registerUrlScheme(lower));
  // The mark is gone: the differing command caused the scheme's own value to be written again, not
  // just the command.
  EXPECT_EQ(readDefaultValue(registry_, kSchemeKey), u"URL:Mirelvoss");
  EXPECT_EQ(readDefaultValue(registry_, kSchemeCommandKey), u"\"" + lower + u"\" \"%1\"");

  // A moved program writes everything again.
  ASSERT_TRUE(registerUrlScheme(u"D:\\Elsewhere\\Mirelvoss.exe"));
  EXPECT_EQ(readDefaultValue(registry_, kSchemeIconKey), u"\"D:\\Elsewhere\\Mirelvoss.exe\",0");
  // An empty program path is refused.
  EXPECT_FALSE(registerUrlScheme(u""));
}

TEST_F(RegistryTest, ValuesOfAnotherTypeReadAsAbsent) {
  const DWORD number = 7;
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, wide(kSchemeCommandKey).c_str(), L"", REG_DWORD,
                            &number, sizeof number),
            ERROR_SUCCESS);
  // A number where text is expected gives no value; readDefaultValue turns that into an empty
  // string, so its callers can't tell the two apart.
  EXPECT_EQ(registry_.readString(kSchemeCommandKey, u"", 4096), std::nullopt);
  EXPECT_EQ(readDefaultValue(registry_, kSchemeCommandKey), u"");
  // The reverse case: the bytes would do as a mark, but their type is text.
  setApproval({1, 0, 0, 0}, REG_SZ);
  EXPECT_EQ(registry_.readBinary(kApprovedRunKey, kRunValueName, 12), std::nullopt);
}

TEST_F(RegistryTest, AutostartRoundTripsAndFollowsTheUsersOffMark) {
  const std::u16string command = autostartCommand(kProgram);
  RegistryAutostart autostart(registry_);
  EXPECT_FALSE(isAutostartOn(autostart, command));
  EXPECT_TRUE(setAutostart(autostart, command, true));
  // Compared as raw bytes, so the quotes, the --tray argument and the terminator all count.
  EXPECT_EQ(raw(kRunKey, L"Mirelvoss").second,
            sz(u"\"C:\\Program Files\\Mirelvoss\\Mirelvoss.exe\" --tray"));

  // The user turned it off in the system's settings: bit 0 of the first of at most 12 bytes.
  struct Case {
    std::vector<BYTE> mark;
    bool on;
  } cases[] = {
      {{0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false},
      {{0x01}, false},
      {{0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, true},
      {{}, true},
      {std::vector<BYTE>(13, 0x01), true},  // longer than 12 bytes
  };
  // 0x03 and 0x01 have bit 0 set and mean off; 0x02 has it clear and means on. An empty mark
  // counts as on, and so does the 13-byte one although its bit 0 is set, because it exceeds the
  // limit.
  for (const auto& c : cases) {
    setApproval(c.mark);
    EXPECT_EQ(isAutostartOn(autostart, command), c.on) << c.mark.size();
  }
  // Puts the off mark back, so that turning autostart on has something to clear.
  setApproval({0x03});
  EXPECT_TRUE(setAutostart(autostart, command, true));  // on clears the mark
  EXPECT_EQ(raw(kApprovedRunKey, L"Mirelvoss").first, DWORD(REG_NONE));

  // The Run value compares ignoring case.
  ASSERT_TRUE(registry_.writeString(kRunKey, kRunValueName,
                                    u"\"c:\\program files\\mirelvoss\\MIRELVOSS.EXE\" --TRAY"));
  EXPECT_TRUE(isAutostartOn(autostart, command));
  setApproval({0x03});
  // The false is not a failure: both values are gone afterwards, as the next two checks show.
  EXPECT_FALSE(setAutostart(autostart, command, false));
  EXPECT_EQ(raw(kRunKey, L"Mirelvoss").first, DWORD(REG_NONE));
  EXPECT_EQ(raw(kApprovedRunKey, L"Mirelvoss").first, DWORD(REG_NONE));
}

// An entry whose command names another path belongs to another copy of the program. Turning this
// copy off must leave both that command and its approval mark in place, as they share one value
// name.
TEST_F(RegistryTest, TurningOffLeavesAnotherCopysEntryAlone) {
  const std::u16string other = u"\"D:\\Other\\Mirelvoss.exe\" --tray";
  ASSERT_TRUE(registry_.writeString(kRunKey, kRunValueName, other));
  setApproval({0x02});
  RegistryAutostart autostart(registry_);
  EXPECT_FALSE(setAutostart(autostart, autostartCommand(kProgram), false));
  EXPECT_EQ(raw(kRunKey, L"Mirelvoss").second, sz(other));
  EXPECT_EQ(raw(kApprovedRunKey, L"Mirelvoss").first, DWORD(REG_BINARY));
}

}  // namespace
}  // namespace mirelvoss::host::win32
