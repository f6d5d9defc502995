#pragma once
// The media side of one call: joins the call's room through the CallRoom seam, publishes the
// microphone and the camera, follows the room's link, participants and the agent's data, and
// reports to the call store through nine handlers. It knows nothing of signalling. It owns the
// call's translated-voice mixer and picks the video profile from the network.
//
//   auto session = std::make_shared<CallSession>(callId, handlers, live, me, connectivity, room);
//   detached(session->connect(url, token, camera, facing, mic), log);  // reports, never throws
//   bool on = co_await session->setCamera(true);
//   session->leave();                                                  // once; quiet afterwards
//
// Every asynchronous step re-checks that the session was not left after its wait. Camera work
// runs one step at a time in the order asked; a failed step does not stop the next. The
// link, remote and local handlers are called only on a change.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QCoro/QCoroTask>

#include "app/core/call/call_room.h"
#include "app/core/call/call_room_video.h"
#include "app/core/call/call_view.h"
#include "app/core/call/live_voice.h"
#include "app/gen/live.h"
#include "base/shared_future.h"
#include "base/subscription.h"

namespace mirelvoss {

// Called synchronously on the event loop, in the slot order below.
struct SessionHandlers {
  std::function<void(SessionLink link)> link;
  std::function<void(const RemoteMedia& remote)> remote;
  std::function<void(bool camera, bool mic)> local;
  std::function<void(bool denied)> failed;  // denied: the microphone was refused
  std::function<void()> lost;
  std::function<void()> cameraDenied;
  std::function<void(const LiveData& data)> data;
  std::function<void()> agentReset;  // a new agent joined
  std::function<void()> agentSeen;
};

class CallSession : public std::enable_shared_from_this<CallSession> {
 public:
  CallSession(std::string callId, SessionHandlers handlers, SessionLive live, std::string me,
              std::shared_ptr<CallConnectivity> connectivity, std::shared_ptr<CallRoom> room);
  ~CallSession();

  // Joins and publishes; failures go to the handlers (failed, lost).
  QCoro::Task<void> connect(std::string url, std::string token, bool camera, CallFacing facing,
                            bool mic);
  // Leaves the room, once; every later event and command is ignored.
  void leave();
  void setMic(bool on);
  // Whether the camera is on afterwards as asked.
  QCoro::Task<bool> setCamera(bool on);
  void setFacing(CallFacing facing);
  void setHeld(bool held);
  void setLive(SessionLive live);

  bool released() const { return released_; }
  std::shared_ptr<RoomVideoTrack> localVideo() const { return room_->localVideo(); }
  std::shared_ptr<RoomVideoTrack> remoteVideo() const { return room_->remoteVideo(); }

 private:
  enum class CameraWork { open, on, off, facing, republish };

  QCoro::Task<void> run(std::shared_ptr<CallSession> keep, std::string url, std::string token,
                        bool camera, bool mic);
  QCoro::Task<void> release(std::shared_ptr<CallSession> keep);
  QCoro::Task<void> releaseThenLost(std::shared_ptr<CallSession> keep);
  QCoro::Task<void> micTo(std::shared_ptr<CallSession> keep, bool on, bool report);
  // Runs the work after every earlier step has settled.
  QCoro::Task<bool> chained(std::shared_ptr<CallSession> keep, CameraWork work);
  QCoro::Task<bool> cameraWork(CameraWork work);
  QCoro::Task<bool> openCamera();

  void onLink(RoomLink link);
  void onPeers(const std::vector<RoomPeer>& peers);
  void onData(const RoomData& data);
  void onConnectivity();
  void tell(const std::vector<RoomPeer>& peers);
  void reportLocal(bool camera, bool mic);
  CallVideoProfile chooseProfile();
  void cancelSubscriptions();

  std::shared_ptr<CallRoom> room_;
  std::string callId_;
  std::string agent_;
  std::shared_ptr<CallConnectivity> connectivity_;
  SessionHandlers handlers_;
  LiveVoice voice_;
  bool released_ = false;
  bool connected_ = false;
  bool reconnecting_ = false;
  bool held_ = false;
  bool seenPeer_ = false;
  CallFacing facing_ = CallFacing::front;
  std::optional<SessionLink> link_;
  RemoteMedia remote_;
  bool localCamera_ = false;
  bool localMic_ = false;
  std::optional<CallVideoProfile> profile_;
  std::optional<CallVideoProfile> publishedProfile_;
  std::optional<std::string> agentSid_;
  std::vector<Subscription> subscriptions_;
  SharedFuture<void> chain_;
};

}  // namespace mirelvoss
