/*
 * Each participants event is scanned for this user's translated voice and for agent audio to stop
 * receiving, and volumes are then derived from the result. onPeers has to set voiceHere_ before
 * applyVolumes reads it, while setLive reuses the last value. All volume changes pass through
 * setVolume, which compares them with volumes_ first.
 */
#include "app/core/call/live_voice.h"

#include <set>

#include "app/core/log/log.h"
#include "base/async.h"

namespace mirelvoss {

namespace {

constexpr std::string_view kVoicePrefix = "ai-voice:";

void logVoiceError(const QString& message) {
  appLog(logarea::kCall,
         QStringLiteral("the translated voice could not be mixed: %1").arg(message));
}

}  // namespace

LiveVoice::LiveVoice(std::string callId, SessionLive live, std::string me,
                     std::shared_ptr<CallRoom> room)
    : room_(std::move(room)),
      me_(std::move(me)),
      agent_(agentIdentity(callId)),
      live_(std::move(live)) {}

void LiveVoice::onPeers(const std::vector<RoomPeer>& peers) {
  const std::string mine = std::string(kVoicePrefix) + me_;
  std::set<std::string> present;
  bool found = false;
  for (const RoomPeer& peer : peers) {
    present.insert(peer.identity);
    for (const RoomTrack& track : peer.tracks) {
      if (track.kind != RoomTrackKind::audio) continue;
      if (peer.identity == agent_ && track.name == mine) {
        if (track.subscribed) found = true;
      } else if ((track.name.starts_with(kVoicePrefix) || isAgentIdentity(peer.identity)) &&
                 track.subscribed) {
        // Someone else's translated voice, or other audio of an agent: stop receiving it, once.
        if (unsubscribed_.insert(track.sid).second) {
          detached(room_->unsubscribe(track.sid), logVoiceError);
        }
      }
    }
  }
  // Someone who leaves loses the stored volume, so on return they count as full again and a needed
  // lowering is sent anew.
  std::erase_if(volumes_, [&](const auto& entry) { return !present.contains(entry.first); });
  voiceHere_ = found;
  applyVolumes(peers);
}

void LiveVoice::setLive(SessionLive live, const std::vector<RoomPeer>& peers) {
  live_ = std::move(live);
  applyVolumes(peers);
}

void LiveVoice::applyVolumes(const std::vector<RoomPeer>& peers) {
  const bool wanted = live_.mode != "text";
  // An agent whose volume was set before is still handled after the voice has gone, which turns it
  // silent.
  if (voiceHere_ || volumes_.contains(agent_)) {
    setVolume(agent_, voiceHere_ && wanted ? kFull : kSilent);
  }
  for (const RoomPeer& peer : peers) {
    if (isAgentIdentity(peer.identity)) continue;
    // In mode "both" with the voice here, the agent plays at 1.0 and the other person at 0.25; a
    // note or sameFlag brings the person back to 1.0.
    const bool duck = voiceHere_ && wanted && !live_.note && !live_.sameFlag;
    setVolume(peer.identity, duck ? kDucked : kFull);
    // Only the first peer that is not an agent is adjusted.
    break;
  }
}

void LiveVoice::setVolume(const std::string& identity, double volume) {
  auto stored = volumes_.find(identity);
  const double before = stored != volumes_.end() ? stored->second : kFull;
  if (before == volume) return;
  volumes_[identity] = volume;
  detached(room_->setVolume(identity, volume), logVoiceError);
}

}  // namespace mirelvoss
