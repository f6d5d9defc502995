/*
 * Runs parseWholeNumber over a table of texts and compares each result with the expected 64-bit
 * number, or with nullopt where the text as a whole is not one.
 */
#include "app/core/text/whole_number.h"

#include <QString>
#include <gtest/gtest.h>

namespace mirelvoss {
namespace {

TEST(WholeNumber, ReadsSignedDecimalDigitsAndNothingElse) {
  struct Case {
    const char16_t* text;
    std::optional<std::int64_t> value;
  };
  // Both ends of the 64-bit range are read exactly, and one step past either gives nullopt instead
  // of wrapping round.
  const Case cases[] = {
      {u"0", 0},
      {u"1704067200000", 1704067200000},
      {u"+60", 60},
      {u"-1", -1},
      {u"9223372036854775807", INT64_MAX},
      {u"-9223372036854775808", INT64_MIN},
      {u"9223372036854775808", std::nullopt},
      {u"-9223372036854775809", std::nullopt},
      {u"", std::nullopt},
      {u"-", std::nullopt},
      {u" 5", std::nullopt},
      {u"5 ", std::nullopt},
      {u"1.5", std::nullopt},
      {u"1e3", std::nullopt},
      {u"oops", std::nullopt},
      {u"\u0661\u0662", std::nullopt},  // Arabic-Indic digits are not read here
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parseWholeNumber(QStringView(c.text)), c.value)
        << QString::fromUtf16(c.text).toStdString();
  }
}

}  // namespace
}  // namespace mirelvoss
