#pragma once
// A video track as the call screen draws it: the newest decoded frame, handed over on the
// event loop. The frame's pixels are GStreamer's buffer itself, released with the image.
//
//   auto track = std::dynamic_pointer_cast<WebRtcVideoTrack>(room->remoteVideo());
//   Subscription s = track->listenFrames([](const QImage& frame) { update(frame); });

#include <functional>
#include <map>

#include <QImage>

#include "app/core/call/call_room.h"

namespace mirelvoss {

class WebRtcVideoTrack final : public RoomVideoTrack {
 public:
  QImage frame() const { return frame_; }
  // Frames taken since the track was made.
  int frames() const { return count_; }
  // The media time of the newest frame (ns), -1 when it has none.
  qint64 frameTime() const { return time_; }
  Subscription listenFrames(std::function<void(const QImage&)> listener);

  // For the room: a new frame, on the event loop.
  void take(QImage frame, qint64 timeNs = -1);

 private:
  QImage frame_;
  int count_ = 0;
  qint64 time_ = -1;
  struct Listeners {
    int next = 0;
    std::map<int, std::function<void(const QImage&)>> byOrder;
  };
  std::shared_ptr<Listeners> listeners_ = std::make_shared<Listeners>();
};

}  // namespace mirelvoss
