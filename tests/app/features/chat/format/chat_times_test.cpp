// List times, day labels and day keys around midnight and across a daylight-saving change,
// each case in a time zone of its own; every language writes ASCII digits.
#include "app/features/chat/format/chat_times.h"

#include <ctime>
#include <memory>

#include <gtest/gtest.h>

#include "app/features/common/dates.h"
#include "tests/support/qt_printers.h"
#include "tests/support/scoped_env.h"

namespace mirelvoss {
namespace {

QString keyOf(const QString& key, const TextVars&) {
  return key;
}

// Local time of the zone the test sets.
QDateTime local(int y, int mo, int d, int h, int mi) {
  return QDateTime(QDate(y, mo, d), QTime(h, mi), Qt::LocalTime);
}

// The process's local time zone for a scope.
class InZone {
 public:
  explicit InZone(const char* zone)
      : env_(std::make_unique<test::ScopedEnv>("TZ", QString::fromLatin1(zone))) {
    tzset();
  }
  ~InZone() {
    env_.reset();
    tzset();
  }

 private:
  std::unique_ptr<test::ScopedEnv> env_;
};

TEST(ListTime, AroundMidnightAndAcrossDaylightSaving) {
  const InZone berlin("Europe/Berlin");  // summer time from 2024-03-31 02:00
  const QLocale en("en_US");
  struct Case {
    const char* name;
    QDateTime time;
    QDateTime now;
    const char* expected;
  };
  const QDateTime justAfterMidnight = local(2024, 3, 10, 0, 1);
  const Case cases[] = {
      {"later today", local(2024, 3, 10, 0, 0), justAfterMidnight, "12:00\u202FAM"},
      {"a future time", local(2024, 3, 10, 18, 5), justAfterMidnight, "6:05\u202FPM"},
      {"yesterday 23:59", local(2024, 3, 9, 23, 59), justAfterMidnight, "common.yesterday"},
      {"two days ago", local(2024, 3, 8, 23, 59), justAfterMidnight, "Mar 8"},
      // The day of the change has 23 hours: still one day.
      {"yesterday across the change", local(2024, 3, 31, 0, 30), local(2024, 4, 1, 0, 10),
       "common.yesterday"},
      {"two days across the change", local(2024, 3, 30, 23, 0), local(2024, 4, 1, 0, 10), "Mar 30"},
      {"last year", local(2023, 12, 31, 23, 0), local(2024, 1, 2, 9, 0), "12/31/2023"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(listTime(en, keyOf, c.time, c.now), QString::fromUtf8(c.expected)) << c.name;
  }
  // A time given in another zone is shown in local time.
  const QDateTime utc(QDate(2024, 3, 9), QTime(23, 30), Qt::UTC);  // 00:30 in Berlin
  EXPECT_EQ(listTime(en, keyOf, utc, justAfterMidnight), "12:30\u202FAM");
  EXPECT_EQ(dayKey(utc), "2024-3-10");
}

TEST(DayLabel, TodayYesterdayOrTheFullDate) {
  const InZone newYork("America/New_York");  // autumn change on 2024-11-03: a 25-hour day
  const QLocale en("en_US");
  const QDateTime now = local(2024, 11, 4, 0, 5);
  EXPECT_EQ(dayLabel(en, keyOf, local(2024, 11, 4, 0, 0), now), "common.today");
  EXPECT_EQ(dayLabel(en, keyOf, local(2024, 11, 3, 0, 30), now), "common.yesterday");
  EXPECT_EQ(dayLabel(en, keyOf, local(2024, 11, 2, 23, 59), now), "Saturday, November 2, 2024");
  EXPECT_EQ(dayLabel(en, keyOf, local(2024, 11, 5, 9, 0), now), "Tuesday, November 5, 2024");
  EXPECT_EQ(daysBefore(now, local(2024, 11, 3, 0, 0)), 1);
  EXPECT_EQ(daysBefore(now, local(2024, 11, 6, 12, 0)), -2);
  EXPECT_EQ(dayKey(local(2024, 3, 7, 12, 0)), "2024-3-7");
}

TEST(DateForms, EveryLanguageWritesAsciiDigits) {
  const InZone tokyo("Asia/Tokyo");
  const QDateTime time = local(2023, 2, 7, 21, 45);
  const QDateTime now = local(2024, 5, 1, 12, 0);
  for (const char* lang : {"tr", "en", "es", "pt", "fr", "de", "it", "ar", "ru", "hi"}) {
    const QLocale locale(QString::fromLatin1(lang));
    for (const QString& text :
         {listTime(locale, keyOf, time, now), listTime(locale, keyOf, time, time),
          listTime(locale, keyOf, local(2024, 2, 7, 9, 0), now),
          dayLabel(locale, keyOf, time, now)}) {
      EXPECT_FALSE(text.isEmpty()) << lang;
      for (QChar c : text) {
        EXPECT_FALSE(c.isDigit() && c.unicode() > 0x7F) << lang << " " << text.toStdString();
      }
    }
  }
  EXPECT_EQ(clockLabel(QLocale("de"), time), "21:45");
  EXPECT_EQ(listTime(QLocale("de"), keyOf, time, now), "7.2.2023");
  EXPECT_EQ(listTime(QLocale("ar"), keyOf, time, now).count(QLatin1Char('7')), 1);
  // The account screens' dates come from the same forms.
  EXPECT_EQ(fullDate(QLocale("en_US"), time), dayLabel(QLocale("en_US"), keyOf, time, now));
}

TEST(ParseTime, ServiceTimesAndGarbage) {
  const InZone utc("UTC");
  EXPECT_EQ(parseTime("2024-03-09T20:30:00.000Z"),
            QDateTime(QDate(2024, 3, 9), QTime(20, 30), Qt::UTC));
  EXPECT_EQ(parseTime("2024-03-09T20:30:00+02:00").toUTC(),
            QDateTime(QDate(2024, 3, 9), QTime(18, 30), Qt::UTC));
  for (const char* bad : {"", "yesterday", "2024-13-40T99:00:00Z"}) {
    EXPECT_FALSE(parseTime(bad).isValid()) << bad;
  }
}

}  // namespace
}  // namespace mirelvoss
