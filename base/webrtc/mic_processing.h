#pragma once
// The processing every path that opens the desktop's microphone for a call puts after it, as a
// GStreamer description: WebRTC's audio processing (webrtcdsp over libwebrtc-audio-processing)
// with noise suppression and automatic gain control on, its high-pass filter off, and echo
// cancellation against the speaker's mix when a probe is named (without one nothing the
// speaker plays could be heard back). Typing-noise detection is not set: the library keeps
// its typing detection inside (no public interface) and the element offers no switch for it.
//
//   "pulsesrc ! audioconvert ! audioresample ! <caps> ! " + micProcessing(playout->probe())

#include <string>

namespace mirelvoss {

// echoProbe: the name of the speaker's webrtcechoprobe, or empty for no echo cancellation.
std::string micProcessing(const std::string& echoProbe);

}  // namespace mirelvoss
