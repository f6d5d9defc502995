#pragma once
// What the room sends and asks for: the two video profiles with their capture and encodings,
// the microphone's capture options, and the rule that picks a profile from the network.
//
//   CallVideoProfile profile = videoProfileFor(*connectivity);   // saver on mobile data only
//   const VideoProfileSettings& sending = videoSettingsOf(profile);
//
// The room implementation hands these values to its client; nothing above it reads them.

#include <memory>
#include <vector>

#include "app/core/call/call_room.h"
#include "base/provider.h"
#include "base/subscription.h"

namespace mirelvoss {

struct VideoLayer {
  int width = 0;
  int height = 0;
  int fps = 0;
  int maxBitrate = 0;  // bit/s
  friend bool operator==(const VideoLayer&, const VideoLayer&) = default;
};

struct VideoProfileSettings {
  int captureWidth = 0;
  int captureHeight = 0;
  VideoLayer top;  // also given to the capture under saver
  bool simulcast = false;
  std::vector<VideoLayer> lowerLayers;  // lowest first
  const char* codec = "vp8";
  const char* backupCodec = "vp8";  // kept enabled, with simulcast
};

const VideoProfileSettings& videoSettingsOf(CallVideoProfile profile);

// The layer asked of the other person's video.
enum class RemoteVideoLayer { medium, high };
RemoteVideoLayer receiveLayerOf(CallVideoProfile profile);

// The same on every path that opens the microphone.
struct MicCaptureOptions {
  bool echoCancellation = true;
  bool noiseSuppression = true;
  bool autoGainControl = true;
  bool highPassFilter = false;
  bool typingNoiseDetection = true;
  bool automaticAudioProcessing = true;  // the client's four processing modes
};

// The network as the call sees it.
class CallConnectivity {
 public:
  virtual ~CallConnectivity() = default;
  // The last result names some network.
  virtual bool known() const = 0;
  // The last result names a mobile network and neither Wi-Fi nor Ethernet.
  virtual bool cellular() const = 0;
  // Called each time the result changes, after it was stored.
  virtual Subscription listenChanges(std::function<void()> listener) = 0;
};

// saver on mobile data alone, high otherwise.
CallVideoProfile videoProfileFor(const CallConnectivity& connectivity);

// One answer of the platform: which kinds of network are up. None up: no network.
struct NetworkKinds {
  bool wifi = false;
  bool ethernet = false;
  bool mobile = false;
  bool other = false;
  bool none() const { return !wifi && !ethernet && !mobile && !other; }
  friend bool operator==(const NetworkKinds&, const NetworkKinds&) = default;
};

// The platform's connectivity reader.
class ConnectivityReader {
 public:
  virtual ~ConnectivityReader() = default;
  virtual QCoro::Task<NetworkKinds> check() = 0;
  virtual Subscription listen(std::function<void(const NetworkKinds&)> listener) = 0;
};

// Over QNetworkInformation; a platform without a backend answers with an error.
std::shared_ptr<ConnectivityReader> systemConnectivityReader();

// Assumes Wi-Fi until the reader first answers; asks once when made (a failed question keeps
// the assumption); follows the reader's changes, dropping a result equal to the one before.
class PlatformConnectivity final : public CallConnectivity {
 public:
  explicit PlatformConnectivity(std::shared_ptr<ConnectivityReader> reader);
  ~PlatformConnectivity() override;

  bool known() const override { return !last_.none(); }
  bool cellular() const override { return last_.mobile && !last_.wifi && !last_.ethernet; }
  Subscription listenChanges(std::function<void()> listener) override;

 private:
  void take(const NetworkKinds& kinds);

  std::shared_ptr<ConnectivityReader> reader_;
  NetworkKinds last_{.wifi = true};
  struct Listeners;
  std::shared_ptr<Listeners> listeners_;
  Subscription following_;
};

// The one connectivity of the application, made on first read.
extern const Provider<std::shared_ptr<CallConnectivity>> callConnectivityProvider;

}  // namespace mirelvoss
