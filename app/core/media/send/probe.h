#pragma once
// Measuring a picture or a video before it is sent: its size, a video's length and first
// frame, and the BlurHash the receiver draws while the media loads. Probing never fails: what
// cannot be measured is left out.
//
//   Probe p = co_await probePhoto(path);                    // width, height, blurhash
//   Probe v = co_await probeVideo(path, DeviceProbeDeps::instance());

#include <cstdint>
#include <optional>
#include <string>

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

namespace mirelvoss {

struct Probe {
  std::optional<std::int64_t> width;  // of the full-size picture or video, upright
  std::optional<std::int64_t> height;
  std::optional<std::int64_t> durationMs;
  std::optional<std::string> blurhash;
  std::optional<QByteArray> frame;  // an encoded still of a video

  bool empty() const { return !width && !height && !durationMs && !blurhash && !frame; }
  // "Probe(<w>x<h>, <ms>ms, blurhash|no blurhash)"
  QString toString() const;
};

struct VideoInfo {
  std::int64_t width = 0;  // upright: a quarter-turned video has its sides swapped
  std::int64_t height = 0;
  std::int64_t durationMs = -1;  // below 0 when the file tells none
};

// What video probing needs from the device.
class ProbeDeps {
 public:
  virtual ~ProbeDeps() = default;
  // Throws when the file is no video or does not open within the limit.
  virtual QCoro::Task<VideoInfo> loadVideo(QString path) = 0;
  // An encoded still at 100 ms, upright; none when there is none.
  virtual QCoro::Task<std::optional<QByteArray>> videoFrame(QString path) = 0;
};

// The pictures' BlurHash from 32 pixels on the longer side; none when the file is no picture.
QCoro::Task<Probe> probePhoto(QString path);

QCoro::Task<Probe> probeVideo(QString path, ProbeDeps& deps);

}  // namespace mirelvoss
