#pragma once
// One microphone take: MicTake is what the voice recorder drives; RecordTake drives one device
// recorder (AudioRecorder) with the voice format, turns its amplitude into a 0..1 level and
// its unasked stops into the broken signal.
//
//   std::unique_ptr<MicTake> take = takes();
//   co_await take->start(path);                  // MicUnavailable when the device refuses
//   double level = co_await take->level();
//   std::optional<QString> file = co_await take->stop();   // or take->discard()

#include <memory>
#include <optional>
#include <stdexcept>

#include <QCoro/QCoroTask>
#include <QString>

#include "app/platform/audio_recorder.h"
#include "app/platform/microphone.h"
#include "base/shared_future.h"
#include "base/subscription.h"

namespace mirelvoss {

// The recorder could not start: access is the reason the system gave, none for another failure.
class MicUnavailable : public std::runtime_error {
 public:
  explicit MicUnavailable(std::optional<MicAccess> access);
  const std::optional<MicAccess>& access() const { return access_; }

 private:
  std::optional<MicAccess> access_;
};

// "granted", "denied", "systemOff".
QString micAccessName(MicAccess access);

class MicTake {
 public:
  virtual ~MicTake() = default;
  virtual QCoro::Task<void> start(QString path) = 0;
  // The input level, 0 to 1.
  virtual QCoro::Task<double> level() = 0;
  // The finished file, or none.
  virtual QCoro::Task<std::optional<QString>> stop() = 0;
  virtual QCoro::Task<void> discard() = 0;
  // Completes when the recording stopped on its own.
  virtual SharedFuture<void> broken() = 0;
};

class RecordTake final : public MicTake {
 public:
  explicit RecordTake(std::unique_ptr<AudioRecorder> recorder);
  ~RecordTake() override;

  QCoro::Task<void> start(QString path) override;
  QCoro::Task<double> level() override;
  QCoro::Task<std::optional<QString>> stop() override;
  QCoro::Task<void> discard() override;
  SharedFuture<void> broken() override { return broken_.future(); }

  // 10^(dBFS/20) clamped to 0..1; 0 for anything that is not a finite number.
  static double levelOf(double dbfs);

 private:
  void close();

  std::unique_ptr<AudioRecorder> recorder_;
  Completer<void> broken_;
  Subscription stops_;
  bool stopping_ = false;
  bool closed_ = false;
};

}  // namespace mirelvoss
