#include "app/features/chat/format/chat_times.h"

#include <cmath>

#include "app/core/i18n/date_forms.h"

namespace mirelvoss {
namespace {

// Whole days between the local midnights of two local dates.
std::int64_t daysBetween(const QDate& from, const QDate& to) {
  if (from == to) return 0;  // most list times: no midnight to look up
  const QDateTime start(from, QTime(0, 0), Qt::LocalTime);
  const QDateTime end(to, QTime(0, 0), Qt::LocalTime);
  const std::int64_t hours = start.msecsTo(end) / 3'600'000;  // truncated towards zero
  return std::int64_t(std::round(double(hours) / 24.0));
}

}  // namespace

std::int64_t daysBefore(const QDateTime& now, const QDateTime& time) {
  return daysBetween(time.toLocalTime().date(), now.toLocalTime().date());
}

QString clockLabel(const QLocale& locale, const QDateTime& time) {
  return dateForm(locale, DateForm::clock, {}, time.toLocalTime().time());
}

QString listTime(const QLocale& locale, const TextLookup& lookup, const QDateTime& time,
                 const QDateTime& now) {
  const QDateTime local = time.toLocalTime();
  const QDate today = now.toLocalTime().date();
  const std::int64_t days = daysBetween(local.date(), today);
  if (days < 1) return dateForm(locale, DateForm::clock, {}, local.time());
  if (days == 1) return lookup(textKey("common.yesterday"), {});
  const bool sameYear = local.date().year() == today.year();
  return dateForm(locale, sameYear ? DateForm::monthDay : DateForm::numericDate, local.date());
}

QString dayLabel(const QLocale& locale, const TextLookup& lookup, const QDateTime& time,
                 const QDateTime& now) {
  const std::int64_t days = daysBefore(now, time);
  if (days == 0) return lookup(textKey("common.today"), {});
  if (days == 1) return lookup(textKey("common.yesterday"), {});
  return dateForm(locale, DateForm::fullDate, time.toLocalTime().date());
}

QString dayKey(const QDateTime& time) {
  const QDate date = time.toLocalTime().date();
  return QStringLiteral("%1-%2-%3").arg(date.year()).arg(date.month()).arg(date.day());
}

QDateTime parseTime(const std::string& text) {
  return QDateTime::fromString(QString::fromUtf8(text.data(), qsizetype(text.size())),
                               Qt::ISODateWithMs);
}

}  // namespace mirelvoss
