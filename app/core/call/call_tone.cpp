#include "app/core/call/call_tone.h"

#include <chrono>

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
  QCoro::Task<void> setLooping() override {
    effect_.setLoopCount(QSoundEffect::Infinite);
    co_return;
  }

  QCoro::Task<void> play(QString asset, double volume) override {
    effect_.setSource(QUrl(QStringLiteral("qrc:/assets/") + asset));
    effect_.setVolume(static_cast<float>(volume));
    while (effect_.status() == QSoundEffect::Loading || effect_.status() == QSoundEffect::Null) {
      // Named: g++ 12 mishandles temporaries inside co_await.
      QCoro::Task<bool> changed = nextSignal(&effect_, &QSoundEffect::statusChanged, kToneLoadWait);
      if (!co_await std::move(changed)) break;
    }
    if (effect_.status() != QSoundEffect::Ready) throw ToneNotPlayable();
    effect_.play();
  }

  QCoro::Task<void> stop() override {
    effect_.stop();
    co_return;
  }

 private:
  QSoundEffect effect_;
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
  initSoundResources();
  return std::make_shared<SoundEffectPlayer>();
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
