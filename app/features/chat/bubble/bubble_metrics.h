#pragma once
// The sizes, gaps and fixed colours of message rows, named once.

#include <QColor>

namespace mirelvoss::bubble {

// Row and bubble.
constexpr double kMaxWidthShare = 0.82;  // of the row
constexpr double kMaxWidth = 304;        // design width, grown with the text size
constexpr int kMediaWidth = 224;
constexpr int kRowGap = 8;
constexpr int kGroupedRowGap = 2;
constexpr int kGroupedRadius = 6;
constexpr int kLastRadius = 4;
constexpr double kLineHeight = 1.3;
constexpr int kTailWidth = 12;
constexpr int kTailHeight = 14;
constexpr int kTailReach = 6;  // how far the tail sticks out beyond the bubble
constexpr int kOutlineGrow = 2;
constexpr int kOutlineWidth = 2;

// Pieces.
// A caption under media drawn to the bubble's edges: with the bubble's own 3 pixels, the room a
// text bubble gives its text.
constexpr int kCaptionSide = 9;
constexpr int kCaptionTop = 4;
constexpr int kCaptionBottom = 2;
constexpr int kMetaTextSize = 11;
constexpr int kMetaGap = 3;
constexpr double kMetaOpacity = 0.68;
constexpr double kSecondaryOpacity = 0.72;
constexpr double kQuoteLabelOpacity = 0.8;
constexpr double kQuoteLabelWidth = 208;  // design width
constexpr int kQuoteBar = 3;
constexpr int kNoteTextSize = 13;
constexpr int kBigEmojiSize = 52;
constexpr double kBigEmojiLineHeight = 1.15;
constexpr int kOriginalHeadingSize = 10;
constexpr int kOriginalTextSize = 14;
constexpr double kOriginalRuleOpacity = 0.18;
constexpr int kHoverButton = 28;
constexpr int kHoverEnds = 4;
constexpr int kRetryLockMs = 20000;
constexpr int kOverdueMs = 10000;

// Fixed colours.
inline QColor readTickOnBare() {
  return QColor(0x0A, 0xA4, 0x83);
}
inline QColor quoteBarMine() {
  return QColor(0x08, 0x73, 0xDF);
}
inline QColor quoteBarTheirs() {
  return QColor(0xEC, 0x3F, 0x72);
}

// A colour at a share of its own opacity.
inline QColor faded(QColor colour, double opacity) {
  colour.setAlphaF(colour.alphaF() * opacity);
  return colour;
}

}  // namespace mirelvoss::bubble
