#pragma once
// The name of a reading language: "lang." + the code for the ten UI languages, the code
// itself for any other.

#include <QLocale>
#include <QString>

namespace mirelvoss {

QString readLangName(const QLocale& locale, const QString& code);

}  // namespace mirelvoss
