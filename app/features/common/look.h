#pragma once
// Themes for the kinds of screen, and the letter avatar.
//
// ScreenLook::attach(screen, kind) gives a screen the signed-in user's theme for its kind
// (chat, rest, night) and keeps it current as the account's appearance, the desktop's dark
// setting or the screen's language change. NightTheme::attach(screen) gives the night theme
// of the default appearance, whatever the user chose (the gate screens). Both put the theme
// on the widget itself (app/core/theme/theme_scope.h), so everything inside it follows.

#include <QString>
#include <QWidget>

#include "app/core/theme/surface.h"

namespace mirelvoss {

class ScreenLook {
 public:
  static void attach(QWidget* screen, ScreenTheme kind);
};

class NightTheme {
 public:
  static void attach(QWidget* screen);
};

// The UI language of a widget: its locale's language when it is a UI language, else "en".
QString langOf(const QWidget* widget);

// A disc in the surface's line colour with the first letter of the name, and a green dot
// ("online-dot") at the bottom end corner while online.
class Avatar : public QWidget {
  Q_OBJECT

 public:
  Avatar(const QString& displayName, bool online, int size, QWidget* parent = nullptr);

  // The first user-perceived character of the name, upper-cased; empty for an empty name.
  static QString letterOf(const QString& displayName);

  QString letter() const { return letter_; }
  QSize sizeHint() const override { return {size_, size_}; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void placeDot();

  QString letter_;
  int size_;
  QWidget* dot_ = nullptr;
};

}  // namespace mirelvoss
