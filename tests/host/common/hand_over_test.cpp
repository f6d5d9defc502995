/*
 * Checks how a launch's arguments are read and how they are packed into a message. Reading picks
 * out links and decides whether the window comes forward; packing writes UTF-8 with a zero byte
 * after each argument, and decoding gives no result when a message breaks that form or the size
 * bound.
 */
#include "host/common/hand_over.h"

#include <gtest/gtest.h>

namespace mirelvoss::host {
namespace {

// Scheme and tray flag match in upper or lower case, and the links keep their spelling.
TEST(HostHandOver, TakesOnlySchemeLinksAndComesForwardUnlessForTheTray) {
  struct Case {
    std::vector<std::u16string> args;
    std::vector<std::string> links;
    bool front;
  } cases[] = {
      {{}, {}, true},
      {{u"mirelvoss://invite/1", u"other", u"MirelVoss:x"},
       {"mirelvoss://invite/1", "MirelVoss:x"},
       true},
      {{u"--TRAY", u"mirelvoss://a"}, {"mirelvoss://a"}, false},
      {{u"-Embedding"}, {}, false},
      {{u"mirelvoss"}, {}, true},
      {{u"https://mirelvoss.app/x", u"xmirelvoss://y"}, {}, true},
  };
  for (const auto& c : cases) {
    const HandOver handOver = readHandOver(c.args);
    EXPECT_EQ(handOver.links, c.links);
    EXPECT_EQ(handOver.bringToFront, c.front);
  }
}

TEST(HostHandOver, MessagesRoundTripAndBadOnesAreRefused) {
  const std::vector<std::u16string> args{u"mirelvoss://invite/a b", u"", u"\u00e9\U0001F600"};
  const auto message = encodeHandOver(args);
  ASSERT_TRUE(message);
  EXPECT_EQ(decodeHandOver(*message), args);
  EXPECT_EQ(decodeHandOver(""), std::vector<std::u16string>{});
  // A lone surrogate travels as "".
  EXPECT_EQ(decodeHandOver(*encodeHandOver({std::u16string(1, char16_t(0xD800))})),
            std::vector<std::u16string>{u""});

  EXPECT_FALSE(decodeHandOver(std::string_view("abc")));           // no terminator
  EXPECT_FALSE(decodeHandOver(std::string_view("a\0\xff\0", 4)));  // invalid UTF-8
  // Zero bytes alone would decode as empty arguments, so only the length is wrong here.
  EXPECT_FALSE(decodeHandOver(std::string(kMaxHandOverBytes + 1, '\0')));
  // Two bytes for each é: the arguments together pass the bound.
  EXPECT_FALSE(encodeHandOver({std::u16string(30000, u'\u00e9'), std::u16string(6000, u'x')}));
}

}  // namespace
}  // namespace mirelvoss::host
