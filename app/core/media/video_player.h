#pragma once
// The one video controller of the application: QMediaPlayer drawing into a QVideoSink, with
// one value for the looping GIFs, the viewer and view-once videos. Made by the factory of
// videoPlayersProvider, from a VideoSource, a local file or a network address.
//
//   auto player = container.read(videoPlayersProvider)({}, {}, source);
//   co_await initializeVideo(player->initialize());      // VideoInitTimeout after 20 s
//   connect(player->sink(), &QVideoSink::videoFrameChanged, ...);
//   player->play();
//   if (player->value().error) ...                        // see cannotPlay
//
// The player runs on Qt Multimedia's GStreamer backend, with GStreamer's own debug log kept
// off (it would print the addresses it opens). A VideoPlayer may be destroyed anywhere, also
// from a listener called while the toolkit's player reports: the toolkit's pieces go quiet at
// once and are deleted on a later turn of the event loop (the backend goes on emitting after
// the signal that reported).
//
// The sinks live on a thread of their own: the backend hands every frame to its sink's thread
// and fails the stream when that thread has not taken it within 300 ms, which a busy UI thread
// (a chat being laid out) exceeds. Frames reach the UI thread as queued signals.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

#include <QAudioOutput>
#include <QCoro/QCoroTask>
#include <QMediaPlayer>
#include <QSize>
#include <QString>
#include <QUrl>
#include <QVideoSink>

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
 public:
  // The player cannot send request headers: a source with headers plays without them.
  explicit VideoPlayer(QUrl source);
  ~VideoPlayer() override;

  // Opens the source; completes once the video is loaded, fails with VideoFailed.
  QCoro::Task<void> initialize();
  // Whether the video was loaded at least once.
  bool opened() const { return opened_; }

  void play() { parts_->player.play(); }
  void pause() { parts_->player.pause(); }
  void seekTo(std::int64_t ms) { parts_->player.setPosition(ms); }
  void setLooping(bool looping) { parts_->player.setLoops(looping ? QMediaPlayer::Infinite : 1); }
  // 0 to 1. The sound is settled when the video opens: a player given a volume before
  // initialize plays the video's sound, if it has any; one never given a volume plays without
  // (the looping GIFs). A volume given later only changes the level.
  void setVolume(double volume);
  QVideoSink* sink() { return parts_->sink; }

 private:
  // The toolkit's pieces: the player goes first, then the audio output; the sink goes on its
  // own thread.
  struct Parts : QObject {
    Parts();
    ~Parts() override;
    QVideoSink* sink;
    std::unique_ptr<QAudioOutput> audio;
    QMediaPlayer player;
  };

  void follow();
  void update(const std::function<void(VideoValue&)>& change);
  // Sets the source and waits until it is loaded; fails with VideoFailed.
  QCoro::Task<void> load();

  QUrl source_;
  Parts* parts_;
  bool opened_ = false;
  std::optional<double> volume_;
};

// Sets the media backend up before the first player: the GStreamer backend, its log off.
void prepareMediaBackend();

// The factory: with a source, a network player for its uri; else with a file, a file player;
// else a network player for the address.
using VideoPlayers = std::function<std::unique_ptr<VideoPlayer>(
    const std::optional<QString>& file, const std::optional<QUrl>& network,
    const std::optional<VideoSource>& source)>;
extern const Provider<VideoPlayers> videoPlayersProvider;

}  // namespace mirelvoss
