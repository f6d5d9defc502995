#pragma once
// The sizes, gaps and fixed colours of the media elements of a chat, named once.

#include <QColor>

namespace mirelvoss::media {

// Frames and tags.
constexpr double kDefaultRatio = 4.0 / 3.0;
constexpr double kLeastRatio = 7.0 / 11.0;  // never taller than 11/7 of the width
constexpr double kMostRatio = 2.0;          // nor wider than twice the height
constexpr double kFrameRadius = 14;
constexpr int kTagInset = 6;
constexpr int kTagTextSize = 11;     // the duration, bottom
constexpr int kTopTagTextSize = 10;  // the GIF mark, top
constexpr double kTopTagSpacing = 0.8;
constexpr int kTagPadX = 6;
constexpr int kTagPadY = 2;
constexpr int kFadeMs = 300;
constexpr int kPlayBadge = 44;
constexpr int kBubbleWidth = 224;  // a media bubble at most

// The upload ring.
constexpr int kRingInPicture = 48;
constexpr int kRingInFile = 40;
constexpr int kRingCloseGlyph = 18;
constexpr double kRingTrackOpacity = 0.25;

// Bodies.
constexpr int kSticker = 104;
constexpr int kFileMinWidth = 192;
constexpr int kFileTile = 40;
constexpr double kFileTileRadius = 12;
constexpr double kFileTileOpacity = 0.12;
constexpr int kFileGlyph = 22;
constexpr int kFileGap = 10;
constexpr int kFileNameSize = 15;
constexpr int kFileSizeSize = 12;
constexpr double kFileSizeOpacity = 0.7;
constexpr int kNoteSize = 13;
constexpr double kNoteOpacity = 0.72;
constexpr int kNoteGap = 4;

// The view-once box.
constexpr int kSecretRing = 40;
constexpr double kSecretStroke = 1.5;
constexpr int kSecretMarkSize = 13;
constexpr double kSecretFaded = 0.5;
constexpr int kSecretGap = 10;
constexpr int kSecretTitleSize = 15;
constexpr int kSecretHintSize = 12;
constexpr double kHintOpacity = 0.7;
constexpr double kSecretMinWidth = 208;  // design width

// Fixed colours of pictures: the backdrop behind them, the dark pills and the light
// foreground drawn over them.
inline QColor backdrop() {
  return QColor(0x1A, 0x1C, 0x22);
}
inline QColor pill() {
  return QColor(0, 0, 0, 140);
}
inline QColor foreground() {
  return QColor(0xF5, 0xF6, 0xF8);
}

}  // namespace mirelvoss::media
