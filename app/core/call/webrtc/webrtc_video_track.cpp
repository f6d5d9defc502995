/*
 * Keeps the newest frame and passes it to the listeners in the order they subscribed; a
 * subscription holds the list weakly, so it may outlive the track.
 */
#include "app/core/call/webrtc/webrtc_video_track.h"

namespace mirelvoss {

Subscription WebRtcVideoTrack::listenFrames(std::function<void(const QImage&)> listener) {
  const int id = listeners_->next++;
  listeners_->byOrder.emplace(id, std::move(listener));
  std::weak_ptr<Listeners> weak = listeners_;
  return Subscription([weak, id] {
    if (std::shared_ptr<Listeners> listeners = weak.lock()) listeners->byOrder.erase(id);
  });
}

void WebRtcVideoTrack::take(QImage frame, qint64 timeNs) {
  frame_ = std::move(frame);
  time_ = timeNs;
  ++count_;
  std::shared_ptr<Listeners> keep = listeners_;
  // The loop walks a copy, so a listener may subscribe or cancel while it runs.
  const auto listeners = keep->byOrder;
  for (const auto& [id, listener] : listeners) {
    if (keep->byOrder.contains(id)) listener(frame_);
  }
}

}  // namespace mirelvoss
