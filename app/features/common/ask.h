#pragma once
// The yes/no confirmation dialog.

#include <QString>
#include <QWidget>

#include "base/shared_future.h"

namespace mirelvoss {

// Shows a modal dialog over the window of the widget with the title, the text, and two text
// buttons: "common.cancel" (key "ask-cancel") and the ok label (key "ask-ok"; in the danger
// colour with danger). Completes with true only when the confirming button was pressed;
// Cancel, Escape and a click outside the dialog give false.
SharedFuture<bool> ask(QWidget* context, const QString& title, const QString& text,
                       const QString& okLabel, bool danger = false);

}  // namespace mirelvoss
