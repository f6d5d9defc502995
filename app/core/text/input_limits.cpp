/*
 * Shortens an edit that goes over the limit by dropping the end of what was just inserted, so that
 * text already in the field survives. The insertion is found by comparing old and new text from
 * both ends. CutLimit wraps this and reports through its flag whether something was lost.
 */
#include "app/core/text/input_limits.h"

#include <algorithm>

namespace mirelvoss {
namespace {

// A cut at p keeps a pair whole by cutting before its high half.
int backOffPair(const QString& text, int p) {
  return p > 0 && text[p - 1].isHighSurrogate() ? p - 1 : p;
}

}  // namespace

EditValue Utf16Limit::formatEditUpdate(const EditValue& oldValue, const EditValue& newValue) const {
  const QString& next = newValue.text;
  const int n = int(next.size());
  const int o = int(oldValue.text.size());
  if (n <= max_) return newValue;
  if (newValue.isComposing()) return newValue;

  if (o > max_) {
    // The field was already over (the program filled it): remove the excess before the caret.
    const int caret = newValue.hasSelection() ? std::clamp(newValue.selectionExtent, 0, n) : n;
    const int excess = n - max_;
    if (caret < excess) {
      const int end = backOffPair(next, max_);
      return EditValue::caretAt(next.left(end), end);
    }
    // With a limit of 5, a text of 8 units and the caret at 6, the excess is 3: units 3 to 5 go
    // and the caret lands at 3.
    const int head = backOffPair(next, caret - excess);
    return EditValue::caretAt(next.left(head) + next.mid(caret), head);
  }

  const QString& old = oldValue.text;
  const int shorter = std::min(n, o);
  int i = 0;
  while (i < shorter && old[i] == next[i]) ++i;
  int j = 0;
  while (j < shorter - i && old[o - 1 - j] == next[n - 1 - j]) ++j;
  i = backOffPair(next, i);
  // A common end that starts on a low half gives it back to the insertion, so that the pair is
  // kept or cut whole.
  if (j > 0 && next[n - j].isLowSurrogate()) --j;

  const QString inserted = next.mid(i, n - j - i);
  // With a limit of 5 and "abcd" edited to "abXYZcd", i and j are 2 and room is 1, so the result
  // is "abXcd" with the caret at 3.
  const int room = max_ - i - j;
  if (room < 1) {
    const int caret = oldValue.hasSelection() ? std::clamp(oldValue.selectionExtent, 0, o) : o;
    return EditValue::caretAt(old, caret);
  }
  int keep = std::min(room, int(inserted.size()));
  if (keep < inserted.size()) keep = backOffPair(inserted, keep);
  return EditValue::caretAt(next.left(i) + inserted.left(keep) + next.right(j), i + keep);
}

EditValue CutLimit::formatEditUpdate(const EditValue& oldValue, const EditValue& newValue) const {
  EditValue result = limit_.formatEditUpdate(oldValue, newValue);
  if (result.text.size() < newValue.text.size()) {
    cut_->set(true);
  } else if (newValue.text != oldValue.text) {
    cut_->set(false);
  }
  return result;
}

}  // namespace mirelvoss
