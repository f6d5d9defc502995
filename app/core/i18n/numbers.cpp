/*
 * Writes numbers in a UI language's notation with ASCII digits. formatCount answers NaN and
 * infinity from fixed symbols first, because the digit code handles finite values only. Other
 * numbers become decimal text in DecimalDigits::of, are rounded to three places on that text, and
 * are then grouped and joined with the language's separators. numberOf is the way in from a
 * QVariant.
 */
#include "app/core/i18n/numbers.h"

#include <charconv>
#include <cmath>

#include "app/core/i18n/langs.h"

namespace mirelvoss {
namespace {

// The number symbols of one UI language (Latin digits).
struct Symbols {
  QStringView lang;
  QStringView group;
  QStringView decimal;
  QStringView minus;
  QStringView nan;
  // Size of the groups left of the last three digits: with 2, 1234567 becomes 12,34,567.
  int secondaryGroupSize;
};

constexpr std::array<Symbols, 10> kSymbols{{
    {u"tr", u".", u",", u"-", u"NaN", 3},
    {u"en", u",", u".", u"-", u"NaN", 3},
    {u"es", u".", u",", u"-", u"NaN", 3},
    {u"pt", u".", u",", u"-", u"NaN", 3},
    {u"fr", u"\u202F", u",", u"-", u"NaN", 3},
    {u"de", u".", u",", u"-", u"NaN", 3},
    {u"it", u".", u",", u"-", u"NaN", 3},
    {u"ar", u",", u".", u"\u200E-", u"\u0644\u064A\u0633\u00A0\u0631\u0642\u0645\u064B\u0627", 3},
    {u"ru", u"\u00A0", u",", u"-", u"\u043D\u0435\u00A0\u0447\u0438\u0441\u043B\u043E", 3},
    {u"hi", u",", u".", u"-", u"NaN", 2},
}};

// The table is indexed by the position in uiLangs.
constexpr bool inUiLangOrder() {
  for (std::size_t i = 0; i < kSymbols.size(); ++i) {
    if (indexOfUiLang(kSymbols[i].lang) != int(i)) return false;
  }
  return kSymbols.size() == uiLangs.size();
}
// Stops the build when uiLangs and this table fall out of step; a language would otherwise get
// another one's separators.
static_assert(inUiLangOrder());

constexpr QStringView kInfinity = u"\u221E";

void stripLeadingZeros(std::string& digits) {
  const auto first = digits.find_first_not_of('0');
  digits.erase(0, first == std::string::npos ? digits.size() : first);
  if (digits.empty()) digits = "0";
}

// Zeros alone leave an empty string, which formatCount takes as no fraction and so no decimal
// mark.
void stripTrailingZeros(std::string& digits) {
  const auto last = digits.find_last_not_of('0');
  digits.erase(last == std::string::npos ? 0 : last + 1);
}

}  // namespace

bool Number::isNan() const {
  return !isWhole() && std::isnan(real());
}

bool Number::isInfinite() const {
  return !isWhole() && std::isinf(real());
}

bool Number::isNegative() const {
  if (isWhole()) return whole() < 0;
  // Negative zero counts as negative, which the comparison alone would miss; NaN does not.
  return real() < 0 || (real() == 0 && std::signbit(real()));
}

std::optional<Number> numberOf(const QVariant& value) {
  switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::Long:
    case QMetaType::LongLong:
      return Number(value.toLongLong());
    case QMetaType::UInt:
    case QMetaType::UShort:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
      return Number(value.toULongLong());
    case QMetaType::Float:
    case QMetaType::Double:
      return Number(value.toDouble());
    // Strings and booleans land here too: they are not converted.
    default:
      return std::nullopt;
  }
}

