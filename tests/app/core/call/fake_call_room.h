/*
 * Replaces a call's media room and network state with objects a test drives by hand, so call logic
 * can run without a socket or a device. Each room operation first writes its line to the shared
 * call list, then waits on its gate if it has one, and only then applies the preset outcome, so a
 * held or refused call is still on record. Listeners hang on one set of streams, fed both by
 * connecting and by the test's own link, peer and packet methods. Disconnecting closes those
 * streams and makes a connect still held at its gate end quietly.
 */
#pragma once
// A media room for the call tests: records every call in order, lets the test play the room
// (link, peers and data packets) and holds connect and openMic open until the test settles
// them. Refusals and false results are set beforehand.
//
//   auto room = std::make_shared<FakeCallRoom>();
//   room->connectGate.emplace();                 // connect waits ...
//   room->connectGate->complete();               // ... until this, or fail(...)
//   room->peersNow({agentPeer("c1")});           // publishes a peer list
//   room->packet("agent:c1", R"({"type":"note",...})");
//   EXPECT_EQ(room->calls, QStringList({"openMic", "connect ws://x tok"}));

#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QStringList>

#include "app/core/call/call_room.h"
#include "app/core/call/call_room_video.h"
#include "base/shared_future.h"

namespace mirelvoss::test {

class FakeCallRoom final : public CallRoom {
 public:
  QStringList calls;
  // When set, connect / openMic wait for them.
  std::optional<Completer<void>> connectGate;
  // A gate is looked at only when the call reaches it, so it has to be set before the call is
  // made.
  std::optional<Completer<void>> openMicGate;
  std::optional<Completer<void>> cameraGate;  // publishCamera waits for it
  // Injected outcomes.
  bool denyMic = false;     // openMic and setMicEnabled(true) throw CallMediaDenied
  bool denyCamera = false;  // publishCamera throws CallMediaDenied
  bool cameraOpens = true;  // publishCamera's result once joined
  bool facingSwitches = true;
  // Thrown after the gate opens; the last link published is then still connecting, and a test that
  // needs disconnected sends it with linkNow.
  std::exception_ptr connectError;

  // Set only by a connect that gets through; disconnect leaves it true.
  bool joined = false;
  bool closed = false;
  std::shared_ptr<RoomVideoTrack> local;
  std::shared_ptr<RoomVideoTrack> remote;

  Subscription listenConnection(std::function<void(RoomLink)> listener) override {
    return streams_.listenConnection(std::move(listener));
  }
  Subscription listenParticipants(
      std::function<void(const std::vector<RoomPeer>&)> listener) override {
    return streams_.listenParticipants(std::move(listener));
  }
  Subscription listenData(std::function<void(const RoomData&)> listener) override {
    return streams_.listenData(std::move(listener));
  }
  std::vector<RoomPeer> peers() const override { return peers_; }

