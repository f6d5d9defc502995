#pragma once
// Reading the session cookie "pc_session" out of an answer's Set-Cookie header(s).

#include <optional>
#include <variant>

#include <QDateTime>
#include <QString>

namespace mirelvoss {

// Keep this cookie; expires in UTC, or none when it does not expire.
struct KeepSession {
  QString value;
  std::optional<QDateTime> expires;
  // "KeepSession(expires: <time or null>)"; never the value.
  QString toString() const;
  friend bool operator==(const KeepSession&, const KeepSession&) = default;
};

// The service ended the session.
struct DeleteSession {
  QString toString() const { return QStringLiteral("DeleteSession"); }
  friend bool operator==(const DeleteSession&, const DeleteSession&) = default;
};

using SessionCookie = std::variant<KeepSession, DeleteSession>;

// What the header says of "pc_session" (several Set-Cookie values joined by commas; the
// last "pc_session" decides), or none when it does not set it. Max-Age wins over Expires,
// and no session lasts longer than 400 days from now.
std::optional<SessionCookie> parseSessionCookie(const QString& header, const QDateTime& now);

// An HTTP date in one of its three forms (RFC 1123, RFC 850, the C asctime form), in UTC.
std::optional<QDateTime> parseHttpDate(const QString& text);

}  // namespace mirelvoss
