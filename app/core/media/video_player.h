#pragma once
// The one video controller of the application, with one value for the looping GIFs, the
// viewer and view-once videos. Made by the factory of videoPlayersProvider, from a
// VideoSource, a local file or a network address.
//
//   auto player = container.read(videoPlayersProvider)({}, {}, source);
//   co_await initializeVideo(player->initialize());      // VideoInitTimeout after 20 s
//   connect(player, &VideoPlayer::frames, this, [](const QImage& frame) { ... });
//   player->play();
//   if (player->value().error) ...                        // see cannotPlay
//
// It plays through the application's own GStreamer player (Playbin), which keeps to the sound
// server's clock: the toolkit's player keeps to the system clock, and its sink threw away much
// of a short video's sound. Frames are taken from the player's threads and handed to the event
// loop, newest first: a busy event loop skips frames instead of queueing them. GStreamer's own
// debug log is kept off (it would print the addresses it opens). A VideoPlayer may be
// destroyed anywhere, also from a listener called while it reports; it stops at once.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

#include <QCoro/QCoroTask>
#include <QImage>
#include <QSize>
#include <QString>
#include <QUrl>

#include "app/core/media/playbin.h"
#include "app/core/media/video_sources.h"
#include "base/notifier.h"
#include "base/provider.h"

namespace mirelvoss {

struct VideoValue {
  bool initialized = false;
  QSize size;
  std::int64_t positionMs = 0;
  std::int64_t durationMs = 0;
  bool playing = false;
  std::optional<VideoError> error;
  friend bool operator==(const VideoValue&, const VideoValue&) = default;
};

// The start of a player failed: what the player said.
class VideoFailed : public std::runtime_error {
 public:
  explicit VideoFailed(VideoError error)
      : std::runtime_error("VideoFailed"), error_(std::move(error)) {}
  const VideoError& error() const { return error_; }

 private:
  VideoError error_;
};

class VideoPlayer : public Notifier<VideoValue> {
  Q_OBJECT

 public:
  // The player cannot send request headers: a source with headers plays without them.
  explicit VideoPlayer(QUrl source);
  ~VideoPlayer() override;

  // Opens the source; completes once the video is loaded (its first frame drawn), fails with
  // VideoFailed. It waits as long as the source takes: the caller's initializeVideo bounds it.
  QCoro::Task<void> initialize();
  // Whether the video was loaded at least once.
  bool opened() const { return opened_; }

  // Once it has ended, from the start.
  void play();
  void pause();
  void seekTo(std::int64_t ms);
  // A looping video goes on into its next round without a pause or a cut in its sound; set
  // before initialize (a short file may be read to its end while it opens).
  void setLooping(bool looping) { bin_.setLooping(looping); }
  // 0 to 1. The sound is settled when the video opens: a player given a volume before
  // initialize plays the video's sound, if it has any; one never given a volume plays without
  // (the looping GIFs). A volume given later only changes the level.
  void setVolume(double volume);

 signals:
  // The frame to show now.
  void frames(const QImage& frame);

 private:
  struct Frames;

  void update(const std::function<void(VideoValue&)>& change);
  // On the event loop: the newest frame the player's threads took.
  void showFrame();

  QUrl source_;
  Playbin bin_;
  std::shared_ptr<Frames> frames_;
  bool opened_ = false;
  std::optional<double> volume_;
};

// Sets GStreamer up before the first player, its log off.
void prepareMediaBackend();

// The factory: with a source, a network player for its uri; else with a file, a file player;
// else a network player for the address.
using VideoPlayers = std::function<std::unique_ptr<VideoPlayer>(
    const std::optional<QString>& file, const std::optional<QUrl>& network,
    const std::optional<VideoSource>& source)>;
extern const Provider<VideoPlayers> videoPlayersProvider;

}  // namespace mirelvoss
