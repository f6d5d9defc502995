#pragma once
// What the chat page does about voice messages: stop the one that plays when its message leaves
// the thread or is deleted, and tell the message menu which voices it can offer. Playing a
// voice from the menu is playSource (voice_rules.h).
//
//   c->listen(threadProvider(id), [c](const auto& before, const auto& after) {
//     stopVoiceThatLeft(c, before.value(), after.value());
//   });
//   actions.play = [c](const ChatMessage& m, VoiceSource s) { playSource(c, m, s); };
//   actions.remove = ... on success: stopVoice(c, m.key);
//   const VoiceMenu voices = voiceMenuOf(c, item, mine);
//   input.otherVoice = voices.other;
//   input.theirsVoice = voices.theirsReady;

#include <optional>
#include <string>
#include <vector>

#include "app/core/media/voice/voice_source.h"
#include "app/core/sync/sync_reads.h"
#include "base/provider.h"

namespace mirelvoss {

// Stops the current playback when its message was in before and is not in after (both known).
void stopVoiceThatLeft(ProviderContainer* container, const ChatMessages* before,
                       const ChatMessages* after);
// Forgets the message's positions and stops it when it plays.
void stopVoice(ProviderContainer* container, const std::string& key);

struct VoiceMenu {
  bool theirsReady = false;          // the other person's voice of my message can play
  std::optional<VoiceSource> other;  // what a switch of voices would play
};
VoiceMenu voiceMenuOf(ProviderContainer* container, const ChatMessage& item, bool mine);

}  // namespace mirelvoss
