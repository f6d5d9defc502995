#pragma once
// The length filter of the message-text fields: at most kMaxBodyUnits UTF-16 code units.
// An edit that would take the text past it is refused whole (the old text, selection and
// composing range stay; nothing is cut to fit), and when it grew the text by more than one
// unit (a paste, an insertion, an emoji) onRefused runs once. An edit that does not make the
// text longer is always accepted, so a field that holds more (a text put there by the
// program) can still be shortened.
//
//   limitText(field, RefuseLongPaste([this] { toast(this, t(locale(), "chat.tooLong", ...)); }));

#include <functional>

#include "app/core/sync/drafts.h"
#include "app/core/text/input_limits.h"

namespace mirelvoss {

class RefuseLongPaste {
 public:
  explicit RefuseLongPaste(std::function<void()> onRefused, int max = kMaxBodyUnits)
      : onRefused_(std::move(onRefused)), max_(max) {}
  int max() const { return max_; }

  EditValue formatEditUpdate(const EditValue& oldValue, const EditValue& newValue) const;

 private:
  std::function<void()> onRefused_;
  int max_;
};

}  // namespace mirelvoss
