#include "app/core/text/digits.h"

#include <gtest/gtest.h>

namespace mirelvoss {
namespace {

using namespace Qt::StringLiterals;

TEST(Digits, AsciiAndLatinDigitsMapTheirSets) {
  struct Case {
    QString in;
    QString ascii;
    QString latin;
  } cases[] = {
      {u"\u0663"_s, u"3"_s, u"3"_s},       // Arabic-Indic
      {u"\u06F3"_s, u"3"_s, u"3"_s},       // Extended Arabic-Indic
      {u"\u0969"_s, u"3"_s, u"\u0969"_s},  // Devanagari
      {u"\uFF13"_s, u"3"_s, u"\uFF13"_s},  // full width
      {u"\u0660\u0669\u06F0\u06F9\u0966\u096F\uFF10\uFF19"_s, u"09090909"_s,
       u"0909\u0966\u096F\uFF10\uFF19"_s},
      // Neighbours of the digit blocks, letters and a surrogate pair stay as they are.
      {u"\u065F\u066A\u06EF\u06FA\u0965\u0970\uFF0F\uFF1A"_s,
       u"\u065F\u066A\u06EF\u06FA\u0965\u0970\uFF0F\uFF1A"_s,
       u"\u065F\u066A\u06EF\u06FA\u0965\u0970\uFF0F\uFF1A"_s},
      {u"a😀\u0661b"_s, u"a😀1b"_s, u"a😀1b"_s},
      {u""_s, u""_s, u""_s},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(asciiDigits(c.in), c.ascii) << c.in.toStdString();
    EXPECT_EQ(latinDigits(c.in), c.latin) << c.in.toStdString();
  }
}

}  // namespace
}  // namespace mirelvoss
