#pragma once
// The yes/no confirmation dialog.

#include <functional>
#include <optional>

#include <QColor>
#include <QList>
#include <QRectF>
#include <QString>
#include <QWidget>

#include "base/shared_future.h"

class QPainter;

namespace mirelvoss {

// A button of a dialog: its label, its key, the answer it gives, whether it is in the danger
// colour, and whether it is the dialog's main action, filled with the app accent.
struct DialogChoice {
  QString label;
  const char* key;
  bool answer;
  bool danger = false;
  bool filled = false;
};

// Paints a dialog's icon into the box in the colour given.
using DialogIcon = std::function<void(QPainter&, const QRectF&, const QColor&)>;

// How a dialog holds its window: modal, behind a shade that takes every click (one outside the
// card dismisses the dialog); or beside, its card alone over a window that goes on working
// around it (a screen whose controls must never be blocked, such as a call's).
enum class DialogHold { modal, beside };

// Shows a dialog over the window of the widget with the title, the text and the buttons in
// order (the last one has the focus). Completes with the answer of the button pressed, or none
// when the dialog was dismissed (Escape; a click outside it while modal). With an icon
// ("ask-icon"), the icon stands centred above the title, and the title and the text are
// centred too.
SharedFuture<std::optional<bool>> choose(QWidget* context, const QString& title,
                                         const QString& text, const QList<DialogChoice>& choices,
                                         DialogIcon icon = {}, DialogHold hold = DialogHold::modal);

// Shows a modal dialog over the window of the widget with the title, the text, and two text
// buttons: "common.cancel" (key "ask-cancel") and the ok label (key "ask-ok"; in the danger
// colour with danger). Completes with true only when the confirming button was pressed;
// Cancel, Escape and a click outside the dialog give false.
SharedFuture<bool> ask(QWidget* context, const QString& title, const QString& text,
                       const QString& okLabel, bool danger = false);

// Whether a dialog of choose() or ask() is shown over the window, whatever its name.
bool dialogShown(const QWidget* window);

}  // namespace mirelvoss
