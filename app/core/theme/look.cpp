/*
 * Derives the colours and sizes of a theme from the user's choices and a surface, and blends two
 * such results for an animation. An accent that is "base" or unknown yields no colour, and the
 * product's own colours step in.
 */
#include "app/core/theme/look.h"

#include <cmath>

#include "app/core/theme/appearance.h"

namespace mirelvoss {
namespace {

const QColor kBaseAppAccent(0xFFC21F);
const QColor kBaseOnAppAccent(0x17151C);
const QColor kBaseReadTick(0x0AA483);

// From 10 to 20 at 0.25 gives 12.5, which rounds to 13. The clamp keeps a t outside 0 to 1 from
// giving an invalid channel.
int lerpChannel(int a, int b, double t) {
  return std::clamp(int(std::lround(a + (b - a) * t)), 0, 255);
}

}  // namespace

QColor lerpColour(const QColor& a, const QColor& b, double t) {
  return QColor(lerpChannel(a.red(), b.red(), t), lerpChannel(a.green(), b.green(), t),
                lerpChannel(a.blue(), b.blue(), t), lerpChannel(a.alpha(), b.alpha(), t));
}

Look Look::of(const Appearance& appearance, Surface surface) {
  const SurfaceColours& colours = coloursOf(surface);
  const std::optional<QColor> app = accentColour(appearance.appAccent.value);
  const std::optional<QColor> chat = accentColour(appearance.accent.value);
  Look look;
  look.surface = surface;
  look.appAccent = app.value_or(kBaseAppAccent);
  look.onAppAccent = app ? accentText(*app) : kBaseOnAppAccent;
  // Without an accent the bubble takes the surface's ink and its text the background, so the pair
  // changes with the surface.
  look.bubble = chat.value_or(colours.ink);
  look.onBubble = chat ? accentText(*chat) : colours.background;
  look.readTick = chat ? accentText(*chat) : kBaseReadTick;
  look.textSize = double(appearance.textSize);
  look.bubbleRadius = double(appearance.bubbleRadius);
  return look;
}

Look Look::lerp(const Look* other, double t) const {
  if (!other) return *this;
  Look out;
  // A surface has no values in between, so it switches halfway.
  out.surface = t >= 0.5 ? other->surface : surface;
  out.appAccent = lerpColour(appAccent, other->appAccent, t);
  out.onAppAccent = lerpColour(onAppAccent, other->onAppAccent, t);
  out.bubble = lerpColour(bubble, other->bubble, t);
  out.onBubble = lerpColour(onBubble, other->onBubble, t);
  out.readTick = lerpColour(readTick, other->readTick, t);
  out.textSize = textSize + (other->textSize - textSize) * t;
  out.bubbleRadius = bubbleRadius + (other->bubbleRadius - bubbleRadius) * t;
  return out;
}

}  // namespace mirelvoss
