/*
 * Turns a byte count into a label with the punctuation and unit names of a UI language. sizeLabel
 * picks a row of kSizeStyles by the language's position in uiLangs, divides by 1000 to find the
 * unit, rounds, and then writes grouped digits, decimals, gap and unit. The row order is checked
 * at compile time, so a position can serve as a row number.
 */
#include "app/features/chat/format/size_label.h"

#include <array>

#include "app/core/i18n/langs.h"
#include "app/core/i18n/numbers.h"

namespace mirelvoss {
namespace {

// How one UI language writes a size.
struct SizeStyle {
  QStringView lang;
  QStringView decimal;
  QStringView group;
  bool groupFromFive;  // a four-digit number stays ungrouped
  // Indexed, like units, by the number of divisions by 1000. Gaps are kept per unit because German
  // has another one before GB than before the smaller units.
  std::array<QStringView, 4> gaps;
  std::array<QStringView, 4> units;
};

constexpr std::array<QStringView, 4> kSizeSpaces{u" ", u" ", u" ", u" "};
constexpr std::array<QStringView, 4> kSizeUnits{u"B", u"kB", u"MB", u"GB"};

constexpr std::array<SizeStyle, 10> kSizeStyles{{
    {u"tr", u",", u".", false, kSizeSpaces, kSizeUnits},
    {u"en", u".", u",", false, kSizeSpaces, kSizeUnits},
    {u"es", u",", u".", true, kSizeSpaces, kSizeUnits},
    {u"pt", u",", u".", false, kSizeSpaces, kSizeUnits},
    {u"fr",
     u",",
     u"\u202F",
     false,
     {u"\u202F", u"\u202F", u"\u202F", u"\u202F"},
     {u"B", u"ko", u"Mo", u"Go"}},
    {u"de", u",", u".", false, {u" ", u" ", u" ", u"\u00A0"}, kSizeUnits},
    {u"it", u",", u".", true, kSizeSpaces, kSizeUnits},
    {u"ar",
     u".",
     u",",
     false,
     kSizeSpaces,
     {u"B", u"\u0643\u064A\u0644\u0648\u0628\u0627\u064A\u062A", u"\u0645.\u0628",
      u"\u063A.\u0628"}},
    {u"ru",
     u",",
     u"\u00A0",
     false,
     kSizeSpaces,
     {u"B", u"\u043A\u0411", u"\u041C\u0411", u"\u0413\u0411"}},
    {u"hi", u".", u",", false, kSizeSpaces, kSizeUnits},
}};

// The table is indexed by the position in uiLangs.
constexpr bool sizeStylesInUiLangOrder() {
  for (std::size_t i = 0; i < kSizeStyles.size(); ++i) {
    if (indexOfUiLang(kSizeStyles[i].lang) != int(i)) return false;
  }
  // Catches a language added to uiLangs without a row here, which the loop alone would pass.
  return kSizeStyles.size() == uiLangs.size();
}
static_assert(sizeStylesInUiLangOrder());

}  // namespace

QString sizeLabel(std::int64_t bytes, QStringView lang) {
  const SizeStyle& style = kSizeStyles[std::size_t(uiLangIndex(lang))];
  double v = bytes < 0 ? 0.0 : double(bytes);
  std::size_t step = 0;
  while (v >= 1000 && step < 3) {
    v /= 1000;
    ++step;
  }
  // The unit is chosen before rounding: 999'999 bytes stop at step 1 as 999.999 and only then
  // round up to 1000.
  const DecimalDigits digits = DecimalDigits::of(v).rounded(step < 2 ? 0 : 1);

  QString out;
  const std::string& integer = digits.integer;
  const std::size_t groupFrom = style.groupFromFive ? 5 : 4;
  for (std::size_t i = 0; i < integer.size(); ++i) {
    const std::size_t left = integer.size() - i;
    // left counts the digits still to write, this one included: in 1000 the mark falls before the
    // second digit, where left is 3. Spanish and Italian leave it out below five digits, giving
    // 1000 but 10.000.
    if (i > 0 && left % 3 == 0 && integer.size() >= groupFrom) out.append(style.group);
    out.append(QLatin1Char(integer[i]));
  }
  if (!digits.fraction.empty()) {
    out.append(style.decimal);
    out.append(QLatin1StringView(digits.fraction.data(), qsizetype(digits.fraction.size())));
  }
  out.append(style.gaps[step]);
  out.append(style.units[step]);
  return out;
}

}  // namespace mirelvoss
