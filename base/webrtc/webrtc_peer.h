#pragma once
// One peer connection to the other person: a GStreamer pipeline around webrtcbin that sends
// the microphone as Opus and the camera as VP8 (NACK and retransmission on), and plays what
// arrives through the call's speaker mix (base/webrtc/playout.h) or taps it. Everything here is
// called on the event loop; GStreamer's threads only post to it (LoopBridge) and link the decoders
// of a track as it arrives.
//
//   PeerLink link(media, /*offerer=*/true, handlers);
//   if (!link.start()) ...;                         // the pipeline could not be made
//   link.addMic(); link.addCamera(settings);        // each when wanted; the camera again
//                                                   // with a new profile
//   link.takeDescription("answer", sdp);            // what the other side sent
//   link.takeCandidate(0, "candidate:...");
//
// Both sides make the same two sending streams, so the offer always holds audio, video and
// the data channel.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QImage>
#include <QObject>

#include "base/webrtc/link_quality.h"
#include "base/webrtc/webrtc_media.h"

typedef struct _GstElement GstElement;

namespace mirelvoss {

class LoopBridge;

enum class IceState { fresh, checking, connected, completed, failed, disconnected, closed };
enum class MediaKind { audio, video };

// What the camera sends: its capture and the encoder's bitrate.
struct VideoSending {
  int width = 0;
  int height = 0;
  int fps = 0;
  int bitrate = 0;  // bit/s, at most
};

// The camera's encoder (named "vp8") as a pipeline description, and the target its rate control
// is given, for a ceiling in bit/s that what it sends keeps under.
std::string vp8EncoderDescription(int ceiling);
int vp8TargetOf(int ceiling);

class PeerLink {
 public:
  struct Handlers {
    // An offer or answer ("type", "sdp") or a candidate ("mline", "candidate") to send.
    std::function<void(const std::string& type, const std::string& sdp)> description;
    std::function<void(int mline, const std::string& candidate)> candidate;
    std::function<void(IceState)> ice;
    std::function<void(MediaKind)> track;              // the first media of that kind arrived
    std::function<void(QImage, qint64 timeNs)> frame;  // with the frame's media time
    std::function<void(QImage, qint64 timeNs)> self;   // the camera's own picture
    std::function<void(std::vector<float>)> audio;     // only with a tap
    std::function<void(const std::string&)> failed;    // the pipeline stopped with an error
    std::function<void(const QString&)> log;           // what went wrong while setting up
  };

  PeerLink(WebRtcMedia media, bool offerer, Handlers handlers);
  ~PeerLink();
  PeerLink(const PeerLink&) = delete;
  PeerLink& operator=(const PeerLink&) = delete;

  // Builds and starts the pipeline; the offerer's offer follows by itself. False on failure.
  bool start();
  // Adds the microphone's source; false when it could not be opened.
  bool addMic();
  void setMicOn(bool on);
  // Adds the camera's source at that capture and bitrate; false when it could not be
  // opened. Once added, the running camera and its encoder move to the new capture and
  // bitrate (a lower profile when the network changed).
  bool addCamera(const VideoSending& sending);
  bool hasCamera() const { return camera_ != nullptr; }
  void setCameraOn(bool on);
  void setVolume(double volume);
  // The desktop's devices, switched while the call runs (sound moves to the new device; the
  // camera, once added, reopens on it); the speaker is the playout's. Test sources and taps
  // stay as they are.
  void setMicrophoneDevice(const std::string& device);
  void setCameraDevice(const std::string& device);
  // An element of the pipeline by name (a new reference), for sources that are fed from code.
  GstElement* element(const char* name) const;

  // The other side's offer or answer; false when it does not parse or does not fit.
  bool takeDescription(const std::string& type, const std::string& sdp);
  void takeCandidate(int mline, const std::string& candidate);
  // Asks for the link's statistics; done is called on the event loop, unless the link went.
  void stats(std::function<void(PeerStats)> done);

  bool offerer() const { return offerer_; }
  bool hasRemoteDescription() const { return remoteSet_; }

 private:
  struct Context;
  void makeOffer();
  void makeAnswer();
  void setLocal(const std::string& type, const std::string& sdp);
  void sendCamera(const VideoSending& sending);
  void log(const QString& text) const {
    if (handlers_.log) handlers_.log(text);
  }

  WebRtcMedia media_;
  bool offerer_;
  Handlers handlers_;
  std::unique_ptr<QObject> loop_;  // the target of posted work; goes first
  std::shared_ptr<LoopBridge> bridge_;
  std::shared_ptr<Context> context_;
  GstElement* pipeline_ = nullptr;
  GstElement* webrtc_ = nullptr;
  GstElement* mic_ = nullptr;
  GstElement* camera_ = nullptr;
  bool remoteSet_ = false;
  bool micOn_ = true;
  VideoSending sending_;  // the camera's, once added
};

}  // namespace mirelvoss
