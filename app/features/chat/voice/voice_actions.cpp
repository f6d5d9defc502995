/*
 * Stops playback and works out the menu's voices by asking the container's player and address
 * registry. Nothing is kept between calls: each function reads the providers afresh, and a null
 * container means no action or an empty menu.
 */
#include "app/features/chat/voice/voice_actions.h"

#include <algorithm>

#include "app/features/chat/voice/voice_providers.h"
#include "app/features/chat/voice/voice_rules.h"

namespace mirelvoss {

void stopVoiceThatLeft(ProviderContainer* container, const ChatMessages* before,
                       const ChatMessages* after) {
  if (container == nullptr || before == nullptr || after == nullptr) return;
  std::shared_ptr<VoicePlayer> player = container->read(voicePlayerProvider);
  if (!player || !player->current()) return;
  // A copy, so the key stays valid whatever stop() does to the current playback.
  const std::string key = player->current()->messageId;
  const auto has = [&key](const ChatMessages& list) {
    return std::any_of(list.begin(), list.end(),
                       [&key](const ChatMessage& m) { return m.key == key; });
  };
  // A message that was not in the earlier list belongs elsewhere, so its playback goes on.
  if (has(*before) && !has(*after)) player->stop(key);
}

void stopVoice(ProviderContainer* container, const std::string& key) {
  if (container == nullptr) return;
  if (std::shared_ptr<VoicePlayer> player = container->read(voicePlayerProvider)) {
    player->stop(key);
  }
}

VoiceMenu voiceMenuOf(ProviderContainer* container, const ChatMessage& item, bool mine) {
  VoiceMenu menu;
  if (container == nullptr) return menu;
  std::shared_ptr<VoicePlayer> player = container->read(voicePlayerProvider);
  std::shared_ptr<MediaAddresses> registry = container->read(mediaAddressesProvider);
  const std::optional<SpeechAddress> speech =
      registry ? registry->speechOf(item.message.id) : std::optional<SpeechAddress>();
  // No media address is passed, as this asks only about the other person's synthesised voice.
  menu.theirsReady = voiceRef(item, VoiceSource::theirs, speech, std::nullopt).has_value();
  // Without a player there is neither a choice nor a playback, and the source is worked out from
  // the message and its speech alone.
  menu.other = otherSource(item.message, player ? player->chosenOf(item.key) : std::nullopt, mine,
                           player ? player->playbackOf(item.key) : std::nullopt, speech);
  return menu;
}

}  // namespace mirelvoss
