#pragma once
// The other person of a demo chat, played by the service. It takes every message at once
// (the sender sees it delivered), reads it a moment later, types, and answers after a short
// pause with one of a few lines in its own language. Several messages in a row get one
// answer. Its timers run on the service's clock, so tests move them with a ManualClock. In a
// call it has answered or placed, with the room's media on, it is a member of the call's room
// sending a tone and a moving test pattern (localservice/room_media.h).

#include <cstdint>
#include <map>
#include <string>
#include <utility>

#include "app/gen/wire.h"
#include "base/clock.h"

namespace mirelvoss::localservice {

class Accounts;
class Calls;
class Messages;

// When the peer acts after a message arrives, in milliseconds.
struct PeerTiming {
  std::int64_t readMs = 1200;
  std::int64_t typingMs = 1500;
  std::int64_t replyMs = 3500;
  std::int64_t answerMs = 3000;    // a call rings this long before the peer answers it
  std::int64_t hangUpMs = 60'000;  // an answered call lasts this long
};

// What the peer does with a call that rings for it.
enum class PeerCallAnswer { accept, decline, ignore };

class ScriptedPeer {
 public:
  ScriptedPeer(Messages& messages, Accounts& accounts, Clock& clock, PeerTiming timing = {});

  // An event the service sent to the scripted account peerId.
  void receive(const std::string& peerId, const Json& event);

  // Calls: without them the peer lets every call ring.
  void setCalls(Calls* calls) { calls_ = calls; }
  void setCallAnswer(PeerCallAnswer answer) { callAnswer_ = answer; }
  // The peer calls into the chat now, and ends the call hangUpMs after it was answered.
  void call(const std::string& peerId, const std::string& chatId, bool video);

 private:
  struct Chat {
    std::int64_t lastSeq = 0;
    TimerHandle delivered;
    TimerHandle read;
    TimerHandle typing;
    TimerHandle reply;
  };
  void answer(const std::string& peerId, const std::string& chatId);
  void onCall(const std::string& peerId, const std::string& type, const Json& call);

  Messages& messages_;
  Accounts& accounts_;
  Clock& clock_;
  PeerTiming timing_;
  std::map<std::pair<std::string, std::string>, Chat> chats_;  // by peer and chat
  std::map<std::string, int> answered_;                        // answers given, by peer
  Calls* calls_ = nullptr;
  PeerCallAnswer callAnswer_ = PeerCallAnswer::accept;
  std::map<std::string, TimerHandle> callTimers_;  // by call id
};

}  // namespace mirelvoss::localservice
