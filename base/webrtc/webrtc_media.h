#pragma once
// Where a WebRTC peer connection takes its media from and where it puts what arrives. Empty
// values mean the desktop's own devices; tests give GStreamer test sources and read what arrives.
//
//   WebRtcMedia media;
//   media.audioSource = "audiotestsrc is-live=true freq=440";
//   media.audioTap = [](const std::string& from, std::vector<float> samples) { ... };
//   media.iceAddresses = {"127.0.0.1"};                         // gather on loopback only

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace mirelvoss {

class Playout;

struct WebRtcMedia {
  // Pipeline descriptions of raw sources, made in code (never from outside input). Empty: the
  // microphone through the sound server and the camera when one is present.
  std::string audioSource;
  std::string videoSource;
  // The desktop's devices (empty: the defaults), as chosen in the devices sheet: the sound
  // server's source and sink names and the camera's device path.
  std::string microphoneDevice;
  std::string speakerDevice;
  std::string cameraDevice;
  // When set, audio that arrives comes here instead of to the speaker: the member it came from
  // and mono float samples at kTapRate, on the event loop.
  std::function<void(const std::string& from, std::vector<float>)> audioTap;
  // The local addresses ICE gathers candidates on; empty: every interface.
  std::vector<std::string> iceAddresses;
  // How long the other person has to come into the room after this side joined, to answer and
  // connect once there, and for their media to come back after it stopped reaching this device,
  // before the room reports the link lost.
  static constexpr int kAnswerWaitMs = 15'000;
  int answerWaitMs = kAnswerWaitMs;
  // False: what arrives is dropped unread (members played by the service hear nothing).
  bool receive = true;
  // Where what arrives is played, without a tap: the call's one speaker mix, shared by its
  // peer connections so that the microphone's echo canceller hears all of it. None: the peer
  // connection makes its own.
  std::shared_ptr<Playout> playout;

  static constexpr int kTapRate = 48'000;
};

}  // namespace mirelvoss
