#pragma once
// A GIF in a chat: a muted video looping in a media frame over its still poster. It plays only
// while it can be seen (motion on, the application in view, its page in front, and some of it
// inside the visible part of its scrolling list) and while one of the application's three play
// places is free (GifSlots). A start that fails is logged, releases what it opened and gives
// its place back; the first failure since the last good start is reported (an uploaded GIF
// then asks for a fresh address), a second one ends playback for the life of the element and
// the poster stays.
//
//   LoopingGifSpec spec{.key = item.key, .ratio = bubbleRatio(w, h), ...};
//   spec.open = [=]() -> QCoro::Task<GifOpened> { ... make the player ... };
//   auto* gif = new LoopingGif(container, std::move(spec));

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QCoro/QCoroTask>
#include <QImage>
#include <QPointer>
#include <QString>
#include <QWidget>

#include "app/core/media/video_player.h"
#include "app/core/media/video_sources.h"
#include "app/features/chat/media/still.h"
#include "base/provider.h"
#include "base/subscription.h"

class QAbstractScrollArea;

namespace mirelvoss {

class MediaFrame;

// What opening a GIF's video gave: the player, and the source to release with it when it came
// from the video sources.
struct GifOpened {
  std::unique_ptr<VideoPlayer> player;
  std::shared_ptr<VideoSources> sources;
  std::optional<VideoSource> source;
};

struct LoopingGifSpec {
  std::string key;
  double ratio = 4.0 / 3.0;
  std::optional<std::string> blurhash;
  std::optional<StillSource> poster;
  QString label;                 // the GIF mark
  std::optional<QString> title;  // read out for the poster instead of the label
  std::optional<QString> video;  // the one address a player is opened for
  bool motion = true;
  std::function<QCoro::Task<GifOpened>()> open;  // none: never plays
  std::function<void()> failed;                  // the failure is reported
  QWidget* trailing = nullptr;                   // drawn last (the upload ring)
};

class LoopingGif : public QWidget {
  Q_OBJECT

 public:
  static constexpr std::int64_t kStartLimitMs = 20'000;

  // container may be null: then the application counts as in view.
  LoopingGif(ProviderContainer* container, LoopingGifSpec spec, QWidget* parent = nullptr);
  ~LoopingGif() override;

  // A rebuild with new inputs (a renewed address starts a new attempt).
  void setSpec(LoopingGifSpec spec);

  bool wantsToPlay() const;
  bool playing() const { return opened_.player != nullptr; }
  bool starting() const { return starting_; }
  bool visibleInList() const { return visible_; }
  bool gaveUp() const { return gaveUp_; }
  VideoPlayer* player() const { return opened_.player.get(); }
  MediaFrame* frame() const { return frame_; }
  QWidget* trailing() const { return spec_.trailing; }
  Still* poster() const { return poster_; }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

 protected:
  bool event(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void moveEvent(QMoveEvent* event) override;

 private:
  class Surface;

  void build();
  void scheduleCheck();
  void check();
  void followScroll();
  void followInView(const std::shared_ptr<class AppInView>& inView);
  void reconsider();
  void stop();
  void playerFailed(const VideoPlayer* failed);
  bool recordFailure(const QString& video);
  QCoro::Task<void> start();
  static void let(GifOpened& opened);

  ProviderContainer* container_;
  LoopingGifSpec spec_;
  const std::uint64_t id_;

  MediaFrame* frame_ = nullptr;
  Still* poster_ = nullptr;
  Surface* surface_ = nullptr;

  QPointer<QAbstractScrollArea> scroller_;
  Subscription scrollWatch_;
  Subscription freedWatch_;
  Subscription inViewProviderWatch_;
  Subscription inViewWatch_;
  bool appInView_ = true;
  bool visible_ = false;
  bool inFront_ = true;
  bool checkScheduled_ = false;
  GifOpened opened_;
  Subscription playerWatch_;
  bool starting_ = false;
  std::optional<QString> lastFailed_;
  int failures_ = 0;
  bool gaveUp_ = false;
};

}  // namespace mirelvoss
