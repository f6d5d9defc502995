/*
 * Writes a date and time in one of five localised forms through ICU. dateForm replaces invalid
 * fields, takes this thread's cached formatter for the locale and form, formats the fields as UTC
 * and passes the result through latinDigits. A formatter is built from a skeleton, which lists the
 * wanted fields and which the pattern generator orders and punctuates for the locale.
 */
#include "app/core/i18n/date_forms.h"

#include <map>
#include <memory>
#include <utility>

#include <QDateTime>

#include <unicode/datefmt.h>
#include <unicode/dtptngen.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include "app/core/text/digits.h"

namespace mirelvoss {
namespace {

const char16_t* skeletonOf(DateForm form) {
  switch (form) {
    case DateForm::clock:
      // j asks for the hour in the cycle the locale prefers; H below forces 24 hours.
      return u"jm";
    case DateForm::clock24:
      return u"Hm";
    case DateForm::monthDay:
      return u"MMMd";
    case DateForm::numericDate:
      return u"yMd";
    case DateForm::fullDate:
      return u"yMMMMEEEEd";
  }
  return u"yMd";
}

std::unique_ptr<icu::DateFormat> makeFormatter(const QString& localeName, DateForm form) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Locale locale(localeName.toLatin1().constData());
  std::unique_ptr<icu::DateTimePatternGenerator> generator(
      icu::DateTimePatternGenerator::createInstance(locale, status));
  icu::UnicodeString pattern;
  if (U_SUCCESS(status))
    pattern = generator->getBestPattern(icu::UnicodeString(skeletonOf(form)), status);
  if (U_FAILURE(status)) {
    // A locale ICU knows nothing about still gets the root locale's pattern.
    status = U_ZERO_ERROR;
    // ICU calls do nothing while status holds a failure, hence the reset before this second try.
    generator.reset(icu::DateTimePatternGenerator::createInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) return nullptr;
    pattern = generator->getBestPattern(icu::UnicodeString(skeletonOf(form)), status);
  }
  auto formatter = std::make_unique<icu::SimpleDateFormat>(pattern, locale, status);
  if (U_FAILURE(status)) return nullptr;
  // The fields arrive as wall-clock time; formatting them in UTC writes them unchanged.
  formatter->adoptTimeZone(icu::TimeZone::createTimeZone(icu::UnicodeString(u"Etc/UTC")));
  return formatter;
}

icu::DateFormat* formatterFor(const QLocale& locale, DateForm form) {
  // ICU formatters are not safe to share between threads: each thread keeps its own.
  thread_local std::map<std::pair<QString, DateForm>, std::unique_ptr<icu::DateFormat>> cache;
  auto key = std::make_pair(locale.name(), form);
  auto found = cache.find(key);
  // A null formatter is cached too, so a locale that failed is not tried again on this thread and
  // dateForm keeps giving an empty string for it.
  if (found == cache.end()) found = cache.emplace(key, makeFormatter(key.first, form)).first;
  return found->second.get();
}

}  // namespace

QString dateForm(const QLocale& locale, DateForm form, const QDate& date, const QTime& time) {
  const QDate day = date.isValid() ? date : QDate(1970, 1, 1);
  const QTime clock = time.isValid() ? time : QTime(0, 0);
  icu::DateFormat* formatter = formatterFor(locale, form);
  if (!formatter) return {};
  // UTC matches the formatter's zone: 1970-01-02 05:30 becomes 106200000 ms and is written as
  // 05:30 on the 2nd, whatever the device's zone.
  const QDateTime wall(day, clock, Qt::UTC);
  icu::UnicodeString out;
  formatter->format(static_cast<UDate>(wall.toMSecsSinceEpoch()), out);
  return latinDigits(QStringView(reinterpret_cast<const char16_t*>(out.getBuffer()), out.length()));
}

}  // namespace mirelvoss
