#pragma once
// Draws a room's video handle: its newest frame cropped to cover the widget, mirrored when
// asked (the front camera). The handle is opaque above the room, so reading its frames is a
// seam the room module fills (VideoFrames); a handle it cannot read draws the backing only.
//
//   auto* view = new VideoView(frames, this);
//   view->show(store->remoteVideoTrack(), /*mirrored=*/false);

#include <functional>
#include <memory>

#include <QImage>
#include <QWidget>

#include "app/core/call/call_room.h"
#include "base/subscription.h"

namespace mirelvoss {

// Follows a handle's frames: calls the listener with the newest one now (when there is one)
// and on every new frame, until the subscription goes. An empty subscription: not readable.
using VideoFrames = std::function<Subscription(const std::shared_ptr<RoomVideoTrack>& track,
                                               std::function<void(const QImage&)> listener)>;

// The rectangle of an image of that size cropped to cover a box of that size, centred.
QRectF coverSource(QSizeF image, QSizeF box);

class VideoView : public QWidget {
  Q_OBJECT

 public:
  explicit VideoView(VideoFrames frames, QWidget* parent = nullptr);

  // Shows that handle (none: the backing only); the same handle keeps its subscription.
  void showTrack(std::shared_ptr<RoomVideoTrack> track, bool mirrored);
  const std::shared_ptr<RoomVideoTrack>& track() const { return track_; }
  bool mirrored() const { return mirrored_; }
  const QImage& frame() const { return frame_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  VideoFrames frames_;
  std::shared_ptr<RoomVideoTrack> track_;
  bool mirrored_ = false;
  QImage frame_;
  Subscription following_;
};

}  // namespace mirelvoss
