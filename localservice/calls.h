#pragma once
// The calls of the service: one-to-one calls rung, answered, refused and ended over the
// realtime socket, each with its media room (localservice/room.h) and a call line in the
// chat afterwards.
//
//   "call.start" → the callee gets "call.ringing", the caller "call.state" ringing and then
//   the caller's "call.token": the caller waits in the room, with the agent, while it rings →
//   "call.accept" → "call.token" to the callee's answering device, then "call.state" active
//   to both → the callee joins the room → "call.end" → "call.state" ended ("completed") to
//   both, then the call line ("message.new" of kind "call").
//
// Outcomes: "declined" (the callee refused), "cancelled" (the caller ended it while it rang),
// "missed" (nobody answered within ringMs), "busy" (either person was in another call),
// "completed", "failed" (ended with failed true). A caller whose next call is to be refused
// gets "call.refused" {"reason": "limit"} (refuseNext, for tests and the demo).
//
// A person who vanishes ends the call: their room socket gone for goneMs without coming back
// (or not come into the room goneMs after the answer), or every socket of their account gone
// for goneMs (a caller's ringing call is then "cancelled"). It ends "completed" when the two had heard each other in the room, else
// "failed". A completed call's line lasts as long as both were in the room and each said the
// other's media reached them (localservice/room.h): not the time before the media came, an
// outage, or the grace after one went.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "app/gen/protocol.h"
#include "base/clock.h"
#include "localservice/messages.h"

namespace mirelvoss::localservice {

class Chats;
class Room;

struct CallTiming {
  std::int64_t ringMs = 50'000;  // unanswered for this long: missed
  std::int64_t goneMs = 15'000;  // a person's sockets gone this long: their call ends
};

class Calls {
 public:
  Calls(Chats& chats, Messages& messages, Outlet& outlet, Room& room, Clock& clock,
        CallTiming timing = {});
  ~Calls();

  void start(const Actor& actor, const ClientCallStart& event);
  void accept(const Actor& actor, const ClientCallAccept& event);
  void decline(const Actor& actor, const ClientCallDecline& event);
  void end(const Actor& actor, const ClientCallEnd& event);
  void camera(const Actor& actor, const ClientCallCamera& event);
  // Answered by the room's scripted agent.
  void translate(const Actor& actor, const ClientCallTranslate& event);
  void retranslate(const Actor& actor, const ClientCallRetranslate& event);
  void notice(const Actor& actor, const ClientCallNotice& event);
  // The account has a realtime socket again, or its last one went.
  void accountOnline(const std::string& accountId, bool online);

  // The account's next "call.start" is refused with this reason.
  void refuseNext(const std::string& accountId, const std::string& reason);
  // "call.notice.ask" to both people of a running call; false when there is none.
  bool askNotice(const std::string& callId, bool full);
  void setTiming(CallTiming timing) { timing_ = timing; }
  // The call as it stands; none when unknown.
  std::optional<CallDto> call(const std::string& callId) const;

 private:
  struct Live {
    CallDto dto;
    std::string calleeId;
    TimerHandle ring;
    std::map<std::string, TimerHandle> roomGone;  // by account: its room socket went
    std::map<std::string, TimerHandle> offline;   // by account: its every socket went
  };

  // The running call of that id in which the account takes part.
  Live* running(const std::string& callId, const std::string& accountId);
  bool busy(const std::string& accountId) const;
  void finish(Live& live, const std::string& outcome);
  void onPresence(const std::string& callId, const std::string& accountId, bool in);
  // The person's grace ran out: the call ends unless they are back in its room.
  void vanished(const std::string& callId, const std::string& accountId);
  void toBoth(const Live& live, const Json& event);
  Json stateEvent(const CallDto& dto) const;
  // A token of the call's room for one of its people.
  Json tokenEvent(const Live& live, const std::string& accountId);

  Chats& chats_;
  Messages& messages_;
  Outlet& outlet_;
  Room& room_;
  Clock& clock_;
  CallTiming timing_;
  std::map<std::string, Live> calls_;  // ringing or active, by id
  std::map<std::string, CallDto> ended_;
  std::map<std::string, std::string> refusals_;  // by caller
};

}  // namespace mirelvoss::localservice
