#pragma once
// Caps on free-text fields that the service limits in length. Lengths count UTF-16 code
// units; a cut never splits a surrogate pair, so a character outside the basic plane stays
// or goes whole. Text an input method is still composing is left alone until committed.
//
// The formatters work on edits: the value before and the value the user's input made.

#include <QString>

#include "base/notifier.h"

namespace mirelvoss {

// A field's value: its text, selection and the range an input method is composing.
struct EditValue {
  QString text;
  int selectionBase = -1;  // -1: no valid selection
  int selectionExtent = -1;
  int composingStart = -1;  // -1: nothing being composed
  int composingEnd = -1;

  static EditValue caretAt(QString text, int caret) {
    return {std::move(text), caret, caret, -1, -1};
  }
  bool hasSelection() const { return selectionBase >= 0 && selectionExtent >= 0; }
  bool isComposing() const { return composingStart >= 0 && composingEnd >= 0; }

  friend bool operator==(const EditValue&, const EditValue&) = default;
};

// Caps the text at max UTF-16 units.
class Utf16Limit {
 public:
  explicit Utf16Limit(int max) : max_(max) {}
  int max() const { return max_; }

  EditValue formatEditUpdate(const EditValue& oldValue, const EditValue& newValue) const;

 private:
  int max_;
};

// The same cap, raising cut when it had to shorten or refuse an edit and clearing it when
// an edit fitted; a change of selection alone leaves it. The form owns the flag and hands
// it to the field's notes too.
class CutLimit {
 public:
  CutLimit(int max, Notifier<bool>* cut) : limit_(max), cut_(cut) {}
  int max() const { return limit_.max(); }

  EditValue formatEditUpdate(const EditValue& oldValue, const EditValue& newValue) const;

 private:
  Utf16Limit limit_;
  Notifier<bool>* cut_;
};

}  // namespace mirelvoss
