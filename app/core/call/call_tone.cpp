#include "app/core/call/call_tone.h"

#include <chrono>
#include <memory>

#include <QAudioDevice>
#include <QSoundEffect>
#include <QUrl>

#include "app/core/log/log.h"
#include "base/async.h"
#include "base/signal_wait.h"

// Outside any namespace, as Q_INIT_RESOURCE requires: the sound sits in a static library,
// whose resource object the linker would otherwise drop.
static void initSoundResources() {
  Q_INIT_RESOURCE(mirelvoss_sounds);
}

namespace mirelvoss {

namespace {

constexpr std::chrono::milliseconds kToneLoadWait{5'000};

class SoundEffectPlayer final : public TonePlayer {
 public:
  explicit SoundEffectPlayer(QAudioDevice output) : output_(std::move(output)) {}

  QCoro::Task<void> setLooping() override {
    looping_ = true;
    co_return;
  }

  QCoro::Task<void> play(QString asset, double volume) override {
    // A new effect for every play: one played before asks the sound server for the buffer it
    // was last left with, smaller each time, until a ring starts late or is not heard at all.
    effect_ = std::make_shared<QSoundEffect>(output_);
    // Held by this wait: a play or a stop meanwhile replaces or releases the member, not it.
    const std::shared_ptr<QSoundEffect> effect = effect_;
    if (looping_) effect->setLoopCount(QSoundEffect::Infinite);
    effect->setSource(QUrl(QStringLiteral("qrc:/assets/") + asset));
    effect->setVolume(static_cast<float>(volume));
    while (effect->status() == QSoundEffect::Loading || effect->status() == QSoundEffect::Null) {
      // Named: g++ 12 mishandles temporaries inside co_await.
      QCoro::Task<bool> changed =
          nextSignal(effect.get(), &QSoundEffect::statusChanged, kToneLoadWait);
      if (!co_await std::move(changed)) break;
    }
    if (effect->status() != QSoundEffect::Ready) throw ToneNotPlayable();
    // Stopped, or played anew, while it loaded: this one stays silent.
    if (effect != effect_) co_return;
    effect->play();
  }

  QCoro::Task<void> stop() override {
    if (effect_) effect_->stop();
    effect_.reset();
    co_return;
  }

 private:
  QAudioDevice output_;
  bool looping_ = false;
  std::shared_ptr<QSoundEffect> effect_;
};

}  // namespace

struct AssetCallTone::State {
  double volume = 1.0;
  TonePlayerFactory makePlayer;
  std::shared_ptr<TonePlayer> player;
  bool playing = false;
};

AssetCallTone::AssetCallTone(double volume, TonePlayerFactory makePlayer)
    : state_(std::make_shared<State>()) {
  state_->volume = volume;
  state_->makePlayer = std::move(makePlayer);
}

AssetCallTone::~AssetCallTone() {
  dispose();
}

bool AssetCallTone::playing() const {
  return state_->playing;
}

double AssetCallTone::volume() const {
  return state_->volume;
}

QCoro::Task<void> AssetCallTone::start() {
  return startIn(state_);
}

QCoro::Task<void> AssetCallTone::startIn(std::shared_ptr<State> state) {
  if (state->playing) co_return;
  state->playing = true;
  QString failure;
  try {
    if (!state->player && state->makePlayer) state->player = state->makePlayer();
    if (!state->player) throw ToneNotPlayable();
    std::shared_ptr<TonePlayer> player = state->player;
    co_await player->setLooping();
    // A stop while the player was being set up wins.
    if (!state->playing) co_return;
    co_await player->play(QString::fromLatin1(kAsset), state->volume);
    if (!state->playing) co_await player->stop();
  } catch (...) {
    failure = QString::fromStdString(errorTypeName(std::current_exception()));
  }
  // It still counts as playing until stopped, so a stop and a start try again.
  if (!failure.isEmpty()) {
    appLog(logarea::kCall, QStringLiteral("the waiting tone did not play (%1)").arg(failure));
  }
}

QCoro::Task<void> AssetCallTone::stop() {
  return stopIn(state_);
}

QCoro::Task<void> AssetCallTone::stopIn(std::shared_ptr<State> state) {
  if (!state->playing) co_return;
  state->playing = false;
  std::shared_ptr<TonePlayer> player = state->player;
  if (!player) co_return;
  try {
    co_await player->stop();
  } catch (...) {
    // Nothing more to do for a player that cannot stop.
  }
}

void AssetCallTone::dispose() {
  state_->playing = false;
  // Releasing the player disposes it (a start still running holds it until it ends).
  state_->player.reset();
}

std::shared_ptr<TonePlayer> soundEffectPlayer() {
  return soundEffectPlayerOn(QAudioDevice());
}

std::shared_ptr<TonePlayer> soundEffectPlayerOn(const QAudioDevice& output) {
  initSoundResources();
  return std::make_shared<SoundEffectPlayer>(output);
}

const Provider<TonePlayerFactory> tonePlayerFactoryProvider("tonePlayerFactory", [](Ref) {
  return TonePlayerFactory(soundEffectPlayer);
});

namespace {

std::shared_ptr<CallTone> toneAt(Ref ref, double volume) {
  auto tone = std::make_shared<AssetCallTone>(volume, ref.watch(tonePlayerFactoryProvider));
  ref.onDispose([tone] { tone->dispose(); });
  return tone;
}

}  // namespace

const Provider<std::shared_ptr<CallTone>> callToneProvider("callTone", [](Ref ref) {
  return toneAt(ref, 0.6);
});

const Provider<std::shared_ptr<CallTone>> incomingRingProvider("incomingRing", [](Ref ref) {
  return toneAt(ref, 1.0);
});

}  // namespace mirelvoss
