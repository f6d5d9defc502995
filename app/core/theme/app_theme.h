#pragma once
// An appearance, a language and a kind of screen turned into what Qt draws with: a palette,
// a font and the product's Look. Widgets receive it through the theme scope
// (app/core/theme/theme_scope.h).

#include <QFont>
#include <QPalette>
#include <QString>
#include <QStringView>

#include "app/core/theme/look.h"
#include "app/core/theme/surface.h"
#include "app/gen/api.h"

namespace mirelvoss {

// The surface of a kind of screen under a theme name ("mixed", "night", "paper", "auto";
// any other name counts as "mixed"). "mixed" gives dark chats and light other screens,
// "auto" follows systemDark on chats and other screens, night screens are always dark.
Surface themeFor(ScreenTheme screen, QStringView theme, bool systemDark);
Surface themeFor(ScreenTheme screen, const std::string& theme, bool systemDark);

struct AppTheme {
  Look look;
  QString lang;  // the UI language the theme was made for
  // Window = background, WindowText and Text = ink, Base = panel (fields), PlaceholderText =
  // muted, Mid and Dark = line, Highlight = appAccent at 40 % (selection), Button = panel,
  // Link = appAccent; disabled texts in muted.
  QPalette palette;
  // "Archivo" with Noto behind it for Arabic, Devanagari and emoji; letter spacing 0.
  QFont font;

  bool dark() const { return look.surface == Surface::night; }
  const SurfaceColours& colours() const { return look.colours(); }

  static AppTheme of(const Appearance& appearance, QStringView lang,
                     ScreenTheme screen = ScreenTheme::rest, bool systemDark = false);

  // A step of an animated change from this theme (t = 0) to other (t = 1): the Look as
  // Look::lerp has it, every palette colour channel by channel, other's language and font.
  AppTheme lerp(const AppTheme& other, double t) const;
};

}  // namespace mirelvoss
