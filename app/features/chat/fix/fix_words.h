#pragma once
// The back-translation cut into words for picking: a word starts with a letter or a digit and
// goes on with letters, digits, apostrophes (' and ’) and hyphens; what lies between words
// stays plain text.
//
//   for (const WordPiece& piece : splitWords(text)) piece.word ? addChip(piece.text) :
//   addText(piece.text);

#include <vector>

#include <QString>

#include "app/core/text/input_limits.h"

namespace mirelvoss {

struct WordPiece {
  QString text{};
  bool word = false;
  friend bool operator==(const WordPiece&, const WordPiece&) = default;
};

// The pieces in order; empty pieces between words are left out.
std::vector<WordPiece> splitWords(const QString& text);

// Caps a field at max user-perceived characters: an edit past the cap is cut to it, and
// refused when the text was already at the cap.
class CharacterLimit {
 public:
  explicit CharacterLimit(int max) : max_(max) {}
  int max() const { return max_; }
  EditValue formatEditUpdate(const EditValue& oldValue, const EditValue& newValue) const;

  // The number of user-perceived characters of the text.
  static int count(const QString& text);

 private:
  int max_;
};

}  // namespace mirelvoss
