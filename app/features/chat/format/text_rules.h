#pragma once
// Decisions about a message's own text: the direction it runs in, whether it is a few emoji
// to show big, where its links are, and upper case as the interface language writes it.
//
//   if (auto dir = textDir(body)) label->setLayoutDirection(*dir);  // else keep the surroundings
//   for (const TextPiece& piece : textPieces(body)) ...             // links and plain runs

#include <optional>
#include <vector>

#include <QString>
#include <QStringList>
#include <QStringView>
#include <Qt>

namespace mirelvoss {

// A run of a text: a link, or plain text between links.
struct TextPiece {
  bool link = false;
  QString text;

  friend bool operator==(const TextPiece&, const TextPiece&) = default;
};

// The direction of the first letter, custom emoji codes (":smile:") left aside; none when the
// text has no letter, so the caller keeps its own.
std::optional<Qt::LayoutDirection> textDir(QStringView text);

// One to three emoji (whitespace ignored) as their grapheme clusters, so a flag or a family
// joined by U+200D is one; none for anything else, four or more emoji included.
std::optional<QStringList> emojiOnly(QStringView text);

// The text split into links (http or https, lower-case scheme, without trailing punctuation)
// and the plain runs around them, in order; no piece for an empty text.
std::vector<TextPiece> textPieces(const QString& text);

// Upper case for the language: Turkish turns a dotted "i" into "İ".
QString upperIn(QStringView lang, const QString& text);

}  // namespace mirelvoss
