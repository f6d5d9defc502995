#pragma once
// The device recorder behind a voice message's take: records one file at a time from the
// default input device, reports the input's amplitude, and tells when it stopped on its own.
//
//   co_await recorder->start(RecordFormat{}, path);   // RecorderError when it cannot
//   double db = co_await recorder->amplitudeDb();     // -inf for silence
//   std::optional<QString> file = co_await recorder->stop();
//
// Every call runs on the event loop thread.

#include <cmath>
#include <functional>
#include <optional>
#include <stdexcept>

#include <QCoro/QCoroTask>
#include <QString>

#include "base/subscription.h"

namespace mirelvoss {

// What every take records: AAC-LC at 64 kbit/s, 44.1 kHz mono, with the speech clean-ups on,
// from the default input device.
struct RecordFormat {
  int bitRate = 64'000;
  int sampleRate = 44'100;
  int channels = 1;
  bool autoGain = true;
  bool echoCancel = true;
  bool noiseSuppress = true;
};

// Why a recorder stopped: asked to (stopped), or on its own.
enum class RecorderStop { stopped, deviceChanged, interrupted, failed };

// A failure of the device recorder. code names the kind ("no-device", "start", "file");
// details carries what the system said (a Windows result such as "0X80070005").
class RecorderError : public std::runtime_error {
 public:
  RecorderError(QString code, QString details = {})
      : std::runtime_error(("RecorderError(" + code + ")").toStdString()),
        code_(std::move(code)),
        details_(std::move(details)) {}
  const QString& code() const { return code_; }
  const QString& details() const { return details_; }

 private:
  QString code_;
  QString details_;
};

class AudioRecorder {
 public:
  virtual ~AudioRecorder() = default;
  virtual QCoro::Task<void> start(RecordFormat format, QString path) = 0;
  // The finished file, or none when nothing was recorded.
  virtual QCoro::Task<std::optional<QString>> stop() = 0;
  // Ends the recording and removes what it had written.
  virtual QCoro::Task<void> cancel() = 0;
  // The loudest input since the last call, in dBFS (-inf for silence).
  virtual QCoro::Task<double> amplitudeDb() = 0;
  // Every stop from now on, with its reason.
  virtual Subscription stops(std::function<void(RecorderStop)> listener) = 0;
};

}  // namespace mirelvoss
