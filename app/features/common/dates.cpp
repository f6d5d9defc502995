#include "app/features/common/dates.h"

#include "app/core/text/digits.h"

namespace mirelvoss {

QString fullDate(const QLocale& locale, const QDateTime& dateTime) {
  return latinDigits(locale.toString(dateTime.date(), QLocale::LongFormat));
}

QString fullDateTime(const QLocale& locale, const QDateTime& dateTime) {
  const QDateTime local = dateTime.toLocalTime();
  return latinDigits(locale.toString(local.date(), QLocale::LongFormat) + QLatin1Char(' ') +
                     locale.toString(local.time(), QLocale::ShortFormat));
}

}  // namespace mirelvoss
