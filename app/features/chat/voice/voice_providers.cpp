/*
 * Builds the voice services for the container and turns the application's visibility into
 * callbacks. Providers take what they need through ref.watch, so without a fetch there are no
 * voice files, and without those no player. The player's provider also keeps a HideWatch, whose
 * hide callback pauses playback until the provider is disposed.
 */
#include "app/features/chat/voice/voice_providers.h"

#include "app/core/db/providers.h"
#include "app/core/media/media_fetch.h"
#include "app/core/media/voice/pcm_recorder.h"
#include "app/core/sync/messages_repo.h"
#include "app/features/common/in_view.h"
#include "app/platform/app_platform.h"

namespace mirelvoss {

const Provider<Microphone*> microphoneProvider("microphone", [](Ref) {
  return AppPlatform::current().microphone();
});

const Provider<MicTakes> micTakesProvider("micTakes", [](Ref) -> MicTakes {
  return [] { return std::make_unique<RecordTake>(std::make_unique<PcmRecorder>()); };
});

// The returned function holds the repo by shared pointer, so a copy of the outbox stays usable for
// as long as it is kept.
const Provider<VoiceOutbox> voiceOutboxProvider("voiceOutbox", [](Ref ref) -> VoiceOutbox {
  std::shared_ptr<MessagesRepo> repo = ref.watch(messagesRepoProvider);
  if (!repo) return {};
  return [repo](std::string chatId, VoiceDraft draft) {
    return repo->sendVoice(std::move(chatId), std::move(draft));
  };
});

const Provider<AudioOuts> audioOutProvider("audioOut", [](Ref) -> AudioOuts {
  return [] { return std::make_unique<PlatformAudioOut>(); };
});

const Provider<std::shared_ptr<VoiceFiles>> voiceFilesProvider(
    "voiceFiles", [](Ref ref) -> std::shared_ptr<VoiceFiles> {
      std::shared_ptr<MediaFetch> fetch = ref.watch(mediaFetchProvider);
      if (!fetch) return nullptr;
      return std::make_shared<CachedVoiceFiles>(
          ref.watch(mediaCacheFolderProvider),
          [fetch](MediaTarget target) { return fetch->bytes(std::move(target)); });
    });

const Provider<std::shared_ptr<VoicePlayer>> voicePlayerProvider(
    "voicePlayer", [](Ref ref) -> std::shared_ptr<VoicePlayer> {
      std::shared_ptr<VoiceFiles> files = ref.watch(voiceFilesProvider);
      if (!files) return nullptr;
      auto player = std::make_shared<VoicePlayer>(ref.watch(audioOutProvider), files,
                                                  *ref.watch(mediaClockProvider));
      // Weak, so that the watch's callback does not keep the player alive by itself.
      std::weak_ptr<VoicePlayer> weak = player;
      auto hiding = std::make_shared<HideWatch>(ref.container(), [weak] {
        if (auto p = weak.lock()) p->pause();
      });
      // The watch goes first, so no hide callback can reach a player that is already disposed.
      ref.onDispose([player, hiding]() mutable {
        hiding.reset();
        player->dispose();
      });
      return player;
    });

HideWatch::HideWatch(ProviderContainer& container, std::function<void()> onHide,
                     std::function<void()> onShow)
    : onHide_(std::move(onHide)), onShow_(std::move(onShow)) {
  provider_ = container.listen(appInViewProvider,
                               [this](const std::shared_ptr<AppInView>& next) { follow(next); });
  // Listening covers later replacements of the flag; this read takes up the present one.
  follow(container.read(appInViewProvider));
}

void HideWatch::follow(const std::shared_ptr<AppInView>& flag) {
  if (flag == flag_) return;
  flag_ = flag;
  flagWatch_ = {};
  if (!flag_) return;
  const auto changed = [this](bool inView) {
    // inView_ starts true, so a flag that is already false calls onHide during construction, while
    // a true one calls nothing.
    if (inView == inView_) return;
    inView_ = inView;
    if (!inView && onHide_) onHide_();
    if (inView && onShow_) onShow_();
  };
  flagWatch_ = flag_->listen(changed);
  // Catches up with the new flag's value, which may differ from the last one seen.
  changed(flag_->value());
}

}  // namespace mirelvoss
