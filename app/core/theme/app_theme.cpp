/*
 * Picks dark or light for a kind of screen, then builds the whole theme on that: the Look first,
 * the palette from the Look's colours, and the font from the language. lerp blends two finished
 * themes for an animation. Palette roles are set for three colour groups because Qt keeps the
 * colours of active, inactive and disabled widgets apart.
 */
#include "app/core/theme/app_theme.h"

#include "app/core/theme/fonts.h"

namespace mirelvoss {

Surface themeFor(ScreenTheme screen, QStringView theme, bool systemDark) {
  const bool known =
      theme == u"mixed" || theme == u"night" || theme == u"paper" || theme == u"auto";
  if (!known) theme = u"mixed";
  // Night screens skip this even under "auto" and reach the dark surface at the end.
  if (theme == u"auto" && screen != ScreenTheme::night) {
    return systemDark ? Surface::night : Surface::paper;
  }
  switch (screen) {
    case ScreenTheme::chat:
      // "auto" has been answered by now, so "mixed" and "night" both give a dark chat here, while
      // on the other screens "mixed" joins "paper" as light.
      return theme == u"paper" ? Surface::paper : Surface::night;
    case ScreenTheme::rest:
      return theme == u"night" ? Surface::night : Surface::paper;
    case ScreenTheme::night:
      break;
  }
  return Surface::night;
}

Surface themeFor(ScreenTheme screen, const std::string& theme, bool systemDark) {
  return themeFor(screen, QString::fromStdString(theme), systemDark);
}

AppTheme AppTheme::of(const Appearance& appearance, QStringView lang, ScreenTheme screen,
                      bool systemDark) {
  AppTheme theme;
  theme.look = Look::of(appearance, themeFor(screen, appearance.theme.value, systemDark));
  theme.lang = lang.toString();
  const SurfaceColours& c = theme.look.colours();

  QPalette& p = theme.palette;
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    const bool disabled = group == QPalette::Disabled;
    p.setColor(group, QPalette::Window, c.background);
    p.setColor(group, QPalette::WindowText, disabled ? c.muted : c.ink);
    p.setColor(group, QPalette::Base, c.panel);
    p.setColor(group, QPalette::AlternateBase, c.panel);
    p.setColor(group, QPalette::Text, disabled ? c.muted : c.ink);
    p.setColor(group, QPalette::PlaceholderText, c.muted);
    p.setColor(group, QPalette::Button, c.panel);
    p.setColor(group, QPalette::ButtonText, disabled ? c.muted : c.ink);
    p.setColor(group, QPalette::BrightText, c.danger);
    p.setColor(group, QPalette::Light, c.line);
    p.setColor(group, QPalette::Midlight, c.line);
    p.setColor(group, QPalette::Mid, c.line);
    p.setColor(group, QPalette::Dark, c.line);
    p.setColor(group, QPalette::Shadow, c.line);
    // The accent is copied before its alpha changes, so that Link and LinkVisited below still get
    // it at full strength.
    QColor selection = theme.look.appAccent;
    selection.setAlphaF(0.4f);
    p.setColor(group, QPalette::Highlight, selection);
    p.setColor(group, QPalette::HighlightedText, c.ink);
    p.setColor(group, QPalette::Link, theme.look.appAccent);
    p.setColor(group, QPalette::LinkVisited, theme.look.appAccent);
    p.setColor(group, QPalette::ToolTipBase, c.panel);
    p.setColor(group, QPalette::ToolTipText, c.ink);
  }

  theme.font = Fonts::text(lang);
  return theme;
}

AppTheme AppTheme::lerp(const AppTheme& other, double t) const {
  // Starts from other, so its language and font apply from the first step, even at t = 0; the look
  // and the palette are then overwritten with blended values.
  AppTheme step = other;
  step.look = look.lerp(&other.look, t);
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    for (int role = 0; role < QPalette::NColorRoles; ++role) {
      const auto r = QPalette::ColorRole(role);
      // NoRole is counted within NColorRoles but names no colour to paint with.
      if (r == QPalette::NoRole) continue;
      step.palette.setColor(group, r,
                            lerpColour(palette.color(group, r), other.palette.color(group, r), t));
    }
  }
  return step;
}

}  // namespace mirelvoss
