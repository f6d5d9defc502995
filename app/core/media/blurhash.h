#pragma once
// BlurHash: the short text a photo, GIF or video is sent with, from which the receiver draws a
// blurred placeholder while the real picture loads. The published algorithm (base 83, sRGB and
// linear light, quantised DC and AC components); we always encode 4 components across and 3
// down, and decode any valid hash to 32 x 32 pixels.
//
//   std::string hash = blurhashEncode(rgba, 32, 18);     // 28 characters
//   if (blurhashValid(text)) QByteArray pixels = blurhashDecode(*text);   // 32 x 32 RGBA
//
// blurhashEncode throws std::invalid_argument "the pixels do not match the size";
// blurhashDecode throws json::FormatError "not a blurhash" for a text blurhashValid refuses.

#include <optional>
#include <string>
#include <string_view>

#include <QByteArray>

namespace mirelvoss {

inline constexpr int kBlurhashSide = 32;  // the decoded picture is this many pixels each way

// pixels: straight RGBA, 4 bytes a pixel, rows top to bottom; the alpha byte is ignored.
std::string blurhashEncode(const QByteArray& pixels, int width, int height);

// Present, at least 6 characters, as long as its first character's component counts say, and
// every character in the base-83 alphabet. A bad character gives false, never an error.
bool blurhashValid(const std::optional<std::string>& text);

// 32 x 32 straight RGBA pixels (4096 bytes), rows top to bottom, every alpha byte 255.
QByteArray blurhashDecode(std::string_view text);

}  // namespace mirelvoss
