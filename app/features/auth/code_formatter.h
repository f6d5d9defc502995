#pragma once
// The edit rules of the sign-in fields: the six-digit code field and the sign-up user name.

#include "app/core/text/input_limits.h"

namespace mirelvoss {

// The code field: only ASCII digits (native digits are turned into them), at most six, the caret
// at the end. A typed non-digit or seventh digit changes nothing; a paste takes the digits of
// the whole text, or, when that makes more than six, the digits of what was pasted alone (a
// pasted code replaces the one there); a paste without digits changes nothing.
EditValue formatCode(const EditValue& oldValue, const EditValue& newValue);

// The user name field: the text folded (foldUsername) with the caret at its end whenever
// folding changes it; an edit an input method is still composing passes unchanged.
EditValue formatUsername(const EditValue& oldValue, const EditValue& newValue);

// Where the code field's caret goes after a move: to the end, unless the whole text is
// selected, the caret already stands at the end, or the selection is not valid. None: stays.
std::optional<int> pinnedCaret(const EditValue& value);

}  // namespace mirelvoss
