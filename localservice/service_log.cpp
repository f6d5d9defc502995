/*
 * Writes each event to standard error as one flushed line and makes outside text fit for such a
 * line.
 */
#include "localservice/service_log.h"

#include <cstdio>

namespace mirelvoss::localservice {

void serviceLog(const QString& area, const QString& text) {
  // Both texts go in through one arg() call, so a "%2" inside area is not taken for a placeholder.
  QByteArray line = QStringLiteral("localservice %1: %2\n").arg(area, text).toUtf8();
  std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stderr);
  std::fflush(stderr);
}

QString logSafe(QString text) {
  constexpr int kMax = 80;
  if (text.size() > kMax) text = text.left(kMax) + QChar(0x2026);
  for (QChar& c : text) {
    if (c.category() == QChar::Other_Control || c == QChar::LineSeparator ||
        c == QChar::ParagraphSeparator)
      c = QLatin1Char('?');
  }
  return text;
}

}  // namespace mirelvoss::localservice
