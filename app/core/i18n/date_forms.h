#pragma once
// The four localised date and time forms the screens show, written by ICU's pattern generator
// for the locale's language and region and always with ASCII digits. One formatter per locale
// and form is made on first use and kept for the thread's life.
//
//   QString when = dateForm(locale, DateForm::monthDay, local.date());   // "Mar 9"
//   QString clock = dateForm(locale, DateForm::clock, {}, local.time());  // "5:30 PM"
//
// The date and time are wall-clock fields: the caller converts to the time zone it means first
// (usually local time), so ICU's own idea of the zone never enters.

#include <QDate>
#include <QLocale>
#include <QString>
#include <QTime>

namespace mirelvoss {

enum class DateForm {
  clock,        // hour and minute, 12- or 24-hour as the locale has it
  clock24,      // hour and minute on a 24-hour clock
  monthDay,     // short month and day
  numericDate,  // compact numeric date with the year
  fullDate,     // weekday, day, month name and year
};

// The form of the given fields; an invalid date counts as 1970-01-01 (for the clock forms,
// which ignore it), an invalid time as midnight.
QString dateForm(const QLocale& locale, DateForm form, const QDate& date, const QTime& time = {});

}  // namespace mirelvoss
