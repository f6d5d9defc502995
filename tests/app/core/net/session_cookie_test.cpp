/*
 * Checks how a Set-Cookie header becomes a decision to keep or delete the session, and how HTTP
 * dates are read. Cookie cases go through parseSessionCookie with a fixed current time and are
 * flattened to one line of text, so a table can hold header and result side by side. Date cases go
 * straight to parseHttpDate.
 */
#include "app/core/net/session_cookie.h"

#include <gtest/gtest.h>

#include "tests/support/qt_printers.h"

namespace mirelvoss {
namespace {

// 2024-01-01T00:00:00Z
const QDateTime kNow = QDateTime::fromMSecsSinceEpoch(1704067200000, Qt::UTC);

// "none" means that no session cookie was found, which differs from "delete", where one was found
// and ends the session. "forever" is a kept cookie without an expiry.
QString outcome(const QString& header) {
  auto cookie = parseSessionCookie(header, kNow);
  if (!cookie) return "none";
  if (auto* keep = std::get_if<KeepSession>(&*cookie)) {
    return "keep " + keep->value + " " +
           (keep->expires ? keep->expires->toString(Qt::ISODate) : QString("forever"));
  }
  return "delete";
}

TEST(SessionCookie, ReadsThePcSessionCookieOfAnAnswer) {
  // Results are relative to kNow: Max-Age=60 gives 00:01:00, and 400 days end on 2025-02-04,
  // because 2024 has 366 days and 34 more follow. An Expires equal to kNow already deletes. An
  // unreadable attribute is ignored and does not undo an earlier good one.
  const std::pair<const char*, const char*> cases[] = {
      // The comma in the date does not split the header; a far date is capped at 400 days.
      {"pc_session=abc; Path=/; Expires=Wed, 21 Oct 2037 07:28:00 GMT; HttpOnly",
       "keep abc 2025-02-04T00:00:00Z"},
      {"pc_session=abc; expires=Tue, 02 Jan 2024 00:00:00 GMT", "keep abc 2024-01-02T00:00:00Z"},
      {"pc_session=abc; Expires=Tuesday, 02-Jan-24 00:00:00 GMT", "keep abc 2024-01-02T00:00:00Z"},
      {"pc_session=abc; Expires=Tue Jan  2 00:00:00 2024", "keep abc 2024-01-02T00:00:00Z"},
      {"pc_session=abc; Max-Age=0", "delete"},
      {"pc_session=abc; Max-Age=-5", "delete"},
      {"pc_session=; Path=/", "delete"},
      {"pc_session=abc; Expires=Sun, 31 Dec 2023 23:59:59 GMT", "delete"},
      {"pc_session=abc; Expires=Mon, 01 Jan 2024 00:00:00 GMT", "delete"},
      {"pc_session=abc; Max-Age=oops", "keep abc forever"},
      {"pc_session=abc; Expires=someday", "keep abc forever"},
      {"pc_session=abc", "keep abc forever"},
      {"pc_session=abc; MAX-AGE=60", "keep abc 2024-01-01T00:01:00Z"},
      // Max-Age wins over Expires, and is capped too.
      {"pc_session=abc; Expires=Tue, 02 Jan 2024 00:00:00 GMT; Max-Age=60",
       "keep abc 2024-01-01T00:01:00Z"},
      {"pc_session=abc; Max-Age=60; Max-Age=x", "keep abc 2024-01-01T00:01:00Z"},
      {"pc_session=abc; Max-Age=99999999999", "keep abc 2025-02-04T00:00:00Z"},
      {"theme=dark; Path=/", "none"},
      {"PC_SESSION=abc", "none"},
      {"pc_session", "none"},
      {"", "none"},
      {"  pc_session = a=b ; Path=/", "keep a=b forever"},
      // The last pc_session decides, whatever comes between.
      {"pc_session=one; Max-Age=60, theme=dark, pc_session=two", "keep two forever"},
      {"pc_session=one, pc_session=; Max-Age=0", "delete"},
  };
  for (const auto& [header, expected] : cases) {
    EXPECT_EQ(outcome(header), QString(expected)) << header;
  }
}

// The text form gives the expiry alone, so a printed or logged decision does not reveal the
// session.
TEST(SessionCookie, NeverShowsTheValue) {
  KeepSession keep{"secret", QDateTime::fromMSecsSinceEpoch(0, Qt::UTC)};
  EXPECT_EQ(keep.toString(), "KeepSession(expires: 1970-01-01T00:00:00.000Z)");
  EXPECT_EQ((KeepSession{"secret", std::nullopt}.toString()), "KeepSession(expires: null)");
  EXPECT_EQ(DeleteSession{}.toString(), "DeleteSession");
}

// A two-digit year 94 is read as 1994. 31 Feb is refused, not rolled over into March, and so are a
// zone other than GMT and dashes combined with a four-digit year.
TEST(HttpDate, ReadsTheThreeFormsAndNothingElse) {
  const std::pair<const char*, const char*> cases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", "1994-11-06T08:49:37Z"},
      {"Sunday, 06-Nov-94 08:49:37 GMT", "1994-11-06T08:49:37Z"},
      {"Sun Nov  6 08:49:37 1994", "1994-11-06T08:49:37Z"},
      {"Sun Nov 16 08:49:37 1994", "1994-11-16T08:49:37Z"},
      {"Sun, 31 Feb 1994 08:49:37 GMT", ""},
      {"Sun, 06 Nov 1994 08:49:37 UTC", ""},
      {"Sun, 06-Nov-1994 08:49:37 GMT", ""},
      {"1994-11-06T08:49:37Z", ""},
  };
  for (const auto& [text, expected] : cases) {
    auto date = parseHttpDate(text);
    // A refused date becomes a null QString, which Qt compares as equal to the empty expected
    // text.
    EXPECT_EQ(date ? date->toString(Qt::ISODate) : QString(), QString(expected)) << text;
  }
}

}  // namespace
}  // namespace mirelvoss
