#pragma once
// The device's video measuring: libavformat reads the container's size, rotation and length,
// libavcodec decodes the still. Each call gives up after 8 seconds, also while the file is
// being read, so a file that only looks like a video cannot hold a send up.

#include <chrono>

#include "app/core/media/send/probe.h"

namespace mirelvoss {

class DeviceProbeDeps : public ProbeDeps {
 public:
  static constexpr std::chrono::seconds kLimit{8};

  static DeviceProbeDeps& instance();

  QCoro::Task<VideoInfo> loadVideo(QString path) override;
  QCoro::Task<std::optional<QByteArray>> videoFrame(QString path) override;
};

// The same, done on the calling thread (for the workers and the benchmark).
VideoInfo readVideoInfo(const QString& path, std::chrono::steady_clock::time_point deadline);
std::optional<QByteArray> readVideoFrame(const QString& path,
                                         std::chrono::steady_clock::time_point deadline);

}  // namespace mirelvoss
