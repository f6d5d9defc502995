#pragma once
// The product's own colours and sizes, as every screen element reads them.

#include <QColor>

#include "app/core/theme/surface.h"
#include "app/gen/api.h"

namespace mirelvoss {

// Between a (t = 0) and b (t = 1), channel by channel, alpha included.
QColor lerpColour(const QColor& a, const QColor& b, double t);

struct Look {
  Surface surface = Surface::paper;
  QColor appAccent;    // buttons, toasts, selection
  QColor onAppAccent;  // text on appAccent
  QColor bubble;       // the own message bubble
  QColor onBubble;     // text on own bubbles
  QColor readTick;     // the read tick on own bubbles
  double textSize = 16;
  double bubbleRadius = 17;

  // The look of an appearance on a surface. Accents that are "base" or unknown give the
  // product's own colours; the contrast texts always come from the accent's own colour.
  static Look of(const Appearance& appearance, Surface surface);

  // Between this look (t = 0) and other (t = 1): the surface switches at t = 0.5, colours
  // move channel by channel, sizes linearly. Without another look, this one.
  Look lerp(const Look* other, double t) const;

  const SurfaceColours& colours() const { return coloursOf(surface); }

  friend bool operator==(const Look&, const Look&) = default;
};

}  // namespace mirelvoss
