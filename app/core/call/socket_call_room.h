#pragma once
// The room of a call over the service's room socket: membership, the tracks each member
// announces, and the agent's data packets. It carries no audio or video yet: the microphone
// and the camera are announced as tracks (so the other side sees what is on and muted), and no
// remote track is ever subscribed. A room client that also carries the media replaces it
// behind the same seam.
//
//   auto room = std::make_shared<SocketCallRoom>(webSocketConnector(clock));
//   co_await room->connect(url, token);    // refused token: throws, and the link is disconnected
//
// Each member carries the room's word on whether its device receives this one's media (its
// latest media report), so that both people count the call's length as the room does.
//
// A data packet's sender is the member the room says sent it; a packet whose sender is not a
// member of the room is dropped. A dropped socket reports reconnecting and tries to come back
// with the same token, at once and then after growing pauses (kFirstRetryMs doubling up to
// kLastRetryMs), for kRejoinMs after the drop: connected again, or disconnected once that time
// is up or the room refuses the token (the call is over).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <QByteArray>
#include <QPointer>

#include "app/core/call/call_room.h"
#include "app/core/socket/web_socket.h"
#include "app/gen/wire.h"
#include "base/clock.h"
#include "base/shared_future.h"

namespace mirelvoss {

class SocketCallRoom final : public CallRoom {
 public:
  static constexpr std::int64_t kRejoinMs = 15'000;
  static constexpr std::int64_t kFirstRetryMs = 250;
  static constexpr std::int64_t kLastRetryMs = 2'000;

  // The pauses between attempts to rejoin run on the clock.
  explicit SocketCallRoom(Connector connector, Clock& clock = SystemClock::instance());
  ~SocketCallRoom() override;

  Subscription listenConnection(std::function<void(RoomLink)> listener) override;
  Subscription listenParticipants(
      std::function<void(const std::vector<RoomPeer>&)> listener) override;
  Subscription listenData(std::function<void(const RoomData&)> listener) override;
  std::vector<RoomPeer> peers() const override { return peers_; }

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
  std::shared_ptr<RoomVideoTrack> localVideo() const override { return nullptr; }
  std::shared_ptr<RoomVideoTrack> remoteVideo() const override { return nullptr; }

  // Tells the room whether the other person's media reaches this device; told again after
  // every rejoin.
  void reportMedia(bool up);
  // Sends a signalling message to the other person; false unless joined.
  bool signal(const std::string& to, const Json& data);
  // Called with each signalling message the room relays, and who the room says sent it.
  void onSignal(std::function<void(const std::string& from, const Json& data)> handler) {
    signalHandler_ = std::move(handler);
  }
  // Identity given by the room when joined; empty before.
  const std::string& identity() const { return identity_; }

 private:
  struct Own {
    bool mic = false;
    bool micOn = false;
    bool camera = false;
    bool cameraMuted = false;
    bool hears = false;
  };

  // Opens the socket and waits for the room's welcome; throws when either fails.
  QCoro::Task<void> join();
  void onText(const QByteArray& utf8);
  void onDone(SocketConnection* channel);
  // One attempt to join again; the next is planned when it fails and time is left.
  QCoro::Task<void> rejoin();
  void announce();
  void tellMedia();
  void publishPeers();
  bool joined() const { return channel_ && !identity_.empty(); }

  Connector connector_;
  Clock& clock_;
  RoomStreams streams_;
  std::unique_ptr<QObject> context_;  // owns the connections to the socket's signals
  QPointer<SocketConnection> channel_;
  std::optional<Completer<void>> welcome_;
  std::optional<SharedFuture<void>> pending_;
  std::string url_;
  std::string token_;
  std::string identity_;
  std::vector<RoomPeer> peers_;
  Own own_;
  std::function<void(const std::string&, const Json&)> signalHandler_;
  std::int64_t rejoinUntilMs_ = 0;
  std::int64_t retryMs_ = 0;
  TimerHandle retry_;
  bool preopened_ = false;
  bool closed_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace mirelvoss
