#include "app/core/log/log.h"

#include <QDebug>
#include <QRegularExpression>

namespace mirelvoss {

QString redactSecrets(const QString& text) {
  static const QRegularExpression kSessionCookie(QStringLiteral(R"(pc_session=[^;,\s]*)"),
                                                 QRegularExpression::UseUnicodePropertiesOption);
  // An authorization value ("Device <key>") runs to the end of its line, a quote, a comma or
  // a semicolon, blanks included.
  static const QRegularExpression kAuthorization(
      QStringLiteral(R"((authorization"?\s*[:=]\s*"?)[^"\r\n,;]*)"),
      QRegularExpression::CaseInsensitiveOption | QRegularExpression::UseUnicodePropertiesOption);
  QString redacted = text;
  redacted.replace(kSessionCookie, QStringLiteral("pc_session=<hidden>"));
  redacted.replace(kAuthorization, QStringLiteral("\\1<hidden>"));
  return redacted;
}

void appLog(const QString& area, const QString& text) {
  qDebug().noquote() << QStringLiteral("mirelvoss ") + area + QStringLiteral(": ") +
                            redactSecrets(text);
}

}  // namespace mirelvoss
