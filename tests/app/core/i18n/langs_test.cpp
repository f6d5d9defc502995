/*
 * Checks how language tags are reduced to a primary part and matched to a UI language, and the
 * text direction that follows.
 */
#include "app/core/i18n/langs.h"

#include <gtest/gtest.h>

namespace mirelvoss {
namespace {

using namespace Qt::StringLiterals;

// "  AR-eg" is trimmed, lowercased and cut at the separator, giving "ar". "-tr" has nothing before
// its separator, so it ends as English.
TEST(Langs, PickUiLangNormalisesTagsAndFallsBackToEnglish) {
  struct Case {
    QString tag;
    const char16_t* lang;
  } cases[] = {
      {"pt-BR", u"pt"}, {"pt_BR", u"pt"},   {"  AR-eg\t", u"ar"}, {"EN", u"en"}, {"de", u"de"},
      {"hi-IN", u"hi"}, {"zh-Hant", u"en"}, {"", u"en"},          {"he", u"en"}, {"-tr", u"en"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(pickUiLang(c.tag), QStringView(c.lang)) << c.tag.toStdString();
}

// primaryOf normalises; isUiLang compares exactly, so "EN" fails.
TEST(Langs, ExactAndNormalisedComparisons) {
  EXPECT_EQ(primaryOf(u" Pt_br "), "pt");
  EXPECT_EQ(primaryOf(u"SR-Latn-RS"), "sr");
  EXPECT_TRUE(isUiLang(u"en"));
  EXPECT_FALSE(isUiLang(u"EN"));
  EXPECT_FALSE(isUiLang(u"en-US"));
  for (QStringView lang : uiLangs) EXPECT_TRUE(isUiLang(lang));
}

TEST(Langs, OnlyArabicIsRightToLeft) {
  EXPECT_EQ(dirOf(u"ar-EG"), Qt::RightToLeft);
  EXPECT_EQ(dirOf(u"AR"), Qt::RightToLeft);
  // Right-to-left scripts that are no UI language fall back to English, left to right.
  EXPECT_EQ(dirOf(u"fa"), Qt::LeftToRight);
  EXPECT_EQ(dirOf(u"he"), Qt::LeftToRight);
  EXPECT_EQ(dirOf(u"en"), Qt::LeftToRight);
}

// An empty text still gets both isolate marks.
TEST(Langs, LtrIsolateWrapsTheText) {
  EXPECT_EQ(ltrIsolate(u"a@b.c"), u"\u2066a@b.c\u2069"_s);
  EXPECT_EQ(ltrIsolate(u""), u"\u2066\u2069"_s);
}

}  // namespace
}  // namespace mirelvoss
