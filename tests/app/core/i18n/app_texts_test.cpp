#include <QLocale>

#include <gtest/gtest.h>

#include "app/core/i18n/t.h"

namespace mirelvoss {
namespace {

// One test, because the process-wide texts go from absent to set once and never back.
TEST(AppTexts, KeysUntilLoadedThenSetOnce) {
  EXPECT_EQ(appTexts(), nullptr);
  EXPECT_EQ(t("common.back", u"de"), "common.back");
  EXPECT_EQ(t(QLocale(QLocale::German), "limit.count", {{"n", 3}, {"max", 10}}), "limit.count");

  EXPECT_TRUE(setAppTexts(Texts::load()));
  ASSERT_NE(appTexts(), nullptr);
  EXPECT_EQ(t("common.back", u"de"), "Zurück");
  EXPECT_EQ(t("common.back", u"ja"), "Back");
  EXPECT_EQ(
      t(QLocale(QLocale::German, QLocale::Austria), "limit.count", {{"n", 12345}, {"max", 20000}}),
      "12.345 von 20.000 Zeichen");
  EXPECT_EQ(t(QLocale(QLocale::Russian), "limit.count", {{"n", 1}, {"max", 2000}}),
            "1 символ из 2000");
  EXPECT_EQ(t(QLocale::c(), "common.back"), "Back");

  // Texts are never replaced once set.
  EXPECT_FALSE(setAppTexts(Texts(QHash<QString, Dictionary>{{"de", {{"common.back", "x"}}}})));
  EXPECT_EQ(t("common.back", u"de"), "Zurück");
}

}  // namespace
}  // namespace mirelvoss
