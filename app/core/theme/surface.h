#pragma once
// The two surfaces every screen is drawn on, and the kinds of screen that choose between them.

#include <QColor>

namespace mirelvoss {

// The kind of screen: a chat's thread, any other screen of the signed-in user, or a screen
// that is always dark (sign-in, loading, the call page, sending picked media).
enum class ScreenTheme { chat, rest, night };

// The dark and the light surface.
enum class Surface { night, paper };

// The six opaque colours of a surface.
struct SurfaceColours {
  QColor background;  // page background
  QColor panel;       // raised fills: text fields, the title bar
  QColor line;        // dividers and outlines, the other person's bubble, the avatar disc
  QColor ink;         // main text, headings
  QColor muted;       // secondary text, hints, labels
  QColor danger;      // errors, invalid field borders
};

const SurfaceColours& coloursOf(Surface surface);

}  // namespace mirelvoss
