/*
 * Makes one pass over the UTF-16 units, dropping or replacing characters, then trims both ends and
 * checks for a device name last. The order matters, since trimming can expose a device name:
 * "con." becomes "con" and then "_con".
 */
#include "app/platform/safe_file_name.h"

#include <QRegularExpression>

namespace mirelvoss {
namespace {

bool invisible(char16_t c) {
  return c == 0x061C || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2060 && c <= 0x2064) || (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
}

bool forbidden(char16_t c) {
  return c < 0x20 || c == 0x7F || c == u'\\' || c == u'/' || c == u':' || c == u'*' || c == u'?' ||
         c == u'"' || c == u'<' || c == u'>' || c == u'|';
}

}  // namespace

QString safeFileName(const QString& name) {
  QString out;
  out.reserve(name.size());
  for (const QChar ch : name) {
    const char16_t c = ch.unicode();
    // Dropped before the trimming, or an invisible character in front of a leading dot would
    // shield that dot.
    if (invisible(c)) continue;
    out.append(forbidden(c) ? QChar(u'_') : ch);
  }
  out = out.trimmed();
  // "..\COM1.txt" arrives here as ".._COM1.txt" and leaves as "_COM1.txt".
  qsizetype start = 0;
  while (start < out.size() && out[start] == u'.') ++start;
  out.remove(0, start);
  qsizetype end = out.size();
  while (end > 0 && (out[end - 1] == u'.' || out[end - 1].isSpace())) --end;
  out.truncate(end);
  if (out.isEmpty()) return QStringLiteral("file");
  static const QRegularExpression device(
      QStringLiteral("^(con|prn|aux|nul|com[1-9]|lpt[1-9])(\\..*)?$"),
      QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
  if (device.match(out).hasMatch()) out.prepend(u'_');
  return out;
}

}  // namespace mirelvoss
