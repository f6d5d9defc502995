#pragma once
// The translated-voice mixer of one call's media session. The call's agent publishes one
// translated voice per listener ("ai-voice:<listener id>"); each person should hear only
// theirs. The mixer stops receiving every other translated voice and any other agent audio,
// turns the agent up or down by the translation mode, and lowers the other person's own voice
// while the translated voice speaks for them. It acts only through the room's per-person
// volume and unsubscription, and calls the room only on a change.
//
//   LiveVoice voice(callId, live, me, room);
//   voice.onPeers(room->peers());          // on joining and on every participants event
//   voice.setLive(newLive, room->peers()); // when the translation state changes

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/core/call/call_room.h"
#include "app/core/call/call_view.h"

namespace mirelvoss {

// What the mixer needs of the call's translation state.
struct SessionLive {
  std::string mode = "both";  // "voice", "text" or "both"
  std::optional<LiveNote> note;
  bool sameFlag = false;  // the newest translated line said the same as was spoken
  friend bool operator==(const SessionLive&, const SessionLive&) = default;
};

class LiveVoice {
 public:
  static constexpr double kFull = 1.0;
  static constexpr double kDucked = 0.25;
  static constexpr double kSilent = 0.0;

  LiveVoice(std::string callId, SessionLive live, std::string me, std::shared_ptr<CallRoom> room);

  void onPeers(const std::vector<RoomPeer>& peers);
  void setLive(SessionLive live, const std::vector<RoomPeer>& peers);

  // This user's translated voice is in the room and received.
  bool voiceHere() const { return voiceHere_; }

 private:
  void applyVolumes(const std::vector<RoomPeer>& peers);
  void setVolume(const std::string& identity, double volume);

  std::shared_ptr<CallRoom> room_;
  std::string me_;
  std::string agent_;  // "agent:<call id>"
  SessionLive live_;
  bool voiceHere_ = false;
  std::map<std::string, double> volumes_;  // missing: 1.0
  std::set<std::string> unsubscribed_;
};

}  // namespace mirelvoss