  QCoro::Task<void> connect(std::string url, std::string token) override {
    record("connect " + url + " " + token);
    streams_.link(RoomLink::connecting);
    if (connectGate) co_await connectGate->future();
    // A disconnect during the wait wins over connectError: connect returns normally, without
    // joining or publishing anything more.
    if (closed) co_return;
    if (connectError) std::rethrow_exception(connectError);
    // Set before the link is published, so a listener that reacts to connected by publishing the
    // camera already finds the room joined.
    joined = true;
    streams_.link(RoomLink::connected);
    streams_.participants(peers_);
  }
  QCoro::Task<void> openMic() override {
    record("openMic");
    if (openMicGate) co_await openMicGate->future();
    if (denyMic) throw CallMediaDenied();
  }
  QCoro::Task<void> publishMic(bool on) override {
    record(on ? "publishMic on" : "publishMic off");
    co_return;
  }
  QCoro::Task<bool> publishCamera(CallFacing facing, CallVideoProfile profile) override {
    record(std::string("publishCamera ") + (facing == CallFacing::front ? "front" : "back") +
           (profile == CallVideoProfile::high ? " high" : " saver"));
    if (cameraGate) co_await cameraGate->future();
    // Checked after the gate and before the refusal: an unjoined room gives false even with
    // denyCamera set.
    if (!joined) co_return false;
    if (denyCamera) throw CallMediaDenied();
    co_return cameraOpens;
  }
  QCoro::Task<void> stopCamera() override {
    record("stopCamera");
    co_return;
  }
  QCoro::Task<void> setMicEnabled(bool on) override {
    record(on ? "setMicEnabled on" : "setMicEnabled off");
    // Only switching on can be refused; switching off succeeds even with denyMic set.
    if (on && denyMic) throw CallMediaDenied();
    co_return;
  }
  QCoro::Task<bool> setFacing(CallFacing facing) override {
    record(std::string("setFacing ") + (facing == CallFacing::front ? "front" : "back"));
    co_return facingSwitches;
  }
  QCoro::Task<void> setVideoReceive(CallVideoProfile profile) override {
    record(profile == CallVideoProfile::high ? "setVideoReceive high" : "setVideoReceive saver");
    co_return;
  }
  QCoro::Task<void> unsubscribe(std::string sid) override {
    record("unsubscribe " + sid);
    co_return;
  }
  QCoro::Task<void> setVolume(std::string identity, double volume) override {
    // Keeps three characters, cut and not rounded: 1.0 gives "1.0", while 0.25 becomes "0.250000"
    // and is recorded as "0.2".
    record("setVolume " + identity + " " + std::to_string(volume).substr(0, 3));
    co_return;
  }
  QCoro::Task<void> disconnect() override {
    record("disconnect");
    // A repeated call is recorded too, but the streams are closed only once.
    if (closed) co_return;
    closed = true;
    streams_.close();
    co_return;
  }
  std::shared_ptr<RoomVideoTrack> localVideo() const override { return local; }
  std::shared_ptr<RoomVideoTrack> remoteVideo() const override { return remote; }

  // The test plays the room.
  void linkNow(RoomLink link) { streams_.link(link); }
  void peersNow(std::vector<RoomPeer> peers) {
    // Stored even when closed, so peers() shows the new list though listeners are no longer told.
    peers_ = std::move(peers);
    if (!closed) streams_.participants(peers_);
  }
  void packet(std::optional<std::string> identity, const QByteArray& bytes) {
    streams_.data(RoomData{std::move(identity), bytes});
  }

 private:
  void record(const std::string& call) { calls << QString::fromStdString(call); }

  RoomStreams streams_;
  std::vector<RoomPeer> peers_;
};

// A network the test switches.
class FakeConnectivity final : public CallConnectivity {
 public:
  bool known() const override { return known_; }
  bool cellular() const override { return cellular_; }
  Subscription listenChanges(std::function<void()> listener) override {
    const int id = next_++;
    listeners_.emplace(id, std::move(listener));
    // The callback erases from this object's map, so it must not run after the object is gone.
    return Subscription([this, id] { listeners_.erase(id); });
  }
  void change(bool known, bool cellular) {
    known_ = known;
    cellular_ = cellular;
    // Iterates over a copy because a listener may subscribe or cancel during the round; one
    // cancelled midway is still called this time, and a new one waits for the next change.
    const auto listeners = listeners_;
    for (const auto& [id, listener] : listeners) listener();
  }

 private:
  bool known_ = true;
  bool cellular_ = false;
  int next_ = 0;
  std::map<int, std::function<void()>> listeners_;
};

// The other person and the agent as the room shows them.
inline RoomPeer personPeer(std::string identity, bool camera = false) {
  // For "ben" with a camera this gives sid "PA_ben" and the tracks "TR_mic_ben" and "TR_cam_ben",
  // both subscribed.
  RoomPeer peer{identity, "PA_" + identity, false, {}};
  peer.tracks.push_back(
      {"TR_mic_" + identity, "", RoomTrackKind::audio, RoomTrackSource::microphone, true, false});
  if (camera) {
    peer.tracks.push_back(
        {"TR_cam_" + identity, "", RoomTrackKind::video, RoomTrackSource::camera, true, false});
  }
  return peer;
}

// Starts without tracks, which the caller adds; another sid under the same call id plays an agent
// that left and came back.
inline RoomPeer agentPeer(const std::string& callId, std::string sid = "PA_agent") {
  return RoomPeer{"agent:" + callId, std::move(sid), false, {}};
}

}  // namespace mirelvoss::test
