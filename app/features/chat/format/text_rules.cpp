/*
 * Examines a message's text by code points and regular expressions, so characters stored as
 * surrogate pairs are judged whole. The two patterns are compiled on first use and then shared.
 * isFormatSpace and the whitespace class inside the link pattern list the same characters and have
 * to change together. The functions keep no other state and can be called in any order.
 */
#include "app/features/chat/format/text_rules.h"

#include <QRegularExpression>
#include <QTextBoundaryFinder>

#include <unicode/uchar.h>
#include <unicode/uscript.h>

#include "app/core/i18n/langs.h"

namespace mirelvoss {
namespace {

// Whitespace as the message format counts it (the ECMAScript set).
#define MV_SPACE_CLASS                                                                 \
  "\\t\\n\\x{0B}\\f\\r \\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}" \
  "\\x{205F}\\x{3000}\\x{FEFF}"

bool isFormatSpace(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
    case 0xFEFF:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

bool isRtlLetter(char32_t c) {
  UErrorCode status = U_ZERO_ERROR;
  const UScriptCode script = uscript_getScript(UChar32(c), &status);
  if (U_FAILURE(status)) return false;
  return script == USCRIPT_ARABIC || script == USCRIPT_HEBREW || script == USCRIPT_SYRIAC ||
         script == USCRIPT_THAANA || script == USCRIPT_NKO;
}

// Joiners, skin tones and the variation selector count as parts so that composed emoji pass.
// Digits do not, so a keycap built from 1 and U+20E3 is refused.
bool isEmojiPart(char32_t c) {
  const UChar32 u = UChar32(c);
  return c == 0xFE0F || c == 0x200D || u_hasBinaryProperty(u, UCHAR_EXTENDED_PICTOGRAPHIC) ||
         u_hasBinaryProperty(u, UCHAR_EMOJI_MODIFIER) ||
         u_hasBinaryProperty(u, UCHAR_REGIONAL_INDICATOR);
}

// The look-arounds keep times out: in 10:30:45 the :30: stands between digits and does not match.
const QRegularExpression& customEmojiCode() {
  static const QRegularExpression pattern(
      QStringLiteral("(?<![A-Za-z0-9_]):(~?[a-z0-9_]{2,32}):(?![A-Za-z0-9_])"));
  return pattern;
}

// The last class makes the greedy match back up over closing punctuation: a link followed by a
// bracket and a full stop ends before the bracket, and both characters fall to the next plain
// piece.
const QRegularExpression& linkPattern() {
  static const QRegularExpression pattern(
      QStringLiteral("https?://[^" MV_SPACE_CLASS "<>]*[^" MV_SPACE_CLASS "<>.,;:!?'\")\\]]"));
  return pattern;
}

#undef MV_SPACE_CLASS

}  // namespace

std::optional<Qt::LayoutDirection> textDir(QStringView text) {
  QString plain = text.toString();
  // Codes go first because their Latin letters would otherwise decide: :smile: in front of Hebrew
  // text still has to give right to left.
  plain.replace(customEmojiCode(), QStringLiteral(" "));
  for (char32_t c : QStringView(plain).toUcs4()) {
    if (!QChar::isLetter(c)) continue;
    return isRtlLetter(c) ? Qt::RightToLeft : Qt::LeftToRight;
  }
  return std::nullopt;
}

std::optional<QStringList> emojiOnly(QStringView text) {
  QString rest;
  rest.reserve(text.size());
  for (char32_t c : text.toUcs4()) {
    if (isFormatSpace(c)) continue;
    if (!isEmojiPart(c)) return std::nullopt;
    rest.append(QString::fromUcs4(&c, 1));
  }
  if (rest.isEmpty()) return std::nullopt;

  QStringList clusters;
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, rest);
  qsizetype start = 0;
  for (qsizetype end = finder.toNextBoundary(); end != -1; end = finder.toNextBoundary()) {
    if (end == start) continue;
    // Tested before appending, so three clusters pass and a fourth rejects the text.
    if (clusters.size() == 3) return std::nullopt;
    clusters.append(rest.mid(start, end - start));
    start = end;
  }
  if (clusters.isEmpty()) return std::nullopt;
  return clusters;
}

std::vector<TextPiece> textPieces(const QString& text) {
  std::vector<TextPiece> pieces;
  qsizetype at = 0;
  for (auto it = linkPattern().globalMatch(text); it.hasNext();) {
    const QRegularExpressionMatch match = it.next();
    // Leaves out empty runs, as when the text starts with a link. Joined in order, the pieces give
    // back the whole text.
    if (match.capturedStart() > at) {
      pieces.push_back({false, text.mid(at, match.capturedStart() - at)});
    }
    pieces.push_back({true, match.captured()});
    at = match.capturedEnd();
  }
  if (at < text.size()) pieces.push_back({false, text.mid(at)});
  return pieces;
}

QString upperIn(QStringView lang, const QString& text) {
  if (primaryOf(lang) != u"tr") return text.toUpper();
  QString dotted = text;
  dotted.replace(QLatin1Char('i'), QChar(0x0130));
  return dotted.toUpper();
}

}  // namespace mirelvoss
