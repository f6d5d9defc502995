/*
 * Checks the path from a number to its written form: DecimalDigits::of splits it into sign,
 * integer and fraction digits, rounded shortens the fraction, and formatCount adds a language's
 * symbols and grouping. The last test covers numberOf, which picks the numbers out of QVariant
 * values.
 */
#include "app/core/i18n/numbers.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace mirelvoss {
namespace {

// The parts are digit strings without a sign; an empty fraction means a whole number.
struct DigitsCase {
  Number number;
  bool negative;
  const char* integer;
  const char* fraction;
};

void expectDigits(const DecimalDigits& d, const DigitsCase& c, const std::string& label) {
  EXPECT_EQ(d.negative, c.negative) << label;
  EXPECT_EQ(d.integer, c.integer) << label;
  EXPECT_EQ(d.fraction, c.fraction) << label;
}

// The lowest 64-bit integer is here because its absolute value does not fit the same type.
// Negative zero keeps its sign, and large or tiny reals are written out without an exponent.
TEST(DecimalDigits, OfWholeAndRealNumbers) {
  const DigitsCase cases[] = {
      {0, false, "0", ""},
      {1234, false, "1234", ""},
      {-42, true, "42", ""},
      {std::numeric_limits<std::int64_t>::min(), true, "9223372036854775808", ""},
      {123.45, false, "123", "45"},
      {3.0, false, "3", ""},
      {-0.0, true, "0", ""},
      {0.5, false, "0", "5"},
      {1e-7, false, "0", "0000001"},
      {-1.5e-7, true, "0", "00000015"},
      {1e20, false, "100000000000000000000", ""},
      {1.5e21, false, "1500000000000000000000", ""},
      {1e24, false, "1000000000000000000000000", ""},
      {0.1 + 0.2, false, "0", "30000000000000004"},
  };
  for (const auto& c : cases) {
    expectDigits(DecimalDigits::of(c.number), c, std::string(c.integer) + "." + c.fraction);
  }
}

// Rounding works on the shortest decimal text, not the binary value: 1.005 is stored slightly
// below itself, yet gives 1.01. A carry may run into the integer part, as 9999.9996 becomes 10000,
// and trailing zeros go. Halves move away from zero, so -2.5 gives 3 with the negative flag.
TEST(DecimalDigits, RoundsHalfUpOnTheShortestText) {
  struct Case {
    Number number;
    int digits;
    DigitsCase expected;
  } cases[] = {
      {1.0005, 3, {0, false, "1", "001"}},
      {1.9995, 3, {0, false, "2", ""}},
      {-0.0004, 3, {0, true, "0", ""}},
      {9999.9996, 3, {0, false, "10000", ""}},
      {999.9995, 3, {0, false, "1000", ""}},
      {2.0004, 3, {0, false, "2", ""}},
      {0.1 + 0.2, 3, {0, false, "0", "3"}},
      {1.005, 2, {0, false, "1", "01"}},  // a file size rounded to two digits
      {2.5, 0, {0, false, "3", ""}},
      {-2.5, 0, {0, true, "3", ""}},
      {12.25, 3, {0, false, "12", "25"}},  // nothing to round
  };
  for (const auto& c : cases) {
    expectDigits(DecimalDigits::of(c.number).rounded(c.digits), c.expected,
                 std::to_string(c.number.isWhole() ? double(c.number.whole()) : c.number.real()));
  }
  // Without an argument, rounded keeps three digits.
  EXPECT_EQ(DecimalDigits::of(1.0005).rounded().absValue(), 1.001);
}

// Grouping starts at five integer digits: 1234 stays whole, 12345 is split. It follows the
// rounding, so 9999.9996 becomes 10,000. Hindi groups the last three digits and then pairs, and
// Arabic puts a left-to-right mark before the minus.
TEST(FormatCount, WritesEachLanguagesSymbolsAndGrouping) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char16_t* lang;
    Number number;
    const char16_t* text;
  } cases[] = {
      {u"en", 1234, u"1234"},
      {u"en", 12345, u"12,345"},
      {u"en", 1234567.891, u"1,234,567.891"},
      {u"en", 2.0004, u"2"},
      {u"en", 2.0005, u"2.001"},
      {u"en", 0.5, u"0.5"},
      {u"en", 9999.9996, u"10,000"},
      {u"en", -inf, u"-\u221E"},
      {u"en", inf, u"\u221E"},
      {u"en", nan, u"NaN"},
      {u"en", -0.0, u"-0"},
      {u"hi", 1234567, u"12,34,567"},
      {u"hi", 12345, u"12,345"},
      {u"hi", 123456, u"1,23,456"},
      {u"hi", 123456789.5, u"12,34,56,789.5"},
      {u"de", 12345.5, u"12.345,5"},
      {u"de", 4096, u"4096"},
      {u"de", -1234567, u"-1.234.567"},
      {u"tr", 12345.25, u"12.345,25"},
      {u"es", 12345.25, u"12.345,25"},
      {u"pt", 12345.25, u"12.345,25"},
      {u"it", 12345.25, u"12.345,25"},
      {u"fr", 12345, u"12\u202F345"},
      {u"fr", 0.25, u"0,25"},
      {u"ru", 12345, u"12\u00A0345"},
      {u"ru", nan, u"\u043D\u0435\u00A0\u0447\u0438\u0441\u043B\u043E"},
      {u"ar", -3, u"\u200E-3"},
      {u"ar", 12345.5, u"12,345.5"},
      {u"ar", -inf, u"\u200E-\u221E"},
      {u"ar", nan, u"\u0644\u064A\u0633\u00A0\u0631\u0642\u0645\u064B\u0627"},
      // The language goes through pickUiLang.
      {u"pt-BR", 12345, u"12.345"},
      {u"zz", 12345, u"12,345"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatCount(c.lang, c.number), QString::fromUtf16(c.text))
        << QString::fromUtf16(c.lang).toStdString();
  }
}

// A bool and the text "3" are refused although QVariant could convert both. 2.5 has an exact float
// form, so the equality holds.
TEST(Number, NumberOfTellsNumbersFromOtherValues) {
  EXPECT_TRUE(numberOf(QVariant(3))->isWhole());
  EXPECT_EQ(numberOf(QVariant(qint64(1) << 40))->whole(), qint64(1) << 40);
  EXPECT_EQ(numberOf(QVariant(2.5))->real(), 2.5);
  EXPECT_EQ(numberOf(QVariant(2.5f))->real(), 2.5);
  EXPECT_FALSE(numberOf(QVariant(true)));
  EXPECT_FALSE(numberOf(QVariant(QStringLiteral("3"))));
  EXPECT_FALSE(numberOf(QVariant()));
}

}  // namespace
}  // namespace mirelvoss
