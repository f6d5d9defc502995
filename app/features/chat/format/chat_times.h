#pragma once
// Times in the chat list and the thread, in local time and the screen's language, with ASCII
// digits: the clock, the list's time of a chat's newest message, the day separators, and the
// key that tells whether two times fall on the same local day.
//
//   QString when = listTime(locale(), lookupIn(locale()), message time, clock now);
//   QString day = dayLabel(locale(), lookupIn(locale()), time, now);   // "Today", or a date

#include <cstdint>

#include <QDateTime>
#include <QLocale>
#include <QString>

#include "app/features/chat/format/format.h"

namespace mirelvoss {

// Whole local calendar days from time's date to now's date; positive for a past time. A day
// of 23 or 25 hours still counts as one.
std::int64_t daysBefore(const QDateTime& now, const QDateTime& time);

// Hour and minute in the locale's form (12- or 24-hour as the locale has it).
QString clockLabel(const QLocale& locale, const QDateTime& time);

// Today (or a future time): the clock; yesterday: "common.yesterday"; earlier this year: the
// short month and day; another year: the numeric date.
QString listTime(const QLocale& locale, const TextLookup& lookup, const QDateTime& time,
                 const QDateTime& now);

// "common.today", "common.yesterday", else the full date (also for a future day).
QString dayLabel(const QLocale& locale, const TextLookup& lookup, const QDateTime& time,
                 const QDateTime& now);

// "<year>-<month>-<day>" of the local date, unpadded: "2024-3-7".
QString dayKey(const QDateTime& time);

// An ISO-8601 date-time as the service and the store write it; invalid when it does not parse.
QDateTime parseTime(const std::string& text);

}  // namespace mirelvoss
