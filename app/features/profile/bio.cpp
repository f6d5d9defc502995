#include "app/features/profile/bio.h"

#include <QStringList>

namespace mirelvoss {

int codePoints(const QString& text) {
  return int(text.toUcs4().size());
}

QString cleanBio(const QString& text) {
  QString unified = text;
  unified.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  unified.replace(QChar('\r'), QChar('\n'));
  QString kept;
  kept.reserve(unified.size());
  for (QChar c : unified) {
    if (c == QChar('\n') || c.category() != QChar::Other_Control) kept += c;
  }
  QStringList lines = kept.split(QChar('\n'));
  for (QString& line : lines) {
    qsizetype end = line.size();
    while (end > 0 && line.at(end - 1).isSpace()) --end;
    line.truncate(end);
  }
  return lines.join(QChar('\n')).trimmed();
}

bool bioFits(const QString& text) {
  return codePoints(text) <= kBioMaxCodePoints && text.count(QChar('\n')) + 1 <= kBioMaxLines;
}

}  // namespace mirelvoss
