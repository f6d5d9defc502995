/*
 * Decodes one upload on a pool thread and hands its measurements back to the thread of the
 * MediaProcessor. start() moves the job into the pool, processMedia() does the work and writes the
 * derived files, and a queued call then delivers the result. processMedia() touches nothing but
 * its job, so two jobs can run side by side as long as their output paths differ.
 */
#include "localservice/media_processor.h"

#include <memory>

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QPainter>

#include "localservice/av_media.h"

namespace mirelvoss::localservice {

namespace {

constexpr int kThumbSide = 320;
constexpr std::int64_t kMostPhotoBytes = 64 * 1024 * 1024;
constexpr std::int64_t kMostSpeechMs = 60'000;
constexpr int kToneHz = 440;

// Fits the image into a square of kThumbSide and keeps its proportions: 4000 by 3000 becomes 320
// by 240. Smaller images are not enlarged.
bool writeThumb(const QImage& image, const QString& path) {
  const QImage thumb =
      image.width() > kThumbSide || image.height() > kThumbSide
          ? image.scaled(kThumbSide, kThumbSide, Qt::KeepAspectRatio, Qt::SmoothTransformation)
          : image;
  // JPEG has no alpha: what is see-through becomes white.
  QImage flat(thumb.size(), QImage::Format_RGB32);
  // A new QImage holds undefined pixels, so it is filled before anything is drawn over it.
  flat.fill(Qt::white);
  QPainter painter(&flat);
  painter.drawImage(0, 0, thumb);
  painter.end();
  return flat.save(path, "JPEG", 80);
}

}  // namespace

Processed processMedia(ProcessJob& job) {
  // ok starts as false, so every early return below reports a failure.
  Processed result;
  if (job.kind == "photo") {
    // Checked before reading, so that a larger photo is not loaded into memory.
    if (job.data.size() > kMostPhotoBytes) return result;
    QByteArray bytes = job.data.readAll();
    QBuffer buffer(&bytes);
    QImageReader reader(&buffer);
    // The size below is taken from the turned image: a 4000 by 3000 photo with a quarter turn is
    // reported as 3000 by 4000, in line with its thumbnail.
    reader.setAutoTransform(true);
    const QImage image = reader.read();
    if (image.isNull() || !writeThumb(image, job.thumbPath)) return result;
    result.width = image.width();
    result.height = image.height();
  } else if (job.kind == "video") {
    std::optional<av::Still> still = av::videoFrame(job.data, 100);
    if (!still || !writeThumb(still->image, job.thumbPath)) return result;
    result.width = still->image.width();
    result.height = still->image.height();
    result.durationMs = still->durationMs;
  } else if (job.kind == "gif") {
    std::optional<av::Still> first = av::gifToMp4(job.data, job.mp4Path);
    if (!first || !writeThumb(first->image, job.thumbPath)) return result;
    result.width = first->image.width();
    result.height = first->image.height();
    result.durationMs = first->durationMs;
  } else if (job.kind == "voice") {
    std::optional<av::Levels> levels = av::audioLevels(job.data, 64);
    if (!levels) return result;
    result.durationMs = levels->durationMs;
    result.waveform = levels->levels;
    result.silent = levels->silent;
    // Bounds only the tone: a message of 200 ms gets 500 ms and one of 90 s gets 60 s, while
    // durationMs keeps the real length.
    const std::int64_t speechMs = std::clamp<std::int64_t>(levels->durationMs, 500, kMostSpeechMs);
    // A silent message, or a tone that could not be written, leaves speechMs empty, yet the
    // message still succeeds.
    if (!levels->silent && av::writeTone(job.speechPath, speechMs, kToneHz))
      result.speechMs = speechMs;
  } else {
    return result;
  }
  result.ok = true;
  return result;
}

MediaProcessor::MediaProcessor() {
  // Further jobs wait in the pool's queue.
  pool_.setMaxThreadCount(2);
}

MediaProcessor::~MediaProcessor() {
  pool_.waitForDone();
}

void MediaProcessor::start(ProcessJob job, std::function<void(const Processed&)> done) {
  // The pool takes a std::function, which must be copyable; sharing the job meets that without
  // copying the job itself.
  auto shared = std::make_shared<ProcessJob>(std::move(job));
  // The processor outlives its jobs (its destructor waits for them); the result goes back to
  // its thread, and is dropped when the processor is gone by then.
  pool_.start([this, shared, done = std::move(done)] {
    Processed result = processMedia(*shared);
    // done runs only when the object's thread gets back to its event loop, not on the pool thread.
    QMetaObject::invokeMethod(
        this, [done, result] { done(result); }, Qt::QueuedConnection);
  });
}

// Waits for the work only. The calls to done may still be queued when this returns.
void MediaProcessor::waitForDone() {
  pool_.waitForDone();
}

}  // namespace mirelvoss::localservice

#include "moc_media_processor.cpp"
