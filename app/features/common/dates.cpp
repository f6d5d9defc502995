/*
 * Renders dates through the shared date forms: fullDate takes the day as stored, fullDateTime
 * first converts to local time.
 */
#include "app/features/common/dates.h"

#include "app/core/i18n/date_forms.h"

namespace mirelvoss {

QString fullDate(const QLocale& locale, const QDateTime& dateTime) {
  return dateForm(locale, DateForm::fullDate, dateTime.date());
}

QString fullDateTime(const QLocale& locale, const QDateTime& dateTime) {
  // Converted once, so day and clock agree when the conversion crosses midnight.
  const QDateTime local = dateTime.toLocalTime();
  return dateForm(locale, DateForm::fullDate, local.date()) + QLatin1Char(' ') +
         dateForm(locale, DateForm::clock, {}, local.time());
}

}  // namespace mirelvoss
