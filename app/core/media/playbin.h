#pragma once
// Playbin: one file or address played by a GStreamer player of the application's own, with
// what its pipeline reports handed to the event loop. Voice messages and videos play through
// it.
//
//   Playbin bin;
//   co_await bin.open(QUrl::fromLocalFile(path), {.audio = true});  // PlaybinFailed
//   bin.play();
//   connect(&bin, &Playbin::positions, this, [](qint64 ms) { ... });
//   connect(&bin, &Playbin::completions, this, [] { ... });
//
// The player keeps to the sound server's clock (its sink's), not the system's: slaved to
// another clock, the sink resynchronised at every start and threw away sound the server had
// already taken (on a desktop's sink, at its default latency and with rewinds, most of a short
// clip went unheard). For the same reason the stream is never flushed at its end: it is left
// playing once it has ended (the end is reported a little before the server has played all it
// holds, and a stream corked or flushed then would lose that tail); played again, the file is
// opened afresh; and a looping file with sound goes on gaplessly into its next round instead
// of seeking back.
//
// Destroyed, the player stops at once: nothing it reported later arrives.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>

#include "base/shared_future.h"

typedef struct _GstElement GstElement;
typedef struct _GstMessage GstMessage;

namespace mirelvoss {

class LoopBridge;

// An error the player reported: its kind, without its message, is safe to log.
struct PlaybinError {
  QString kind;     // "GstError(<domain> <code>)"
  QString message;  // the player's own text
  // No decoder or demuxer for the file's format: it cannot play on this device.
  bool undecodable = false;
};

class PlaybinFailed : public std::runtime_error {
 public:
  explicit PlaybinFailed(PlaybinError error)
      : std::runtime_error("PlaybinFailed"), error_(std::move(error)) {}
  const PlaybinError& error() const { return error_; }

 private:
  PlaybinError error_;
};

class Playbin : public QObject {
  Q_OBJECT

 public:
  static constexpr int kOpenTimeoutMs = 10'000;
  static constexpr int kPositionTickMs = 50;
  static constexpr int kLoopAheadMs = 1000;

  // What of a file is played: its sound at the default speaker, its pictures into videoSink
  // (taken; none leaves them out).
  struct Parts {
    bool audio = true;
    GstElement* videoSink = nullptr;
    // How long open waits for the file to become ready; none leaves the wait to the caller.
    std::optional<int> openTimeoutMs = kOpenTimeoutMs;
  };

  explicit Playbin(QObject* parent = nullptr);
  ~Playbin() override;

  // Opens the address, paused, and waits until it is ready to play; PlaybinFailed when it
  // does not play, or has not become ready within the parts' time. What was open before goes.
  QCoro::Task<void> open(QUrl uri, Parts parts);
  // Once it has ended, from the start.
  void play();
  void pause();
  // Once it has ended, it stays paused at the new place.
  void seek(std::int64_t ms);
  // Releases the file.
  void stop();
  // 0 to 1.
  void setVolume(double volume);
  void setLooping(bool looping);
  void dispose();

  bool ended() const { return ended_; }
  std::optional<std::int64_t> durationMs() const;
  // Calls on the event loop from the player's threads, dropped once this goes.
  const std::shared_ptr<LoopBridge>& bridge() const { return bridge_; }

 signals:
  // While playing, every kPositionTickMs; after a seek, its place; at the end, the length.
  void positions(qint64 ms);
  void durations(qint64 ms);
  // Played to its end (never while looping).
  void completions();
  // An error while playing (not while opening: open fails instead).
  void failures(const PlaybinError& error);

 private:
  // What the player's threads read: the address again for the next round of a loop.
  struct Shared {
    std::mutex mutex;
    std::string uri;
    bool looping = false;
    bool gapless = false;  // the next round queued behind this one
  };

  // On the event loop: what the pipeline reported.
  void onMessage(GstMessage* message);
  void tellPosition();
  void tellDuration();

  GstElement* pipeline_ = nullptr;
  std::shared_ptr<LoopBridge> bridge_;
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  QTimer ticks_;  // positions while playing
  // Set while open waits for the file to be ready: completes with the error, if any.
  std::optional<Completer<std::optional<PlaybinError>>> loading_;
  bool ended_ = false;
  bool playing_ = false;
  // A seek while paused is prerolling: a play waits for it (started before, the sink would
  // drop the sound that arrives late).
  bool settling_ = false;
  bool playWhenSettled_ = false;
  double volume_ = 1;
};

}  // namespace mirelvoss
