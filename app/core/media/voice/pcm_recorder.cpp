/*
 * Reads raw sound from the default input on a timer, cuts it into 10 ms frames, cleans them and
 * hands them to the encoder. poll() moves the bytes and take() builds the frames; start,
 * amplitudeDb and stop also call poll() themselves. A take ends through stop, cancel or a device
 * that stops by itself, and all three go through end(). source_ marks a take in progress, while
 * ending_ tells a requested stop from an unexpected one.
 */
#include "app/core/media/voice/pcm_recorder.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSource>
#include <QCoro/QCoroTimer>
#include <QFile>
#include <QMediaDevices>

#include "app/core/media/voice/aac_writer.h"
#include "app/core/media/voice/voice_processing.h"

namespace mirelvoss {

PcmRecorder::PcmRecorder(QObject* parent) : QObject(parent) {
  poll_.setInterval(kPollMs);
  connect(&poll_, &QTimer::timeout, this, [this] { poll(); });
}

PcmRecorder::~PcmRecorder() {
  // Set before the source stops, so that deviceStateChanged ignores the state change this causes.
  ending_ = true;
  poll_.stop();
  if (source_) source_->stop();
}

Subscription PcmRecorder::stops(std::function<void(RecorderStop)> listener) {
  return Subscription::connect(this, &PcmRecorder::stopped, std::move(listener));
}

QCoro::Task<void> PcmRecorder::start(RecordFormat format, QString path) {
  if (source_) throw RecorderError(QStringLiteral("busy"));
  const QAudioDevice device = QMediaDevices::defaultAudioInput();
  if (device.isNull()) throw RecorderError(QStringLiteral("no-device"));
  QAudioFormat pcm;
  pcm.setSampleRate(format.sampleRate);
  pcm.setChannelCount(format.channels);
  pcm.setSampleFormat(QAudioFormat::Int16);
  if (!device.isFormatSupported(pcm)) throw RecorderError(QStringLiteral("format"));
  auto writer = std::make_unique<AacWriter>();
  try {
    // The file is opened before any member changes, so a failure here leaves the recorder ready
    // for another start.
    writer->open(path);
  } catch (const std::exception& e) {
    throw RecorderError(QStringLiteral("file"), QString::fromUtf8(e.what()));
  }
  // Any one of the three flags turns on the whole processing; they are not passed on separately.
  if (format.echoCancel || format.noiseSuppress || format.autoGain) {
    dsp_ = std::make_unique<VoiceProcessing>(format.sampleRate);
  }
  writer_ = std::move(writer);
  path_ = path;
  peak_ = 0;
  ending_ = false;
  frame_.clear();
  carry_.clear();
  source_ = std::make_unique<QAudioSource>(device, pcm);
  connect(source_.get(), &QAudioSource::stateChanged, this, [this] { deviceStateChanged(); });
  input_ = source_->start();
  if (input_ == nullptr || source_->error() != QAudio::NoError) {
    const QString details = QString::number(static_cast<int>(source_->error()));
    // Keeps the teardown from being reported through stopped; the exception is the only report of
    // a failed start.
    ending_ = true;
    source_.reset();
    writer_.reset();
    dsp_.reset();
    QFile::remove(path);
    throw RecorderError(QStringLiteral("start"), details);
  }
  poll_.start();
  // The take begins when sound comes in, not when the device was asked: the sound server
  // may take a while to open the stream.
  QPointer<PcmRecorder> self(this);
  // At most 3000 / 20 = 150 rounds. Running out of them is no error: the take goes on and the
  // timer keeps reading.
  for (int waited = 0; waited < kFirstSoundMs; waited += kPollMs) {
    // During the sleep the recorder may have been deleted or the take ended, so both are checked
    // before any member is used.
    if (!self || !source_) co_return;
    poll();
    if (writer_->samples() > 0 || !frame_.empty()) co_return;
    co_await QCoro::sleepFor(std::chrono::milliseconds(kPollMs));
  }
}

void PcmRecorder::poll() {
  if (input_ == nullptr) return;
  const QByteArray bytes = input_->readAll();
  if (bytes.isEmpty()) return;
  QByteArray all = carry_ + bytes;
  // Rounds down to whole 2-byte samples. One carried byte plus 4 new ones make 5: 4 are taken and
  // 1 waits for the next read. Dropping it would shift each later sample by a byte.
  const auto whole = static_cast<std::size_t>(all.size()) / 2 * 2;
  take(all.constData(), whole);
  carry_ = all.mid(static_cast<qsizetype>(whole));
}

void PcmRecorder::take(const char* bytes, std::size_t size) {
  const std::size_t count = size / 2;
  // Without processing a frame is 441 samples, which is 10 ms at 44.1 kHz.
  const std::size_t frameSamples = dsp_ ? static_cast<std::size_t>(dsp_->frameSamples()) : 441;
  for (std::size_t i = 0; i < count; ++i) {
    std::int16_t sample = 0;
    // Copied because the buffer need not be aligned for a 16-bit read.
    std::memcpy(&sample, bytes + i * 2, 2);
    frame_.push_back(sample);
    if (frame_.size() == frameSamples) {
      if (dsp_) dsp_->process(frame_);
      // Measured after processing, so the level shows the cleaned sound. Widening to int first
      // lets -32768 become 32768.
      for (const std::int16_t s : frame_) peak_ = std::max(peak_, std::abs(static_cast<int>(s)));
      writer_->write(frame_);
      frame_.clear();
    }
  }
}

std::int64_t PcmRecorder::recordedMs() const {
  // 22050 samples give 500 ms. Samples still waiting in frame_ are not counted.
  return writer_ ? writer_->samples() * 1000 / AacWriter::kSampleRate : 0;
}

QCoro::Task<double> PcmRecorder::amplitudeDb() {
  poll();
  // Reading clears the peak, so each call covers the sound since the last one. A peak of 16384
  // gives about -6 dB; silence gives minus infinity, as the logarithm of zero has no finite value.
  const int peak = peak_;
  peak_ = 0;
  if (peak <= 0) co_return -std::numeric_limits<double>::infinity();
  co_return 20.0 * std::log10(static_cast<double>(peak) / 32768.0);
}

// Leaves writer_ alone, because the callers differ: stop finishes the file, the others drop it.
void PcmRecorder::end() {
  ending_ = true;
  poll_.stop();
  if (source_) {
    source_->stop();
    source_.reset();
  }
  input_ = nullptr;
  dsp_.reset();
}

QCoro::Task<std::optional<QString>> PcmRecorder::stop() {
  if (!source_ || !writer_) co_return std::nullopt;
  // Fetches the last sound while input_ still exists; end() clears it.
  poll();
  if (!frame_.empty()) {
    // The rest is shorter than a frame, so it is written without processing.
    writer_->write(frame_);
    frame_.clear();
  }
  end();
  std::unique_ptr<AacWriter> writer = std::move(writer_);
  try {
    writer->finish();
  } catch (const std::exception& e) {
    // The file is closed before it is removed.
    writer.reset();
    QFile::remove(path_);
    throw RecorderError(QStringLiteral("stop"), QString::fromUtf8(e.what()));
  }
  writer.reset();
  emit stopped(RecorderStop::stopped);
  co_return path_;
}

QCoro::Task<void> PcmRecorder::cancel() {
  if (!source_ && !writer_) co_return;
  end();
  writer_.reset();  // closes the partial file
  QFile::remove(path_);
  emit stopped(RecorderStop::stopped);
}

void PcmRecorder::deviceStateChanged() {
  if (ending_ || !source_) return;
  if (source_->state() != QAudio::StoppedState) return;
  // Stopped without being asked: the device went away or failed.
  const RecorderStop reason =
      source_->error() == QAudio::NoError ? RecorderStop::interrupted : RecorderStop::failed;
  end();
  writer_.reset();
  QFile::remove(path_);
  emit stopped(reason);
}

}  // namespace mirelvoss

#include "moc_pcm_recorder.cpp"
