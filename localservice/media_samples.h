#pragma once
// Small media files made on the spot, for tests and for what the demo's peer sends: pictures
// through QImage, clips through FFmpeg, and a one-page PDF written out by hand. Each is a few
// kilobytes and nothing is downloaded.

#include <optional>
#include <string>

#include <QString>

namespace mirelvoss::localservice {

enum class Sample {
  jpeg,       // 96 x 64
  pngAlpha,   // 64 x 64, half see-through
  webp,       // 64 x 48
  jpegExif6,  // stored 80 x 40, to be turned a quarter: shown 40 x 80
  mp4,        // H.264 and AAC, 160 x 120, 1 s
  webm,       // VP8, 160 x 120, 1 s
  gif,        // animated, 64 x 48, 6 frames
  pdf,
  m4a,  // AAC, 1.5 s of a tone
  mp3,  // 1 s of a tone
};

struct SampleInfo {
  const char* fileName;
  const char* mime;
  const char* kind;  // the upload kind it is sent as
};
SampleInfo sampleInfo(Sample sample);

// Writes the sample into folder under its file name; its path, or none when it failed.
std::optional<QString> writeSample(Sample sample, const QString& folder);

}  // namespace mirelvoss::localservice
