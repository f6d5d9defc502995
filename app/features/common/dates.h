#pragma once
// Dates for account and legal screens, in the language of the screen's locale, with ASCII
// digits in every language.

#include <QDateTime>
#include <QLocale>
#include <QString>

namespace mirelvoss {

// The localised full date (with the weekday), in the date-time's own time zone.
QString fullDate(const QLocale& locale, const QDateTime& dateTime);
// The localised full date and time of day (hour and minute) in local time.
QString fullDateTime(const QLocale& locale, const QDateTime& dateTime);

}  // namespace mirelvoss
