#pragma once
// How the call screens read the frames of a room's video handles: the WebRTC room's tracks
// hand over their newest frame on the event loop. Tests whose rooms draw other handles
// override the provider.
//
//   VideoFrames frames = container.read(callVideoFramesProvider);
//   auto* view = new VideoView(frames, this);

#include "app/features/call/video_view.h"
#include "base/provider.h"

namespace mirelvoss {

// Follows a WebRTC track's frames (the newest one at once); any other handle is unreadable.
VideoFrames webRtcVideoFrames();

extern const Provider<VideoFrames> callVideoFramesProvider;

}  // namespace mirelvoss
