#pragma once
// PcmRecorder: the desktop's device recorder. It captures 16-bit mono PCM at 44.1 kHz from the
// default input with QAudioSource, cleans it (VoiceProcessing) and encodes it as it comes
// (AacWriter). QAudioSource in pull mode emits no readyRead here, so the device is read on a
// short timer. A missing input device fails the start.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QTimer>

#include "app/platform/audio_recorder.h"

class QAudioSource;
class QIODevice;

namespace mirelvoss {

class AacWriter;
class VoiceProcessing;

class PcmRecorder : public QObject, public AudioRecorder {
  Q_OBJECT

 public:
  static constexpr int kPollMs = 20;
  static constexpr int kFirstSoundMs = 3'000;  // at most, for the first sound to come in

  explicit PcmRecorder(QObject* parent = nullptr);
  ~PcmRecorder() override;

  QCoro::Task<void> start(RecordFormat format, QString path) override;
  QCoro::Task<std::optional<QString>> stop() override;
  QCoro::Task<void> cancel() override;
  QCoro::Task<double> amplitudeDb() override;
  Subscription stops(std::function<void(RecorderStop)> listener) override;

  // Milliseconds of sound encoded so far in this take.
  std::int64_t recordedMs() const;

 signals:
  void stopped(RecorderStop reason);

 private:
  void poll();
  void take(const char* bytes, std::size_t size);
  void end();
  void deviceStateChanged();

  std::unique_ptr<QAudioSource> source_;
  QPointer<QIODevice> input_;
  std::unique_ptr<AacWriter> writer_;
  std::unique_ptr<VoiceProcessing> dsp_;
  std::vector<std::int16_t> frame_;  // the part of a 10 ms frame read so far
  QByteArray carry_;                 // half a sample left by the last read
  QTimer poll_;
  QString path_;
  int peak_ = 0;
  bool ending_ = false;
};

}  // namespace mirelvoss
