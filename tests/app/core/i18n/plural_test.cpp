/*
 * Checks which plural category pluralCategory picks for a language and a count, and the names
 * pluralName gives the categories. The main test is a table of counts at the edges of each rule.
 */
#include "app/core/i18n/plural.h"

#include <limits>

#include <gtest/gtest.h>

namespace mirelvoss {
namespace {

using enum PluralCategory;

// The sign does not matter: -21 is "one" in Russian, like 21. A count is judged by its value to
// three decimals, so 1.0004 counts as 1, while 1.0005 becomes 1.001 and is "other". In the
// 18-digit cases, 2000000000000000000 leaves 0, which is no "many" in Spanish, and
// 1000000000001000000 leaves 1000000, which is.
TEST(PluralCategory, RulesOfTheTenLanguages) {
  struct Case {
    const char16_t* lang;
    Number count;
    PluralCategory category;
  } cases[] = {
      {u"tr", 1, one},
      {u"tr", 2, other},
      {u"tr", 0, other},
      {u"tr", 1.5, other},
      {u"en", 1, one},
      {u"en", 1.0, one},
      {u"en", 1.5, other},
      {u"en", 0, other},
      {u"en", 1.0004, one},
      {u"en", 1.0005, other},
      {u"en", -1, one},
      {u"de", 1, one},
      {u"de", 0, other},
      {u"es", 1, one},
      {u"es", 1.0, one},
      {u"es", 1000000, many},
      {u"es", 2000000, many},
      {u"es", 1000001, other},
      {u"es", 1000000.5, other},
      {u"es", 1e24, other},
      {u"es", 0, other},
      // Only the last 18 integer digits make i.
      {u"es", 2000000000000000000, other},
      {u"es", 1000000000001000000, many},
      {u"pt", 0, one},
      {u"pt", 1.5, one},
      {u"pt", 2, other},
      {u"pt", 1000000, many},
      {u"fr", 0, one},
      {u"fr", 1.5, one},
      {u"fr", 2, other},
      {u"fr", 1000000, many},
      {u"fr", 1000000.5, other},
      {u"it", 1, one},
      {u"it", 1.5, other},
      {u"it", 0, other},
      {u"it", 3000000, many},
      {u"ar", 0, zero},
      {u"ar", 0.0, zero},
      {u"ar", 1, one},
      {u"ar", 2, two},
      {u"ar", 3, few},
      {u"ar", 10, few},
      {u"ar", 103, few},
      {u"ar", 11, many},
      {u"ar", 99, many},
      {u"ar", 111, many},
      {u"ar", 100, other},
      {u"ar", 102, other},
      {u"ar", 2.5, other},
      {u"ar", -2, two},
      {u"ru", 1, one},
      {u"ru", 11, many},
      {u"ru", 21, one},
      {u"ru", 22, few},
      {u"ru", 24, few},
      {u"ru", 14, many},
      {u"ru", 112, many},
      {u"ru", 5, many},
      {u"ru", 0, many},
      {u"ru", 1.5, other},
      {u"ru", -21, one},
      {u"hi", 0, one},
      {u"hi", 0.5, one},
      {u"hi", 1, one},
      {u"hi", 1.5, other},
      {u"hi", 2, other},
      {u"zz", 1, one},
      {u"zz", 1000000, other},
      // A tag that is not exactly a UI language gets the English rule.
      {u"RU", 22, other},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pluralCategory(c.lang, c.count), c.category)
        << QString::fromUtf16(c.lang).toStdString() << " "
        << (c.count.isWhole() ? double(c.count.whole()) : c.count.real());
  }
}

// These values have no digits for a rule to look at, so even Arabic and Russian, with their many
// categories, give "other".
TEST(PluralCategory, NotANumberAndInfinitiesAreOther) {
  for (const char16_t* lang : {u"ar", u"ru", u"en"}) {
    EXPECT_EQ(pluralCategory(lang, std::numeric_limits<double>::quiet_NaN()), other);
    EXPECT_EQ(pluralCategory(lang, std::numeric_limits<double>::infinity()), other);
  }
}

// The names must match the dictionary key endings letter for letter, since a variant is stored as
// the key, a dot and this name.
TEST(PluralCategory, NamesAreTheKeySuffixes) {
  EXPECT_EQ(pluralName(zero), u"zero");
  EXPECT_EQ(pluralName(few), u"few");
  EXPECT_EQ(pluralName(other), u"other");
}

}  // namespace
}  // namespace mirelvoss
