/*
 * Collects a picture's or video's measurements in a Probe, turning each failure into missing
 * fields instead of an exception. Photos are read, decoded small and hashed in one worker job.
 * Videos go through ProbeDeps first for their information, then for a still, and only the hashing
 * of that still runs on a worker.
 */
#include "app/core/media/send/probe.h"

#include <QFile>

#include "app/core/media/blurhash.h"
#include "app/core/media/send/any_picture.h"
#include "app/core/media/send/on_worker.h"

namespace mirelvoss {
namespace {

constexpr int kBlurSource = 32;

std::optional<std::string> blurhashOf(const Picture& picture) {
  try {
    const QImage& p = picture.pixels;
    // The encoder gets tightly packed rows of four bytes per pixel. A 32-pixel row must take 128
    // bytes; a 24-bit row of 96 gives no hash.
    if (p.bytesPerLine() != p.width() * 4) return std::nullopt;
    const QByteArray pixels(reinterpret_cast<const char*>(p.constBits()),
                            qsizetype(p.width()) * p.height() * 4);
    return blurhashEncode(pixels, p.width(), p.height());
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace

QString Probe::toString() const {
  const auto number = [](const std::optional<std::int64_t>& n) {
    return n ? QString::number(*n) : QStringLiteral("null");
  };
  return QStringLiteral("Probe(") + number(width) + "x" + number(height) + ", " +
         number(durationMs) + "ms, " + (blurhash ? "blurhash" : "no blurhash") + ")";
}

QCoro::Task<Probe> probePhoto(QString path) {
  try {
    auto job = [path] {
      Probe probe;
      QFile file(path);
      if (!file.open(QIODevice::ReadOnly)) return probe;
      const Picture picture = decodeAnyPicture(file.readAll(), kBlurSource);
      // The full-size dimensions, although the pixels were decoded to fit in 32.
      probe.width = picture.width;
      probe.height = picture.height;
      probe.blurhash = blurhashOf(picture);
      return probe;
    };
    Probe probe = co_await onWorker(std::move(job));
    co_return probe;
  } catch (...) {
  }
  Probe none;
  co_return none;
}

QCoro::Task<Probe> probeVideo(QString path, ProbeDeps& deps) {
  VideoInfo info;
  Probe probe;
  try {
    info = co_await deps.loadVideo(path);
  } catch (...) {
    co_return probe;
  }
  // A length of 0 is kept; only a negative one means unknown.
  if (info.durationMs >= 0) probe.durationMs = info.durationMs;
  // Without a usable size no still is requested, but the duration survives: 0x0 with 1500 ms
  // returns just the 1500 ms.
  if (info.width <= 0 || info.height <= 0) co_return probe;
  probe.width = info.width;
  probe.height = info.height;
  try {
    probe.frame = co_await deps.videoFrame(path);
  } catch (...) {
    // A failed still costs only the frame and blurhash; size and duration stay.
    probe.frame.reset();
  }
  if (probe.frame) {
    // This second handle is what moves into the job, so probe.frame keeps its bytes for the
    // caller.
    QByteArray frame = *probe.frame;
    try {
      auto job = [frame = std::move(frame)] {
        return blurhashOf(decodePicture(frame, kBlurSource));
      };
      probe.blurhash = co_await onWorker(std::move(job));
    } catch (...) {
      probe.blurhash.reset();
    }
  }
  co_return probe;
}

}  // namespace mirelvoss
