#pragma once
// AudioOut: the one audio output the voice player drives, one local file at a time.
// PlatformAudioOut is a GStreamer player of its own on the sound server's default sink; open
// waits until the file is ready to play, so a file that does not play fails the open.
//
//   co_await out->open(path);   // std::runtime_error when it cannot be played
//   co_await out->resume();
//   connect(out, &AudioOut::completions, this, [] { ... });
//
// The player keeps to the sound server's clock, not the system's: slaved to another clock, the
// sink resynchronised at every start and threw away sound the server had already taken (on a
// desktop's sink, at its default latency and with rewinds, most of a replay went unheard). At
// the end of a file the stream is left playing: the end is reported a little before the server
// has played all it holds, and a stream corked then would lose that tail.

#include <cstdint>
#include <memory>
#include <optional>

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QTimer>

#include "base/shared_future.h"

typedef struct _GstElement GstElement;
typedef struct _GstMessage GstMessage;

namespace mirelvoss {

class LoopBridge;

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
  static constexpr int kOpenTimeoutMs = 10'000;
  static constexpr int kPositionTickMs = 50;

  explicit PlatformAudioOut(QObject* parent = nullptr);
  ~PlatformAudioOut() override;

  QCoro::Task<void> open(QString path) override;
  QCoro::Task<void> seek(std::int64_t ms) override;
  QCoro::Task<void> resume() override;
  QCoro::Task<void> pause() override;
  QCoro::Task<void> stop() override;
  void dispose() override;

 private:
  // On the event loop: what the pipeline reported.
  void onMessage(GstMessage* message);
  void tellPosition();
  void tellDuration();

  GstElement* pipeline_ = nullptr;
  std::shared_ptr<LoopBridge> bridge_;
  QTimer ticks_;  // positions while playing
  // Set while open waits for the file to be ready: completes with whether it is.
  std::optional<Completer<bool>> loading_;
  bool ended_ = false;
};

}  // namespace mirelvoss
