/*
 * Holds the accent table and works out which colours can be read on others. The contrast functions
 * share one measure, the relative luminance of WCAG: accentText compares white and dark text by
 * it, and legibleOn uses accentText to choose a direction before it shifts a colour step by step.
 */
#include "app/core/theme/appearance.h"

#include <algorithm>
#include <cmath>

#include <QString>

namespace mirelvoss {
namespace {

const QColor kDarkText(0x0B0A12);

// Undoes the sRGB curve; channels from 0 to 10 take the straight part near black.
double linear(int channel) {
  const double c = channel / 255.0;
  return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double luminance(const QColor& colour) {
  return 0.2126 * linear(colour.red()) + 0.7152 * linear(colour.green()) +
         0.0722 * linear(colour.blue());
}

}  // namespace

const std::array<Accent, 9>& accents() {
  static const std::array<Accent, 9> table{{
      {u"base", std::nullopt},
      {u"rose", QColor(0xEC3F72)},
      {u"violet", QColor(0x7548D9)},
      {u"azure", QColor(0x0873DF)},
      {u"cyan", QColor(0x08ABC0)},
      {u"jade", QColor(0x0AA483)},
      {u"lime", QColor(0x93C91D)},
      {u"sun", QColor(0xF7AF09)},
      {u"ember", QColor(0xFF7414)},
  }};
  return table;
}

std::optional<QColor> accentColour(QStringView name) {
  for (const Accent& accent : accents()) {
    if (accent.name == name) return accent.colour;
  }
  return std::nullopt;
}

std::optional<QColor> accentColour(const std::string& name) {
  return accentColour(QString::fromStdString(name));
}

QColor accentText(const QColor& colour) {
  const double l = luminance(colour);
  // White has luminance 1, hence the 1.05. For "sun" white reaches about 1.9 and the dark text
  // about 10.4, so the dark one is chosen.
  const double withWhite = 1.05 / (l + 0.05);
  const double withDark = (l + 0.05) / (luminance(kDarkText) + 0.05);
  return withWhite >= withDark ? QColor(Qt::white) : kDarkText;
}

double contrastRatio(const QColor& a, const QColor& b) {
  const double la = luminance(a);
  const double lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor legibleOn(const QColor& colour, const QColor& background) {
  constexpr double kReadable = 4.5;
  const QColor towards = accentText(background) == kDarkText ? QColor(Qt::black) : QColor(Qt::white);
  QColor shown = colour;
  // Each step mixes from the original colour rather than the last result, so step 1 is 5 % of the
  // way and step 20 is black or white itself. A colour that already reads never enters the loop
  // and comes back unchanged.
  for (int step = 1; step <= 20 && contrastRatio(shown, background) < kReadable; ++step) {
    const double t = step / 20.0;
    shown = QColor::fromRgbF(colour.redF() + (towards.redF() - colour.redF()) * t,
                             colour.greenF() + (towards.greenF() - colour.greenF()) * t,
                             colour.blueF() + (towards.blueF() - colour.blueF()) * t);
  }
  return shown;
}

const Appearance& defaultAppearance() {
  static const Appearance appearance = [] {
    Appearance a;
    a.theme.value = "mixed";
    a.accent.value = "base";
    a.appAccent.value = "base";
    a.textSize = 16;
    a.bubbleRadius = 17;
    a.bigEmoji = true;
    a.haptics = true;
    return a;
  }();
  return appearance;
}

bool sameAppearance(const Appearance& a, const Appearance& b) {
  // Compares the JSON forms, so a field counts as soon as toJson writes it.
  return a.toJson() == b.toJson();
}

}  // namespace mirelvoss
