#pragma once
// The sizes and gaps of the composer, named once.

namespace mirelvoss::composer {

constexpr int kOuterMargin = 8;     // around the bar
constexpr int kRowGap = 6;          // between the row's controls
constexpr int kButton = 44;         // the attach and the send button's disc
constexpr int kGlyph = 24;          // the glyphs inside them
constexpr int kMaxLines = 5;        // the field grows to this many lines, then scrolls
constexpr int kFieldTextSize = 16;  // the field's text, as the form fields'

// The reply and edit bar.
constexpr int kBarLine = 3;  // the accent line on its start edge
constexpr int kBarRadius = 10;
constexpr int kBarPadding = 8;
constexpr int kBarGap = 6;  // below it, above the row
constexpr int kBarTitleSize = 13;
constexpr int kBarLabelSize = 13;
constexpr int kBarClose = 32;
constexpr int kBarCloseGlyph = 18;

}  // namespace mirelvoss::composer
