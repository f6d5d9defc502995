#pragma once
// The service's FFmpeg work, in plain functions that any thread may call: a frame of a video,
// a GIF made an H.264 MP4, the levels of a recording, a tone as MP3, and small clips for
// fixtures and the demo, with a probe that reads a file back.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <QImage>
#include <QString>

namespace mirelvoss::localservice {
class StoredFile;
}

namespace mirelvoss::localservice::av {

struct Still {
  QImage image;
  std::int64_t durationMs = 0;  // of the whole clip
};

struct Levels {
  std::int64_t durationMs = 0;
  std::vector<int> levels;  // peaks, 0 to 31
  bool silent = true;
};

// The first frame at or after atMs (the last one of a shorter clip); none when the file has
// no video that decodes.
std::optional<Still> videoFrame(StoredFile& file, std::int64_t atMs);
// Writes the GIF's frames, at their own times, as H.264 in an MP4; its first frame.
std::optional<Still> gifToMp4(StoredFile& gif, const QString& mp4Path);
// The first audio stream's peaks in `bars` equal slices of its length.
std::optional<Levels> audioLevels(StoredFile& file, int bars);
// A sine tone of ms milliseconds at hz as MP3.
bool writeTone(const QString& path, std::int64_t ms, int hz);

// A synthetic clip: a square that moves over a gradient and a tone. The container follows
// the file name unless given; a codec left null leaves that stream out.
struct Clip {
  const char* container = nullptr;
  const char* videoCodec = nullptr;
  int width = 160;
  int height = 120;
  int fps = 10;
  int frames = 10;
  const char* audioCodec = nullptr;
  std::int64_t audioMs = 0;
  int toneHz = 440;
};
bool writeClip(const QString& path, const Clip& clip);

struct Probe {
  std::string container;
  std::string videoCodec;  // empty without video
  std::int64_t videoFrames = 0;
  std::string audioCodec;  // empty without audio
  std::int64_t durationMs = 0;
};
std::optional<Probe> probe(const QString& path);

}  // namespace mirelvoss::localservice::av
