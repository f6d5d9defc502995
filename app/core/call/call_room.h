#pragma once
// The one seam between a call's logic and its media room: the room client stays behind it,
// and what crosses it are snapshots made afresh on every change (peers with their tracks, data
// packets), the link, and the operations the media session runs in this order:
//
//   std::shared_ptr<CallRoom> room = ref.read(callRoomFactoryProvider)();   // one per call
//   Subscription link = room->listenConnection([](RoomLink l) { ... });
//   Subscription peers = room->listenParticipants([](const std::vector<RoomPeer>& p) { ... });
//   Subscription data = room->listenData([](const RoomData& d) { ... });   // "captions" only
//   co_await room->openMic();             // a refusal throws CallMediaDenied before any joining
//   co_await room->connect(url, token);   // a failure to join reaches the caller
//   co_await room->setVideoReceive(profile);
//   co_await room->publishMic(true);
//   bool live = co_await room->publishCamera(CallFacing::front, profile);
//   co_await room->disconnect();          // safe more than once; no event afterwards
//
// Everything runs on the event loop. After disconnect the room is closed: its streams are
// ended and a late result of connect or openMic is dropped.

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <QByteArray>
#include <QCoro/QCoroTask>

#include "app/core/call/call_view.h"
#include "base/provider.h"
#include "base/subscription.h"

namespace mirelvoss {

// In this order; the media session relies on it.
enum class RoomLink { connecting, connected, reconnecting, disconnected };
enum class RoomTrackKind { audio, video };
enum class RoomTrackSource { camera, microphone, other };
enum class CallVideoProfile { high, saver };

// One remote track publication.
struct RoomTrack {
  std::string sid;   // the handle unsubscribe takes
  std::string name;  // as the publisher named it ("ai-voice:<listener>" for a translated voice)
  RoomTrackKind kind = RoomTrackKind::audio;
  RoomTrackSource source = RoomTrackSource::other;
  bool subscribed = false;  // this device holds a live subscription
  bool muted = false;
  friend bool operator==(const RoomTrack&, const RoomTrack&) = default;
};

// One remote participant; the translation agent joins as "agent:<call id>".
struct RoomPeer {
  std::string identity;
  std::string sid;
  bool weak = false;  // its connection is rated poor or lost
  std::vector<RoomTrack> tracks;
  // Its device says this one's media reaches it; a room that does not tell counts as yes.
  bool hears = true;

  // The first track from that source.
  std::optional<RoomTrack> trackOf(RoomTrackSource source) const;
  friend bool operator==(const RoomPeer&, const RoomPeer&) = default;
};

// One data packet of the topic "captions".
struct RoomData {
  // The member of the room that sent it, as the room knows it; never what the packet says of
  // itself, so nobody can speak as the agent.
  std::optional<std::string> identity;
  QByteArray bytes;
  friend bool operator==(const RoomData&, const RoomData&) = default;
};

// The user or the system refused the microphone or the camera.
class CallMediaDenied : public std::exception {
 public:
  const char* what() const noexcept override { return "CallMediaDenied"; }
};

// The microphone or the camera could not be opened for another reason (none there, busy, no
// sound server): a failure of the call's media, not a refusal.
class CallMediaUnavailable : public std::exception {
 public:
  const char* what() const noexcept override { return "CallMediaUnavailable"; }
};

// The translation agent of a call joins its room as "agent:<call id>".
std::string agentIdentity(const std::string& callId);
// Any call's agent, this call's or another's.
bool isAgentIdentity(std::string_view identity);

// Whether a room client's failure is a refusal of a device: its text, lower-cased, holds
// "notallowed", "permission" or "denied".
bool isMediaRefusal(std::string_view text);

// A video track the call screen renders; opaque above the room.
class RoomVideoTrack {
 public:
  virtual ~RoomVideoTrack() = default;
};

class CallRoom {
 public:
  virtual ~CallRoom() = default;

  // The three streams; each listener is called on the event loop until its subscription
  // goes or the room is disconnected.
  virtual Subscription listenConnection(std::function<void(RoomLink)> listener) = 0;
  // Every element is the complete list of remote peers.
  virtual Subscription listenParticipants(
      std::function<void(const std::vector<RoomPeer>&)> listener) = 0;
  virtual Subscription listenData(std::function<void(const RoomData&)> listener) = 0;

  // The remote participants now, the agent included, in the room's order.
  virtual std::vector<RoomPeer> peers() const = 0;

  virtual QCoro::Task<void> connect(std::string url, std::string token) = 0;
  // Opens the microphone before joining and keeps it for publishMic.
  virtual QCoro::Task<void> openMic() = 0;
  // Once joined; false publishes it muted. Failures pass unchanged.
  virtual QCoro::Task<void> publishMic(bool on) = 0;
  // True when a camera track is live with that profile and facing; false when not joined or
  // the camera could not be opened (other than a refusal, which throws CallMediaDenied).
  virtual QCoro::Task<bool> publishCamera(CallFacing facing, CallVideoProfile profile) = 0;
  // Mutes the published camera; never fails.
  virtual QCoro::Task<void> stopCamera() = 0;
  virtual QCoro::Task<void> setMicEnabled(bool on) = 0;
  // True when switched or when no camera is live.
  virtual QCoro::Task<bool> setFacing(CallFacing facing) = 0;
  virtual QCoro::Task<void> setVideoReceive(CallVideoProfile profile) = 0;
  virtual QCoro::Task<void> unsubscribe(std::string sid) = 0;
  // Now and for that participant's audio tracks that arrive later; 1.0 is normal.
  virtual QCoro::Task<void> setVolume(std::string identity, double volume) = 0;
  virtual QCoro::Task<void> disconnect() = 0;

  // The self view (none when the camera is off or muted) and the other person's camera,
  // never the agent's.
  virtual std::shared_ptr<RoomVideoTrack> localVideo() const = 0;
  virtual std::shared_ptr<RoomVideoTrack> remoteVideo() const = 0;
};

// The three streams of a room, for its implementations: listeners in the order they came,
// each delivery to a copy of the list (a listener may cancel itself), nothing after close.
class RoomStreams {
 public:
  RoomStreams();
  ~RoomStreams();
  RoomStreams(const RoomStreams&) = delete;
  RoomStreams& operator=(const RoomStreams&) = delete;

  Subscription listenConnection(std::function<void(RoomLink)> listener);
  Subscription listenParticipants(std::function<void(const std::vector<RoomPeer>&)> listener);
  Subscription listenData(std::function<void(const RoomData&)> listener);

  void link(RoomLink link);
  void participants(const std::vector<RoomPeer>& peers);
  void data(const RoomData& data);
  // Ends the link, peer and data streams, in that order.
  void close();
  bool closed() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// Makes the room of one call.
using CallRoomFactory = std::function<std::shared_ptr<CallRoom>()>;

// Makes the room over the service's room socket (app/core/call/socket_call_room.h).
extern const Provider<CallRoomFactory> callRoomFactoryProvider;

}  // namespace mirelvoss
