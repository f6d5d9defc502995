/*
 * Decides what the code and user name fields hold after an edit, and where the code field's caret
 * goes. formatCode compares old and new text to tell typing from pasting, then reduces the result
 * to digits. The functions keep no state.
 */
#include "app/features/auth/code_formatter.h"

#include <optional>

#include "app/core/text/digits.h"
#include "app/features/auth/sign_in.h"

namespace mirelvoss {
namespace {

constexpr int kCodeLength = 6;

QString digitsOf(QStringView text) {
  QString digits;
  for (QChar c : asciiDigits(text)) {
    if (c >= u'0' && c <= u'9') digits.append(c);
  }
  return digits;
}

// What the edit put in: the new text without what it shares with the old at the start and,
// within the rest, at the end.
QString insertedPart(const QString& oldText, const QString& newText) {
  qsizetype start = 0;
  while (start < oldText.size() && start < newText.size() && oldText[start] == newText[start]) {
    ++start;
  }
  // Stops at the shared start, so repeated digits are not counted twice: "11" to "111" gives "1".
  qsizetype end = 0;
  while (end < oldText.size() - start && end < newText.size() - start &&
         oldText[oldText.size() - 1 - end] == newText[newText.size() - 1 - end]) {
    ++end;
  }
  return newText.mid(start, newText.size() - start - end);
}

}  // namespace

EditValue formatCode(const EditValue& oldValue, const EditValue& newValue) {
  if (oldValue.text == newValue.text) return newValue;
  const QString inserted = insertedPart(oldValue.text, newValue.text);
  QString result;
  // Fewer than two inserted characters means typing or deleting.
  if (inserted.size() < 2) {
    result = digitsOf(newValue.text);
  } else {
    if (digitsOf(inserted).isEmpty()) return oldValue;
    result = digitsOf(newValue.text);
    // Pasting "654321" after "123456" makes twelve digits, so the pasted six replace the old ones.
    if (result.size() > kCodeLength) result = digitsOf(inserted);
  }
  result.truncate(kCodeLength);
  // Typing 7 after "123456" is cut back to the old text, so the old value returns with its caret.
  if (inserted.size() == 1 && result == oldValue.text) {
    return oldValue;
  }
  return EditValue::caretAt(result, int(result.size()));
}

EditValue formatUsername(const EditValue& oldValue, const EditValue& newValue) {
  (void)oldValue;
  if (newValue.isComposing()) return newValue;
  const QString folded = foldUsername(newValue.text);
  if (folded == newValue.text) return newValue;
  return EditValue::caretAt(folded, int(folded.size()));
}

// Giving none at the end also stops a caller that moves the caret from being sent round again.
std::optional<int> pinnedCaret(const EditValue& value) {
  if (!value.hasSelection()) return std::nullopt;
  const int size = int(value.text.size());
  const int from = std::min(value.selectionBase, value.selectionExtent);
  const int to = std::max(value.selectionBase, value.selectionExtent);
  if (size > 0 && from == 0 && to == size) return std::nullopt;
  if (from == to && to == size) return std::nullopt;
  return size;
}

}  // namespace mirelvoss
