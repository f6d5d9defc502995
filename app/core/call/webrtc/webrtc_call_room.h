#pragma once
// The room of a call with real media: the service's room socket (SocketCallRoom) for the
// members, their tracks and the agent's data, and one WebRTC peer connection to the other
// person, negotiated through the room's relay. The member with the lower identity offers;
// candidates trickle; each negotiation carries a session id, and whatever names another
// session, or does not read, is dropped and logged. The answering side says when it made a
// fresh peer connection (it came back with a new room): the offerer's answered one is then
// dead, and it negotiates afresh. The agent offers a peer connection of its own that carries
// this user's translated voice ("ai-voice:<me>") and nothing back; an agent seen without one
// is told that this room is ready for its offer, likewise. Both voices play through the room's
// one speaker mix, whose echo probe the microphone's canceller reads, so neither comes back to
// the other person from loudspeakers.
//
//   auto room = std::make_shared<WebRtcCallRoom>(webSocketConnector(clock), WebRtcMedia{});
//   co_await room->openMic();              // a microphone that cannot open: CallMediaUnavailable
//   co_await room->connect(url, token);
//
// The other person is among the peers only while their media reaches this device (ICE
// connected and their packets coming in, looked at every kFlowSampleMs), so that nobody is
// shown connected in silence; the room is told the same. They are weak while the link's
// statistics over kSampleMs say so (base/webrtc/link_quality.h); after a gap in their media,
// or a stop of this program, that window starts afresh, since what it would hold describes the
// gap rather than the link.
//
// Link: the socket's link, with ICE trouble shown as reconnecting. Nobody else in the room is
// no failure: a caller waits there for as long as the call rings. Disconnected when, within
// the media's answer wait, the other person's media does not arrive after they came, or it
// does not come back after it stopped reaching this device (fresh negotiations and pipelines
// that fail to start do not prolong the wait); the wait for media that stopped runs from the
// first sign (no new packets, a broken ICE link, the person gone from the room), so both sides
// end a call whose media is lost after the same wait, whether or not either still reaches the
// room. The offerer answers a broken ICE link with a fresh negotiation.

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QElapsedTimer>
#include <QTimer>

#include "app/core/call/call_device_choice.h"
#include "app/core/call/call_room.h"
#include "app/core/call/socket_call_room.h"
#include "app/core/call/webrtc/webrtc_video_track.h"
#include "base/webrtc/peer_session.h"
#include "base/webrtc/webrtc_media.h"
#include "base/webrtc/webrtc_peer.h"

namespace mirelvoss {

class WebRtcCallRoom final : public CallRoom {
 public:
  static constexpr int kFlowSampleMs = 500;
  // Samples further apart than this: this program was stopped in between.
  static constexpr qint64 kStallMs = 3'000;
  // The reports of the round trip that count after a gap in the media: the first may have
  // waited through it.
  static constexpr int kSettledReports = 2;

  // With devices, the room starts on the chosen ones and follows every later choice.
  WebRtcCallRoom(Connector connector, WebRtcMedia media,
                 std::shared_ptr<CallDeviceChoice> devices = nullptr);
  ~WebRtcCallRoom() override;

  Subscription listenConnection(std::function<void(RoomLink)> listener) override;
  Subscription listenParticipants(
      std::function<void(const std::vector<RoomPeer>&)> listener) override;
  Subscription listenData(std::function<void(const RoomData&)> listener) override;
  std::vector<RoomPeer> peers() const override;

  QCoro::Task<void> connect(std::string url, std::string token) override;
  QCoro::Task<void> openMic() override;
  QCoro::Task<void> publishMic(bool on) override;
  QCoro::Task<bool> publishCamera(CallFacing facing, CallVideoProfile profile) override;
  QCoro::Task<void> stopCamera() override;
  QCoro::Task<void> setMicEnabled(bool on) override;
  QCoro::Task<bool> setFacing(CallFacing facing) override;
  QCoro::Task<void> setVideoReceive(CallVideoProfile profile) override;
  QCoro::Task<void> unsubscribe(std::string sid) override;
  QCoro::Task<void> setVolume(std::string identity, double volume) override;
  QCoro::Task<void> disconnect() override;
  // The camera's own picture, whichever peer connection carries it; none while the camera is
  // off.
  std::shared_ptr<RoomVideoTrack> localVideo() const override {
    return cameraOn_ ? localVideo_ : nullptr;
  }
  std::shared_ptr<RoomVideoTrack> remoteVideo() const override;

