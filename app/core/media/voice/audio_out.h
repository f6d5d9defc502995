#pragma once
// AudioOut: the one audio output the voice player drives, one local file at a time.
// PlatformAudioOut plays through the application's own GStreamer player (Playbin) on the sound
// server's default sink; open waits until the file is ready to play, so a file that does not
// play fails the open.
//
//   co_await out->open(path);   // std::runtime_error when it cannot be played
//   co_await out->resume();
//   connect(out, &AudioOut::completions, this, [] { ... });

#include <cstdint>

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include "app/core/media/playbin.h"

namespace mirelvoss {

class AudioOut : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;
  ~AudioOut() override = default;

  virtual QCoro::Task<void> open(QString path) = 0;
  virtual QCoro::Task<void> seek(std::int64_t ms) = 0;
  virtual QCoro::Task<void> resume() = 0;
  virtual QCoro::Task<void> pause() = 0;
  // Releases the file.
  virtual QCoro::Task<void> stop() = 0;
  virtual void dispose() = 0;

 signals:
  void positions(qint64 ms);
  void durations(qint64 ms);
  void completions();
  // An error the output reported while playing: its kind.
  void failures(const QString& kind);
};

class PlatformAudioOut : public AudioOut {
  Q_OBJECT

 public:
  explicit PlatformAudioOut(QObject* parent = nullptr);

  QCoro::Task<void> open(QString path) override;
  QCoro::Task<void> seek(std::int64_t ms) override;
  QCoro::Task<void> resume() override;
  QCoro::Task<void> pause() override;
  QCoro::Task<void> stop() override;
  void dispose() override;

 private:
  Playbin bin_;
};

}  // namespace mirelvoss
