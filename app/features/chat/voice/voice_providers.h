#pragma once
// The services of voice messages in the application's container: the microphone, new takes,
// the outbox that queues a finished take, and the one voice player over cached voice files.
//
//   auto player = container.read(voicePlayerProvider);   // null while signed out
//   if (player) player->pause();
//   auto outbox = container.read(voiceOutboxProvider);   // empty while there is no store

#include <functional>
#include <memory>
#include <string>

#include <QCoro/QCoroTask>

#include "app/core/media/voice/audio_out.h"
#include "app/core/media/voice/record_take.h"
#include "app/core/media/voice/voice_files.h"
#include "app/core/media/voice/voice_player.h"
#include "app/core/sync/drafts.h"
#include "base/provider.h"
#include "base/subscription.h"

namespace mirelvoss {

class AppInView;

// The platform's microphone access (on Linux always granted).
extern const Provider<Microphone*> microphoneProvider;
// Makes a new take over the desktop's recorder. Tests put fakes here.
using MicTakes = std::function<std::unique_ptr<MicTake>()>;
extern const Provider<MicTakes> micTakesProvider;
// Queues a finished take in a chat: MessagesRepo::sendVoice; empty while there is no store.
using VoiceOutbox = std::function<QCoro::Task<std::string>(std::string chatId, VoiceDraft)>;
extern const Provider<VoiceOutbox> voiceOutboxProvider;
// Makes the player's audio output. Tests put fakes here.
using AudioOuts = std::function<std::unique_ptr<AudioOut>()>;
extern const Provider<AudioOuts> audioOutProvider;
// Cached voice files over the media cache and MediaFetch; null while there is no fetch.
extern const Provider<std::shared_ptr<VoiceFiles>> voiceFilesProvider;
// The one voice player; null without voice files. It pauses when the application leaves view
// and is disposed with its provider.
extern const Provider<std::shared_ptr<VoicePlayer>> voicePlayerProvider;

// Calls onHide when the application leaves view (its window hidden, or the application
// hidden) and onShow when it comes back, for as long as it lives.
class HideWatch {
 public:
  HideWatch(ProviderContainer& container, std::function<void()> onHide,
            std::function<void()> onShow = {});

 private:
  void follow(const std::shared_ptr<AppInView>& flag);

  std::function<void()> onHide_;
  std::function<void()> onShow_;
  std::shared_ptr<AppInView> flag_;
  Subscription provider_;
  Subscription flagWatch_;
  bool inView_ = true;
};

}  // namespace mirelvoss
