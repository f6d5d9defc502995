#include "host/common/text.h"

#include <gtest/gtest.h>

namespace mirelvoss::host {
namespace {

TEST(HostText, Utf16ToUtf8IsStrict) {
  struct Case {
    std::u16string in;
    std::string out;
  } cases[] = {
      {u"", ""},
      {u"abc", "abc"},
      {u"gr\u00fc\u00dfe \u0645\u0631\u062d\u0628\u0627",
       "gr\xc3\xbc\xc3\x9f"
       "e \xd9\x85\xd8\xb1\xd8\xad\xd8\xa8\xd8\xa7"},
      {u"\U0001F600", "\xF0\x9F\x98\x80"},
      {std::u16string(1, char16_t(0xD83D)), ""},           // lone high surrogate
      {std::u16string{u'a', char16_t(0xDE00), u'b'}, ""},  // lone low surrogate
      {std::u16string{u'a', char16_t(0xD83D), u'b'}, ""},  // high without its low
      {std::u16string{u'a', u'\0', u'b'}, "a"},            // stops at the terminator
  };
  for (const auto& c : cases) EXPECT_EQ(utf16ToUtf8(c.in), c.out);
}

TEST(HostText, Utf16ToUtf8ReadsAtMost32767Units) {
  std::u16string longText(kMaxUtf16Units + 10, u'x');
  EXPECT_EQ(utf16ToUtf8(longText).size(), kMaxUtf16Units);
  // A pair split by the bound leaves a lone surrogate inside it.
  std::u16string split(kMaxUtf16Units - 1, u'x');
  split += u"\U0001F600";
  EXPECT_EQ(utf16ToUtf8(split), "");
}

TEST(HostText, Utf8ToUtf16IsStrict) {
  struct Case {
    std::string in;
    std::u16string out;
  } cases[] = {
      {"", u""},
      {"Mirelvoss", u"Mirelvoss"},
      {"\xc3\xbc\xe2\x82\xac\xF0\x9F\x98\x80", u"\u00fc\u20ac\U0001F600"},
      {"a\xff", u""},             // never a UTF-8 byte
      {"\xc0\xaf", u""},          // overlong slash
      {"\xe0\x80\xaf", u""},      // overlong in three bytes
      {"\xed\xa0\x80", u""},      // an encoded surrogate
      {"\xf4\x90\x80\x80", u""},  // past U+10FFFF
      {"ab\xe2\x82", u""},        // cut at the end
      {"\x80", u""},              // a lone continuation byte
      {"\xc3(", u""},             // a lead byte without its continuation
  };
  for (const auto& c : cases) EXPECT_EQ(utf8ToUtf16(c.in), c.out) << c.in;
}

TEST(HostText, CaseFoldingIsPerUnit) {
  EXPECT_TRUE(equalsIgnoringCase(u"--TRAY", u"--tray"));
  EXPECT_FALSE(equalsIgnoringCase(u"--tray", u"--tray "));
  EXPECT_EQ(lowerUnits(u"C:\\Program Files\\Mirelvoss.EXE"), u"c:\\program files\\mirelvoss.exe");
  // Surrogates are left as they are.
  EXPECT_EQ(lowerUnit(char16_t(0xD83D)), char16_t(0xD83D));
  EXPECT_EQ(cutUnits(u"abcdef", 4), u"abcd");
  EXPECT_EQ(cutUnits(u"ab", 4), u"ab");
}

}  // namespace
}  // namespace mirelvoss::host
