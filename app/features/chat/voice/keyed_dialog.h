#pragma once
// A dialog of common/ask.h that tests and screenshots find under a key of its own ("mic-off",
// "ai-voice-explainer") instead of "ask". It closes, unanswered, when the widget that asked
// goes.

#include <optional>

#include "app/features/common/ask.h"

namespace mirelvoss {

SharedFuture<std::optional<bool>> keyedDialog(QWidget* context, const char* key,
                                              const QString& title, const QString& text,
                                              const QList<DialogChoice>& choices,
                                              DialogIcon icon = {},
                                              DialogHold hold = DialogHold::modal);

}  // namespace mirelvoss
