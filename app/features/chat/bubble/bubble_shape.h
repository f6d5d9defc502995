#pragma once
// The outline of a bubble, worked out from the row alone: its widest width, padding, corner
// radii by grouping, the tail's side, and the paths that draw them.
//
//   BubbleShape shape = shapeOf({.radius = look.bubbleRadius, .mine = true, ...});
//   painter.fillPath(bubblePath(rect, shape.radii), fill);

#include <QMargins>
#include <QPainterPath>
#include <QRectF>

#include "app/features/chat/media/bubble_look.h"

namespace mirelvoss {

struct CornerRadii {
  double topLeft = 0;
  double topRight = 0;
  double bottomRight = 0;
  double bottomLeft = 0;
  friend bool operator==(const CornerRadii&, const CornerRadii&) = default;
};

struct ShapeInput {
  double radius = 17;
  bool mine = false;
  bool rightToLeft = false;
  bool sameAsPrevious = false;
  bool sameAsNext = false;
  bool bare = false;
};

struct BubbleShape {
  CornerRadii radii;
  bool tail = false;
  bool tailRight = false;
  friend bool operator==(const BubbleShape&, const BubbleShape&) = default;
};

// On the sender's side (the end for mine, the start for theirs) the corners are smaller where
// the group goes on; the last bubble of a group has the tail on that side.
BubbleShape shapeOf(const ShapeInput& in);

// 0.82 of the row, at most the design width grown by the text scale.
int maxBubbleWidth(int rowWidth, double textScale);
// A media bubble is exactly this wide.
int mediaBubbleWidth(int rowWidth, double textScale);
// Start 12, top 6, end 10, bottom 5 for an ordinary bubble, put on screen for the direction.
QMargins paddingOf(BubbleLook look, bool bare, bool rightToLeft);

// A rounded rectangle with its own radius at each corner.
QPainterPath bubblePath(const QRectF& rect, const CornerRadii& radii);
// The tail behind a bubble of that size (at the origin), on the right or the left.
QPainterPath tailPath(const QSizeF& bubble, bool right);

}  // namespace mirelvoss
