#pragma once
// How widgets get the current theme and learn that it changed.
//
// A theme is put on a widget with applyTheme(widget, theme): the root does it with the
// user's "rest" theme, ScreenLook and NightTheme (app/features/common/look.h) do it for
// their kind of screen. The theme holds for that widget and everything below it, up to
// the next widget that has a theme of its own.
//
// Getting it: themeOf(widget) / lookOf(widget) give the theme of the nearest widget, the
// widget itself or an ancestor (through parentWidget), that has one. Outside every theme
// they give the fallback, the "rest" theme of the default appearance: widgets are often
// built before they are placed, and follow their theme once they are.
//
// Being told: applyTheme sets the widget's palette and font, so plain Qt widgets below it
// follow through Qt's own propagation, and then sends a LookChangeEvent to the widget and
// to every widget below it. Widgets that draw from the Look re-read it then; followLook
// does that for them, and also catches the widget being moved under another theme
// (parent, palette and show events), calling back only when the theme it sees changed:
//
//   followLook(this, [this](const AppTheme& theme) {
//     setStyleSheet(...theme.look.appAccent...);
//   });

#include <functional>
#include <memory>
#include <optional>

#include <QEvent>
#include <QPoint>
#include <QWidget>

#include "app/core/theme/app_theme.h"

namespace mirelvoss {

class LookChangeEvent : public QEvent {
 public:
  LookChangeEvent() : QEvent(type()) {}
  static QEvent::Type type();
};

// Puts the theme on the widget (replacing one it had) and tells it and its descendants.
void applyTheme(QWidget* widget, const AppTheme& theme);

// The theme that holds at the widget; the fallback outside every theme (and for null).
std::shared_ptr<const AppTheme> themeOf(const QWidget* widget);
// The nearest theme, or null outside every theme.
std::shared_ptr<const AppTheme> findTheme(const QWidget* widget);
const AppTheme& fallbackTheme();

inline Look lookOf(const QWidget* widget) {
  return themeOf(widget)->look;
}

// Calls fn with the widget's theme now and whenever the theme at the widget changes, for
// as long as the widget lives.
void followLook(QWidget* widget, std::function<void(const AppTheme&)> fn);

// The surface of the screen drawn at a point of an area (in the area's coordinates): what
// the title bar takes its colours from. Only a screen that has a theme of its own inside the
// area counts; none where the area's own theme (or none) holds.
std::optional<Surface> surfaceUnder(const QWidget* area, QPoint point);

}  // namespace mirelvoss
