#pragma once
// The yes/no confirmation dialog.

#include <optional>

#include <QList>
#include <QString>
#include <QWidget>

#include "base/shared_future.h"

namespace mirelvoss {

// A button of a dialog: its label, its key, the answer it gives, and whether it is in the
// danger colour.
struct DialogChoice {
  QString label;
  const char* key;
  bool answer;
  bool danger = false;
};

// Shows a modal dialog over the window of the widget with the title, the text and the buttons
// in order (the last one has the focus). Completes with the answer of the button pressed, or
// none when the dialog was dismissed (Escape, a click outside it).
SharedFuture<std::optional<bool>> choose(QWidget* context, const QString& title,
                                         const QString& text, const QList<DialogChoice>& choices);

// Shows a modal dialog over the window of the widget with the title, the text, and two text
// buttons: "common.cancel" (key "ask-cancel") and the ok label (key "ask-ok"; in the danger
// colour with danger). Completes with true only when the confirming button was pressed;
// Cancel, Escape and a click outside the dialog give false.
SharedFuture<bool> ask(QWidget* context, const QString& title, const QString& text,
                       const QString& okLabel, bool danger = false);

// Whether a dialog of choose() or ask() is shown over the window, whatever its name.
bool dialogShown(const QWidget* window);

}  // namespace mirelvoss
