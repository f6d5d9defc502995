/*
 * Hands the measuring of a video to avLibrary(): directly on the calling thread with the caller's
 * deadline, or through onWorker with a deadline of kLimit.
 */
#include "app/core/media/send/video_probe.h"

#include "app/core/media/av_library.h"
#include "app/core/media/send/on_worker.h"

namespace mirelvoss {

using SteadyClock = std::chrono::steady_clock;

VideoInfo readVideoInfo(const QString& path, SteadyClock::time_point deadline) {
  return avLibrary().readVideoInfo(path, deadline);
}

std::optional<QByteArray> readVideoFrame(const QString& path, SteadyClock::time_point deadline) {
  return avLibrary().readVideoFrame(path, deadline);
}

DeviceProbeDeps& DeviceProbeDeps::instance() {
  static DeviceProbeDeps deps;
  return deps;
}

QCoro::Task<VideoInfo> DeviceProbeDeps::loadVideo(QString path) {
  // The clock starts inside the job, so time spent waiting for a worker does not count against
  // kLimit. The job has its own copy of the path.
  auto job = [path] { return readVideoInfo(path, SteadyClock::now() + kLimit); };
  VideoInfo info = co_await onWorker(std::move(job));
  co_return info;
}

QCoro::Task<std::optional<QByteArray>> DeviceProbeDeps::videoFrame(QString path) {
  auto job = [path] { return readVideoFrame(path, SteadyClock::now() + kLimit); };
  std::optional<QByteArray> frame = co_await onWorker(std::move(job));
  co_return frame;
}

}  // namespace mirelvoss
