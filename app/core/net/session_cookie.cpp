/*
 * Turns the Set-Cookie text of an answer into one decision about "pc_session": keep it, delete it,
 * or nothing said. parseSessionCookie cuts the joined header into cookies and attributes, reads
 * dates through parseHttpDate and weighs one expiry against the caller's now. parseHttpDate
 * matches the shape of a date, and dateOf then checks that the day and time exist. Nothing is
 * remembered between calls but constant names and patterns.
 */
#include "app/core/net/session_cookie.h"

#include <QRegularExpression>
#include <QStringList>

#include "app/core/text/whole_number.h"

namespace mirelvoss {

namespace {

constexpr std::int64_t kCapSeconds = 34'560'000;  // 400 days

const QStringList& monthNames() {
  static const QStringList kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  return kMonths;
}

std::optional<QDateTime> dateOf(int year, const QString& month, int day, int hour, int minute,
                                int second) {
  // indexOf gives -1 for an unknown name, so m is 0 then and 1 for Jan; the test for 0 below turns
  // that into no date.
  const int m = monthNames().indexOf(month) + 1;
  QDate date(year, m, day);
  QTime time(hour, minute, second);
  if (m == 0 || !date.isValid() || !time.isValid()) return std::nullopt;
  return QDateTime(date, time, Qt::UTC);
}

}  // namespace

QString KeepSession::toString() const {
  return QStringLiteral("KeepSession(expires: ") +
         (expires ? expires->toString(Qt::ISODateWithMs) : QStringLiteral("null")) +
         QStringLiteral(")");
}

// The first form that matches decides, even when dateOf then finds no such day, as with 31 Feb.
// The weekday must be a known name but is not compared with the date.
std::optional<QDateTime> parseHttpDate(const QString& text) {
  static const QString kMonth = QStringLiteral("(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)");
  static const QString kTime = QStringLiteral("(\\d{2}):(\\d{2}):(\\d{2})");
  static const QRegularExpression kRfc1123(
      QStringLiteral("^(Mon|Tue|Wed|Thu|Fri|Sat|Sun), (\\d{2}) ") + kMonth +
      QStringLiteral(" (\\d{4}) ") + kTime + QStringLiteral(" GMT$"));
  static const QRegularExpression kRfc850(
      QStringLiteral("^(Monday|Tuesday|Wednesday|Thursday|Friday|Saturday|Sunday), (\\d{2})-") +
      kMonth + QStringLiteral("-(\\d{2}) ") + kTime + QStringLiteral(" GMT$"));
  static const QRegularExpression kAsctime(QStringLiteral("^(Mon|Tue|Wed|Thu|Fri|Sat|Sun) ") +
                                           kMonth + QStringLiteral(" ( \\d|\\d{2}) ") + kTime +
                                           QStringLiteral(" (\\d{4})$"));
  // Trimmed because asctime pads a day below 10 with a blank: " 6" becomes 6.
  auto n = [](const QRegularExpressionMatch& m, int i) { return m.captured(i).trimmed().toInt(); };
  if (auto m = kRfc1123.match(text); m.hasMatch()) {
    return dateOf(n(m, 4), m.captured(3), n(m, 2), n(m, 5), n(m, 6), n(m, 7));
  }
  if (auto m = kRfc850.match(text); m.hasMatch()) {
    const int yy = n(m, 4);
    // Two-digit years turn at 70: 69 becomes 2069 and 70 becomes 1970.
    return dateOf(yy < 70 ? 2000 + yy : 1900 + yy, m.captured(3), n(m, 2), n(m, 5), n(m, 6),
                  n(m, 7));
  }
  if (auto m = kAsctime.match(text); m.hasMatch()) {
    return dateOf(n(m, 7), m.captured(2), n(m, 3), n(m, 4), n(m, 5), n(m, 6));
  }
  return std::nullopt;
}

std::optional<SessionCookie> parseSessionCookie(const QString& header, const QDateTime& now) {
  // Most answers set no cookie, or others only.
  if (!header.contains(QLatin1String("pc_session"))) return std::nullopt;
  // The comma after the weekday of an Expires date is not a separator of cookies.
  static const QRegularExpression kExpiresComma(QStringLiteral("(expires\\s*=\\s*[a-z]{3,9}),"),
                                                QRegularExpression::CaseInsensitiveOption);
  QString text = header;
  // A NUL stands in for that comma until the attribute is read, where it is turned back. Without
  // it "expires=Wed, 21 Oct 2015 07:28:00 GMT" would be split in two and the date lost.
  text.replace(kExpiresComma, QStringLiteral("\\1") + QChar(u'\0'));

  const QDateTime cap = now.addSecs(kCapSeconds).toUTC();
  std::optional<SessionCookie> result;
  for (const QString& piece : text.split(u',')) {
    const QStringList parts = piece.split(u';');
    const QString first = parts.front().trimmed();
    const qsizetype eq = first.indexOf(u'=');
    // The early test finds the name anywhere in the header; here it must match exactly, so
    // "pc_session2=x" is passed over and leaves an earlier result standing.
    if (eq < 0 || first.left(eq).trimmed() != QLatin1String("pc_session")) continue;
    // Cut at the first equals sign, so a value such as "ab==" stays whole.
    const QString value = first.mid(eq + 1).trimmed();

    std::optional<std::int64_t> maxAge;
    std::optional<QDateTime> expiresAttribute;
    for (qsizetype i = 1; i < parts.size(); ++i) {
      const qsizetype at = parts[i].indexOf(u'=');
      if (at < 0) continue;
      const QString name = parts[i].left(at).trimmed().toLower();
      const QString attribute = parts[i].mid(at + 1).trimmed().replace(QChar(u'\0'), u',');
      if (name == QLatin1String("max-age")) {
        // A Max-Age that cannot be read leaves an earlier one in force, and Expires still counts
        // if there was none.
        if (auto seconds = parseWholeNumber(attribute)) maxAge = seconds;
      } else if (name == QLatin1String("expires")) {
        if (auto date = parseHttpDate(attribute)) expiresAttribute = date;
      }
    }

    std::optional<QDateTime> expiry;
    if (maxAge) {
      // Compared before adding, so a huge count never reaches addSecs: 40000000 gives the cap,
      // 3600 gives one hour from now.
      expiry = *maxAge < kCapSeconds ? now.addSecs(*maxAge).toUTC() : cap;
    } else {
      expiry = expiresAttribute;
    }
    // Bounds a date that came from Expires; with neither attribute expiry stays empty and the
    // cookie is kept without one.
    if (expiry && *expiry > cap) expiry = cap;

    // An expiry equal to now already counts as over, and an empty value deletes whatever the
    // attributes say.
    if (value.isEmpty() || (maxAge && *maxAge < 1) || (expiry && now >= *expiry)) {
      result = DeleteSession{};
    } else {
      result = KeepSession{value, expiry};
    }
  }
  return result;
}

}  // namespace mirelvoss