// Splits the magnitude into integer and fraction digits. The number must be finite, as to_chars
// writes infinity and NaN as letters.
DecimalDigits DecimalDigits::of(Number number) {
  DecimalDigits out;
  out.negative = number.isNegative();
  char buffer[64];
  if (number.isWhole()) {
    const std::int64_t v = number.whole();
    // The magnitude of INT64_MIN does not fit a signed 64-bit number.
    const std::uint64_t magnitude =
        v < 0 ? static_cast<std::uint64_t>(-(v + 1)) + 1 : static_cast<std::uint64_t>(v);
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, magnitude).ptr;
    out.integer.assign(buffer, end);
    return out;
  }

  // The shortest text that reads back as the same real, plain or with an exponent.
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(number.real())).ptr;
  std::string_view text(buffer, std::size_t(end - buffer));
  std::string_view mantissa = text;
  int exponent = 0;
  if (const auto e = text.find_first_of("eE"); e != std::string_view::npos) {
    mantissa = text.substr(0, e);
    std::string_view exp = text.substr(e + 1);
    // to_chars writes 1e+21, but from_chars rejects a plus sign and would leave the exponent at 0.
    if (!exp.empty() && exp.front() == '+') exp.remove_prefix(1);
    std::from_chars(exp.data(), exp.data() + exp.size(), exponent);
  }
  const auto dot = mantissa.find('.');
  long point = long(dot == std::string_view::npos ? mantissa.size() : dot);
  std::string digits(mantissa.substr(0, std::size_t(point)));
  if (dot != std::string_view::npos) digits.append(mantissa.substr(dot + 1));

  // point is where the decimal mark falls in digits. 1.5e-07 gives digits 15 and point 1 - 7 = -6,
  // so six zeros go in front and the fraction is 00000015; 1e+21 gives point 22, so 21 zeros
  // follow the 1.
  point += exponent;
  if (long(digits.size()) < point) digits.append(std::size_t(point) - digits.size(), '0');
  if (point < 0) {
    digits.insert(0, std::size_t(-point), '0');
    point = 0;
  }
  out.integer = digits.substr(0, std::size_t(point));
  out.fraction = digits.substr(std::size_t(point));
  stripLeadingZeros(out.integer);
  stripTrailingZeros(out.fraction);
  return out;
}

// Rounds half away from zero on the decimal digits, so 1.0005 to three places is 1.001 however the
// real is stored in binary. The sign stays even when the digits become 0.
DecimalDigits DecimalDigits::rounded(int digits) const {
  if (digits < 0) digits = 0;
  if (fraction.size() <= std::size_t(digits)) return *this;
  std::string all = integer;
  all.append(fraction, 0, std::size_t(digits));
  if (fraction[std::size_t(digits)] >= '5') {
    // Carries through trailing nines: 0.9996 to three places starts as 0999, turns into 0000 and
    // then 1000, which reads as 1.
    auto i = all.size();
    while (i > 0 && all[i - 1] == '9') all[--i] = '0';
    if (i == 0) {
      all.insert(all.begin(), '1');
    } else {
      ++all[i - 1];
    }
  }
  DecimalDigits out;
  out.negative = negative;
  // Counted from the right, because a carry may have made the integer part longer, as from 9.9996
  // to 10.
  const std::size_t split = all.size() - std::size_t(digits);
  out.integer = all.substr(0, split);
  out.fraction = all.substr(split);
  stripLeadingZeros(out.integer);
  stripTrailingZeros(out.fraction);
  return out;
}

double DecimalDigits::absValue() const {
  std::string text = integer;
  if (!fraction.empty()) text.append(1, '.').append(fraction);
  double value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

QString formatCount(QStringView lang, Number number) {
  const Symbols& symbols = kSymbols[std::size_t(uiLangIndex(lang))];
  if (number.isNan()) return symbols.nan.toString();
  if (number.isInfinite()) {
    QString out = number.isNegative() ? symbols.minus.toString() : QString();
    return out.append(kInfinity);
  }
  const DecimalDigits d = DecimalDigits::of(number).rounded(3);

  QString out;
  out.reserve(qsizetype(d.integer.size() * 2 + d.fraction.size() + 4));
  if (d.negative) out.append(symbols.minus);
  const auto size = d.integer.size();
  // Four digits stay ungrouped in every language: 1234, but 12,345 in English.
  if (size < 5) {
    out.append(QLatin1StringView(d.integer.data(), qsizetype(size)));
  } else {
    // The last three digits form the first group; further groups to the left have the
    // secondary size, and the leftmost takes what is left.
    const std::size_t secondary = std::size_t(symbols.secondaryGroupSize);
    const std::size_t head = size - 3;
    // For 1234567 head is 4: groups of three leave a lead of 1 (1,234,567), while groups of two
    // leave 0, which has to become 2 (12,34,567) or the text would start with a separator.
    std::size_t lead = head % secondary;
    if (lead == 0) lead = secondary;
    out.append(QLatin1StringView(d.integer.data(), qsizetype(lead)));
    for (std::size_t at = lead; at < head; at += secondary) {
      out.append(symbols.group)
          .append(QLatin1StringView(d.integer.data() + at, qsizetype(secondary)));
    }
    out.append(symbols.group).append(QLatin1StringView(d.integer.data() + head, 3));
  }
  if (!d.fraction.empty()) {
    out.append(symbols.decimal)
        .append(QLatin1StringView(d.fraction.data(), qsizetype(d.fraction.size())));
  }
  return out;
}

}  // namespace mirelvoss
