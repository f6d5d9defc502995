#pragma once
// Plural categories of the ten UI languages (the CLDR rules over the operands n, i and v).

#include <QStringView>

#include "app/core/i18n/numbers.h"

namespace mirelvoss {

enum class PluralCategory { zero, one, two, few, many, other };

// "zero", "one", "two", "few", "many" or "other": the suffix of a plural variant's key.
QStringView pluralName(PluralCategory category);

// The category of the count in lang, computed from the count rounded to three fraction
// digits. lang is compared exactly; a code that is no UI language gets the English rule.
PluralCategory pluralCategory(QStringView lang, Number count);

}  // namespace mirelvoss
