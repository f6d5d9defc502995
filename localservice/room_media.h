#pragma once
// The media of the service's own members of a call's room, for running the application on
// one machine: the scripted peer, when it takes part in a call, sends a tone and a moving test
// pattern to the other person over one peer connection; the agent offers each person a peer
// connection of its own and speaks that person's translated voice ("ai-voice:<them>") on it.
// Both gather on 127.0.0.1 only and read nothing of what arrives. Signalling goes through the
// room like any member's (localservice/room.h).
//
//   RoomMedia media([&](callId, from, to, data) { relay it });
//   media.open(callId, agentId, /*video=*/true);
//   media.enter(callId, scriptedId, present);  // the scripted peer comes in
//   media.joined(callId, personId);             // a person's socket joined the room
//   media.signal(callId, from, to, data);       // a person's signal to the agent or the peer
//   media.speak(callId, listenerId, text, lang);

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/gen/wire.h"

namespace mirelvoss {
class PeerSession;
}

namespace mirelvoss::localservice {

class RoomMedia {
 public:
  using Relay = std::function<void(const std::string& callId, const std::string& from,
                                   const std::string& to, const Json& data)>;

  explicit RoomMedia(Relay relay);
  ~RoomMedia();
  RoomMedia(const RoomMedia&) = delete;
  RoomMedia& operator=(const RoomMedia&) = delete;

  void open(const std::string& callId, const std::string& agentId, bool video);
  // The scripted peer, playing scriptedId, comes into the room where the people `present` are.
  void enter(const std::string& callId, const std::string& scriptedId,
             const std::vector<std::string>& present);
  void close(const std::string& callId);
  void joined(const std::string& callId, const std::string& identity);
  // False when no member of the service's takes it.
  bool signal(const std::string& callId, const std::string& from, const std::string& to,
              const Json& data);
  void speak(const std::string& callId, const std::string& listener, const std::string& text,
             const std::string& lang);
  // Says those samples (mono, 16 bit, kSpeechRate) as the listener's translated voice.
  void say(const std::string& callId, const std::string& listener,
           const std::vector<std::int16_t>& samples);

  // How many peer connections are up (ICE connected), for tests.
  int linksUp(const std::string& callId) const;

 private:
  struct Voice;
  struct Call;
  void push(Voice& voice);
  // The scripted peer's link to that person.
  void linkScripted(const std::string& callId, Call& call, const std::string& identity);

  Relay relay_;
  std::map<std::string, std::unique_ptr<Call>> calls_;
};

}  // namespace mirelvoss::localservice
