#include "app/core/log/log.h"

#include <QDebug>
#include <QRegularExpression>

namespace mirelvoss {

QString redactSecrets(const QString& text) {
  static const QRegularExpression kSessionCookie(QStringLiteral(R"(pc_session=[^;,\s]*)"),
                                                 QRegularExpression::UseUnicodePropertiesOption);
  QString redacted = text;
  redacted.replace(kSessionCookie, QStringLiteral("pc_session=<hidden>"));
  return redacted;
}

void appLog(const QString& area, const QString& text) {
  qDebug().noquote() << QStringLiteral("mirelvoss ") + area + QStringLiteral(": ") +
                            redactSecrets(text);
}

}  // namespace mirelvoss
