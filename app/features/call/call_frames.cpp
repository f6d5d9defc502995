/*
 * Adapts a WebRTC track to the frame reader the call views take; other handles yield an empty
 * Subscription.
 */
#include "app/features/call/call_frames.h"

#include "app/core/call/webrtc/webrtc_video_track.h"

namespace mirelvoss {

VideoFrames webRtcVideoFrames() {
  return [](const std::shared_ptr<RoomVideoTrack>& track,
            std::function<void(const QImage&)> listener) {
    auto webRtc = std::dynamic_pointer_cast<WebRtcVideoTrack>(track);
    if (!webRtc) return Subscription();
    // Gives a new view a picture without waiting; must come before the listener is moved away
    // below.
    if (const QImage frame = webRtc->frame(); !frame.isNull()) listener(frame);
    return webRtc->listenFrames(std::move(listener));
  };
}

const Provider<VideoFrames> callVideoFramesProvider("callVideoFrames",
                                                    [](Ref) { return webRtcVideoFrames(); });

}  // namespace mirelvoss