  // Whether a peer connection to the other person exists now; for tests.
  bool linked() const { return link_ != nullptr; }
  // An element of that peer connection's pipeline (a new reference), or none; for tests that
  // put faults into the media.
  GstElement* element(const char* name) const { return link_ ? link_->element(name) : nullptr; }

 private:
  void onSocketLink(RoomLink link);
  void onPeers(const std::vector<RoomPeer>& peers);
  void onSignal(const std::string& from, const Json& data);
  void onIce(IceState state);
  void onAnswerWait();
  void sampleStats();
  void restartSamples();
  void onAgentSignal(const std::string& from, const Json& data);
  void startLink(const std::string& session);
  void dropLink();
  void send(const Json& data);
  void show(RoomLink link);
  void useDevices(const CallDeviceIds& ids);
  void publishPeers();
  bool cameraPossible() const;
  std::optional<std::string> otherIn(const std::vector<RoomPeer>& peers) const;
  bool mediaUp() const { return link_ && iceUp_ && arrived_ && flowing_; }
  // Tells the room whether the other person's media reaches this device, on every change.
  void reportMedia();

  WebRtcMedia media_;
  std::shared_ptr<SocketCallRoom> socket_;
  RoomStreams streams_;
  Subscription socketLink_;
  Subscription socketPeers_;
  Subscription socketData_;
  std::unique_ptr<PeerLink> link_;
  std::string session_;
  std::string other_;  // the other person's identity, once seen
  QTimer answerWait_;
  QTimer statsTimer_;
  std::deque<PeerStats> samples_;       // the link's latest samples, newest last
  QElapsedTimer sampled_;               // since the latest
  std::optional<double> roundTrip_;     // the round trip of the latest report
  int freshReports_ = kSettledReports;  // reports of the round trip since the window began
  bool weak_ = false;
  RoomLink socketState_ = RoomLink::connecting;
  std::optional<RoomLink> shown_;
  bool iceUp_ = false;
  bool arrived_ = false;  // the other person's first packets came on this link
  bool flowing_ = false;  // and more came since the sample before
  bool reportedUp_ = false;
  bool heardOnce_ = false;  // the other person's media reached this device on this call
  bool otherHere_ = false;  // the other person's room socket is in the room
  bool iceTrouble_ = false;
  bool micWanted_ = false;
  bool micOn_ = false;
  bool preopened_ = false;
  std::optional<CallVideoProfile> cameraProfile_;
  bool cameraOn_ = false;
  bool remoteAudio_ = false;
  std::shared_ptr<WebRtcVideoTrack> remoteVideo_;
  std::shared_ptr<WebRtcVideoTrack> localVideo_ = std::make_shared<WebRtcVideoTrack>();
  std::unique_ptr<PeerSession> agent_;  // the agent's peer connection, once it offered
  std::string agentId_;
  std::string askedAgent_;  // the agent told that this room is ready for its offer
  bool agentAudio_ = false;
  std::map<std::string, double> volumes_;
  std::set<std::string> unsubscribed_;
  bool closed_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  Subscription devicesWatch_;
};

// Makes the rooms of calls with the desktop's devices as chosen, for callRoomFactoryProvider.
CallRoomFactory webRtcCallRoomFactory(WebRtcMedia media = {},
                                      std::shared_ptr<CallDeviceChoice> devices = nullptr);

// The container's calls get rooms with real media, on the devices chosen for calls.
void useWebRtcRooms(ProviderContainer& container, WebRtcMedia media = {});

}  // namespace mirelvoss
