#include "app/core/i18n/plural.h"

#include <charconv>
#include <cstdint>

namespace mirelvoss {
namespace {

// CLDR's operands; the exponent operand is always 0 here.
struct Operands {
  double n = 0;        // absolute value of the rounded form
  std::int64_t i = 0;  // its integer digits (the last 18 only)
  int v = 0;           // the number of its fraction digits
};

Operands operandsOf(Number count) {
  Operands ops;
  if (count.isWhole()) {
    // A whole count needs no decimal text: no fraction digits, and i is the value itself
    // (INT64_MIN's magnitude keeps its last 18 digits like any longer number).
    const std::int64_t v = count.whole();
    const std::uint64_t magnitude =
        v < 0 ? static_cast<std::uint64_t>(-(v + 1)) + 1 : static_cast<std::uint64_t>(v);
    ops.n = double(magnitude);
    ops.i = std::int64_t(magnitude % 1000000000000000000ULL);
    return ops;
  }
  const DecimalDigits d = DecimalDigits::of(count).rounded(3);
  ops.n = d.absValue();
  const std::size_t from = d.integer.size() > 18 ? d.integer.size() - 18 : 0;
  std::from_chars(d.integer.data() + from, d.integer.data() + d.integer.size(), ops.i);
  ops.v = int(d.fraction.size());
  return ops;
}

bool wholeMillions(const Operands& o) {
  return o.i != 0 && o.i % 1000000 == 0 && o.v == 0;
}

PluralCategory arabic(const Operands& o) {
  if (o.n == 0) return PluralCategory::zero;
  if (o.n == 1) return PluralCategory::one;
  if (o.n == 2) return PluralCategory::two;
  const auto rest = o.i % 100;
  if (o.v == 0 && rest >= 3 && rest <= 10) return PluralCategory::few;
  if (o.v == 0 && rest >= 11 && rest <= 99) return PluralCategory::many;
  return PluralCategory::other;
}

PluralCategory russian(const Operands& o) {
  if (o.v != 0) return PluralCategory::other;
  const auto ten = o.i % 10;
  const auto hundred = o.i % 100;
  if (ten == 1 && hundred != 11) return PluralCategory::one;
  if (ten >= 2 && ten <= 4 && (hundred < 12 || hundred > 14)) return PluralCategory::few;
  return PluralCategory::many;
}

}  // namespace

QStringView pluralName(PluralCategory category) {
  switch (category) {
    case PluralCategory::zero:
      return u"zero";
    case PluralCategory::one:
      return u"one";
    case PluralCategory::two:
      return u"two";
    case PluralCategory::few:
      return u"few";
    case PluralCategory::many:
      return u"many";
    case PluralCategory::other:
      break;
  }
  return u"other";
}

PluralCategory pluralCategory(QStringView lang, Number count) {
  if (count.isNan() || count.isInfinite()) return PluralCategory::other;
  const Operands o = operandsOf(count);
  const auto oneOr = [](bool one) { return one ? PluralCategory::one : PluralCategory::other; };
  const auto oneManyOr = [&](bool one) {
    if (one) return PluralCategory::one;
    return wholeMillions(o) ? PluralCategory::many : PluralCategory::other;
  };

  if (lang == u"tr") return oneOr(o.n == 1);
  if (lang == u"es") return oneManyOr(o.n == 1);
  if (lang == u"pt" || lang == u"fr") return oneManyOr(o.i == 0 || o.i == 1);
  if (lang == u"it") return oneManyOr(o.i == 1 && o.v == 0);
  if (lang == u"ar") return arabic(o);
  if (lang == u"ru") return russian(o);
  if (lang == u"hi") return oneOr(o.i == 0 || o.n == 1);
  return oneOr(o.i == 1 && o.v == 0);  // en, de and any other code
}

}  // namespace mirelvoss
