#pragma once
// The accents a user picks for buttons and bubbles, the text colour that reads on each, and
// the appearance used while no account is known.

#include <array>
#include <optional>

#include <QColor>
#include <QStringView>

#include "app/gen/api.h"

namespace mirelvoss {

struct Accent {
  QStringView name;
  std::optional<QColor> colour;  // none for "base", which means the product's own colours
};

// The nine accents in the order the settings screen shows them.
const std::array<Accent, 9>& accents();

// The colour of the accent with exactly that name; none for "base" and unknown names
// (names are case-sensitive: "Rose" is unknown).
std::optional<QColor> accentColour(QStringView name);
std::optional<QColor> accentColour(const std::string& name);

// White or #0B0A12, whichever contrasts more with the colour (a tie gives white).
QColor accentText(const QColor& colour);

// The contrast ratio of two colours, from 1 (the same) to 21 (black and white).
double contrastRatio(const QColor& a, const QColor& b);

// The colour for text or links on the background: itself when it reads there (a contrast of
// 4.5 : 1 or more), else moved towards black on a light background or white on a dark one
// just far enough that it does. A light accent on the paper surface is darkened, say.
QColor legibleOn(const QColor& colour, const QColor& background);

// Theme "mixed", accents "base", text size 16, bubble radius 17, no motion choice, big emoji
// and haptics on.
const Appearance& defaultAppearance();

// Appearance records have no equality of their own; screens follow changes with this.
bool sameAppearance(const Appearance& a, const Appearance& b);

}  // namespace mirelvoss
