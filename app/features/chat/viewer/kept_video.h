#pragma once
// The media viewer's video: one player kept across renewals of the signed address. A renewed
// address is taken only while the video does not play (at once when paused, else when playback
// pauses or ends), at the same position and without playing; after a failure the video opens
// again from where it was, playing when it was. A first failure (or one after a second of
// progress) asks for a fresh address; a second one without progress stops with "viewer.failed";
// a video this device cannot decode stops with "native.media.unplayable" and is remembered so.
//
//   auto* video = new KeptVideo(container, {.url = address->url, .until = address->until,
//                                           .failed = [=](std::string url) { ... },
//                                           .unplayable = [=] { ... }});
//   video->setSpec(newerSpec);   // a renewed address

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QDateTime>
#include <QPointer>
#include <QString>
#include <QWidget>

#include "app/core/media/video_player.h"
#include "app/core/media/video_sources.h"
#include "base/subscription.h"

class QLabel;
class QSlider;
class QToolButton;

namespace mirelvoss {

class ProviderContainer;
class ViewerStage;
class VideoSurface;

struct KeptVideoSpec {
  std::optional<std::string> url;
  std::optional<QDateTime> until;
  // Only without an address: the user's own video being sent.
  std::optional<QString> file;
  // The registry already knows this video cannot play here.
  bool unplayable = false;
  std::function<void(const std::string& url)> failed;
  std::function<void()> unplayableFound;
};

class KeptVideo : public QWidget {
  Q_OBJECT

 public:
  enum class Stopped { failed, unplayable };
  static constexpr std::int64_t kProgressMs = 1000;

  KeptVideo(ProviderContainer& container, KeptVideoSpec spec, QWidget* parent = nullptr);
  ~KeptVideo() override;

  // A new spec from the viewer (a renewed address, say): considered at once.
  void setSpec(KeptVideoSpec spec);

  VideoPlayer* player() const { return player_.get(); }
  std::optional<Stopped> stopped() const { return stopped_; }
  int failures() const { return failures_; }
  // The address or file the player was opened from.
  const std::optional<QString>& current() const { return current_; }
  bool muted() const { return muted_; }
  ViewerStage* stage() const { return stage_; }

  void toggle();
  void toggleMute();

 signals:
  void pullChanged(double pull);
  void closeRequested();

 private:
  struct Point {
    std::int64_t positionMs = 0;
    bool playing = false;
  };

  std::optional<QString> source() const;
  void consider();
  QCoro::Task<void> take(QString source);
  void onValue(const VideoValue& value);
  void fail(const QString& source, const std::optional<VideoError>& error);
  void stop(Stopped reason);
  void letGo();
  bool ready() const;
  void refresh();

  ProviderContainer& container_;
  KeptVideoSpec spec_;
  std::shared_ptr<VideoSources> sources_;
  std::unique_ptr<VideoPlayer> player_;
  std::optional<VideoSource> videoSource_;
  std::optional<QString> current_;
  std::optional<Point> resume_;
  std::optional<Point> lastSeen_;
  bool failed_ = false;
  bool opening_ = false;
  bool muted_ = false;
  bool wasPlaying_ = false;
  bool fromFile_ = false;
  bool progressed_ = false;
  bool initialised_ = false;  // the current player became ready
  std::int64_t startMs_ = 0;
  int failures_ = 0;
  int takes_ = 0;
  std::optional<Stopped> stopped_;
  Subscription values_;

  QLabel* note_;
  QWidget* spinner_;
  VideoSurface* surface_;
  ViewerStage* stage_;
  QWidget* controls_;
  QToolButton* play_;
  QLabel* position_;
  QSlider* seek_;
  QLabel* duration_;
  QToolButton* mute_;
};

}  // namespace mirelvoss
