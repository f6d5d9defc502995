#include "app/features/chat/format/chat_times.h"

#include <cmath>

#include "app/core/i18n/date_forms.h"

namespace mirelvoss {
namespace {

QDateTime localMidnight(const QDateTime& time) {
  return QDateTime(time.toLocalTime().date(), QTime(0, 0), Qt::LocalTime);
}

}  // namespace

std::int64_t daysBefore(const QDateTime& now, const QDateTime& time) {
  const std::int64_t ms = localMidnight(time).msecsTo(localMidnight(now));
  const std::int64_t hours = ms / 3'600'000;  // truncated towards zero
  return std::int64_t(std::round(double(hours) / 24.0));
}

QString clockLabel(const QLocale& locale, const QDateTime& time) {
  return dateForm(locale, DateForm::clock, {}, time.toLocalTime().time());
}

QString listTime(const QLocale& locale, const TextLookup& lookup, const QDateTime& time,
                 const QDateTime& now) {
  const std::int64_t days = daysBefore(now, time);
  if (days < 1) return clockLabel(locale, time);
  if (days == 1) return lookup(textKey("common.yesterday"), {});
  const QDate date = time.toLocalTime().date();
  const bool sameYear = date.year() == now.toLocalTime().date().year();
  return dateForm(locale, sameYear ? DateForm::monthDay : DateForm::numericDate, date);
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
