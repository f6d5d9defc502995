#pragma once
// Native digits typed by the user or written by the toolkit, turned into ASCII digits.

#include <QString>
#include <QStringView>

namespace mirelvoss {

// Arabic-Indic, Extended Arabic-Indic, Devanagari and full-width digits become ASCII digits;
// everything else stays. For typed codes.
QString asciiDigits(QStringView text);

// Only Arabic-Indic and Extended Arabic-Indic digits become ASCII digits. For dates and times
// that the toolkit writes in the user's language.
QString latinDigits(QStringView text);

}  // namespace mirelvoss
