#include "tests/app/core/i18n/key_scan.h"

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>

namespace mirelvoss {
namespace {

// Two copies of the source with the same length: `code` without comments, and `bare`
// without comments and without the insides of string and character literals, so that a call
// written inside a literal is not taken for one.
struct Stripped {
  QString code;
  QString bare;
};

Stripped strip(const QString& source) {
  Stripped out{source, source};
  const qsizetype n = source.size();
  qsizetype i = 0;
  const auto blank = [&](qsizetype from, qsizetype to, bool both) {
    for (qsizetype k = from; k < to; ++k) {
      if (source[k] == u'\n') continue;
      out.bare[k] = u' ';
      if (both) out.code[k] = u' ';
    }
  };
  while (i < n) {
    const QChar c = source[i];
    if (c == u'/' && i + 1 < n && source[i + 1] == u'/') {
      qsizetype end = source.indexOf(u'\n', i);
      if (end < 0) end = n;
      blank(i, end, true);
      i = end;
    } else if (c == u'/' && i + 1 < n && source[i + 1] == u'*') {
      qsizetype end = source.indexOf(u"*/", i + 2);
      end = end < 0 ? n : end + 2;
      blank(i, end, true);
      i = end;
    } else if (c == u'"' || c == u'\'') {
      qsizetype end = i + 1;
      while (end < n && source[end] != c && source[end] != u'\n')
        end += source[end] == u'\\' ? 2 : 1;
      blank(i + 1, std::min(end, n), false);
      i = end + 1;
    } else {
      ++i;
    }
  }
  return out;
}

// The top-level arguments of the call whose "(" is at open, or none when it never closes.
QStringList argumentsAt(const Stripped& s, qsizetype open) {
  QStringList args;
  int depth = 0;
  qsizetype start = open + 1;
  for (qsizetype i = open; i < s.bare.size(); ++i) {
    const QChar c = s.bare[i];
    if (c == u'(' || c == u'{' || c == u'[') {
      ++depth;
    } else if (c == u')' || c == u'}' || c == u']') {
      if (--depth == 0) {
        args.append(s.code.mid(start, i - start).trimmed());
        return args;
      }
    } else if (c == u',' && depth == 1) {
      args.append(s.code.mid(start, i - start).trimmed());
      start = i + 1;
    } else if (c == u';') {
      break;
    }
  }
  return {};
}

// The literal an argument consists of: "x", u"x", u"x"_s, QStringLiteral("x").
std::optional<QString> literalOf(const QString& argument) {
  static const QRegularExpression literal(
      QStringLiteral(R"re(^(?:QStringLiteral\(\s*)?(?:u8|u|L)?"([^"\\]*)"(?:_s|_qs)?\s*\)?$)re"));
  const auto match = literal.match(argument);
  if (!match.hasMatch()) return std::nullopt;
  return match.captured(1);
}

}  // namespace

bool looksLikeTextKey(const QString& literal) {
  static const QRegularExpression key(QStringLiteral(R"(^[a-z][A-Za-z0-9]*(\.[A-Za-z0-9]+)+$)"));
  return key.match(literal).hasMatch();
}

QList<KeyUse> scanTextKeys(const QString& source, const QString& file) {
  static const QRegularExpression call(QStringLiteral(R"((?<!\w)(t|textKey)\s*\()"));
  const Stripped s = strip(source);
  QList<KeyUse> uses;
  auto it = call.globalMatch(s.bare);
  while (it.hasNext()) {
    const auto match = it.next();
    const QStringList args = argumentsAt(s, match.capturedEnd() - 1);
    // t takes the key first or second (after the locale); textKey only first.
    const qsizetype candidates = match.captured(1) == u"t" ? 2 : 1;
    for (qsizetype a = 0; a < std::min(candidates, args.size()); ++a) {
      if (const auto literal = literalOf(args[a])) {
        const auto line = source.left(match.capturedStart()).count(u'\n') + 1;
        uses.append({*literal, QStringLiteral("%1:%2").arg(file).arg(line)});
        break;
      }
    }
  }
  return uses;
}

QList<KeyUse> scanTree(const QString& root) {
  QList<KeyUse> uses;
  QDirIterator files(root, {QStringLiteral("*.h"), QStringLiteral("*.cpp")}, QDir::Files,
                     QDirIterator::Subdirectories);
  while (files.hasNext()) {
    QFile file(files.next());
    if (!file.open(QIODevice::ReadOnly)) continue;
    uses.append(scanTextKeys(QString::fromUtf8(file.readAll()), file.fileName()));
  }
  return uses;
}

}  // namespace mirelvoss
