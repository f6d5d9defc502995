/*
 * Compares the new text's length with the limit and the old length, then returns one of the two
 * values whole.
 */
#include "app/features/chat/composer/refuse_long_paste.h"

namespace mirelvoss {

EditValue RefuseLongPaste::formatEditUpdate(const EditValue& oldValue,
                                            const EditValue& newValue) const {
  const qsizetype length = newValue.text.size();
  if (length <= max_ || length <= oldValue.text.size()) return newValue;
  // With a limit of 10, going from 9 to 11 calls onRefused_, from 10 to 11 does not.
  if (length - oldValue.text.size() > 1 && onRefused_) onRefused_();
  return oldValue;
}

}  // namespace mirelvoss
