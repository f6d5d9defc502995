#include "app/features/chat/fix/fix_words.h"

#include <QRegularExpression>
#include <QTextBoundaryFinder>

namespace mirelvoss {

std::vector<WordPiece> splitWords(const QString& text) {
  static const QRegularExpression pattern(QStringLiteral("([\\p{L}\\p{N}][\\p{L}\\p{N}'\u2019-]*)"),
                                          QRegularExpression::UseUnicodePropertiesOption);
  std::vector<WordPiece> pieces;
  qsizetype at = 0;
  for (auto it = pattern.globalMatch(text); it.hasNext();) {
    const QRegularExpressionMatch match = it.next();
    if (match.capturedStart() > at) pieces.push_back({text.mid(at, match.capturedStart() - at)});
    pieces.push_back({match.captured(), true});
    at = match.capturedEnd();
  }
  if (at < text.size()) pieces.push_back({text.mid(at)});
  return pieces;
}

int CharacterLimit::count(const QString& text) {
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  int n = 0;
  while (finder.toNextBoundary() > 0) ++n;
  return n;
}

EditValue CharacterLimit::formatEditUpdate(const EditValue& oldValue,
                                           const EditValue& newValue) const {
  if (newValue.isComposing() || count(newValue.text) <= max_) return newValue;
  if (count(oldValue.text) >= max_) return oldValue;
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, newValue.text);
  qsizetype end = 0;
  for (int n = 0; n < max_; ++n) end = finder.toNextBoundary();
  const QString cut = newValue.text.left(end);
  return EditValue::caretAt(cut, int(cut.size()));
}

}  // namespace mirelvoss
