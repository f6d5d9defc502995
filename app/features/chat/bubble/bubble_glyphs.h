#pragma once
// The small line icons of centred lines and media placeholders, drawn in one colour.

#include <QColor>
#include <QPainter>
#include <QRectF>

namespace mirelvoss {

enum class BubbleGlyph {
  phone,
  camera,
  lock,
  picture,
  film,
  document,
  microphone,
  smile,
  gif,
  clip
};

void paintGlyph(QPainter& painter, const QRectF& box, BubbleGlyph glyph, const QColor& colour);

}  // namespace mirelvoss
