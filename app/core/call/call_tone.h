#pragma once
// The two call tones: the ring-back the caller hears while the other side rings (0.6 of full
// volume) and the ring of an incoming call (1.0). Both loop the bundled "sounds/ringtone.wav"
// until stopped. Starting and stopping are idempotent, and a stop that comes while a start is
// still setting up playback wins: playback does not begin, or is stopped as soon as it began.
//
//   std::shared_ptr<CallTone> ring = container.read(incomingRingProvider);
//   detached(ring->start(), log);   // a failure to play is logged, never thrown
//   detached(ring->stop(), log);

#include <functional>
#include <memory>
#include <stdexcept>

#include <QCoro/QCoroTask>
#include <QString>

#include "base/provider.h"

class QAudioDevice;

namespace mirelvoss {

// The platform's audio player as the tones use it.
class TonePlayer {
 public:
  virtual ~TonePlayer() = default;
  virtual QCoro::Task<void> setLooping() = 0;
  // Completes when playback has begun; throws when the asset cannot be played.
  virtual QCoro::Task<void> play(QString asset, double volume) = 0;
  virtual QCoro::Task<void> stop() = 0;
};

using TonePlayerFactory = std::function<std::shared_ptr<TonePlayer>()>;

// The bundled asset is missing or cannot be played on this device.
class ToneNotPlayable : public std::runtime_error {
 public:
  ToneNotPlayable() : std::runtime_error("the tone cannot be played") {}
};

class CallTone {
 public:
  virtual ~CallTone() = default;
  // Completes when playback has begun or failed.
  virtual QCoro::Task<void> start() = 0;
  virtual QCoro::Task<void> stop() = 0;
};

class AssetCallTone final : public CallTone {
 public:
  static constexpr char kAsset[] = "sounds/ringtone.wav";

  AssetCallTone(double volume, TonePlayerFactory makePlayer);
  // Disposes.
  ~AssetCallTone() override;

  QCoro::Task<void> start() override;
  QCoro::Task<void> stop() override;
  // Stops and releases the player; a later start makes a new one.
  void dispose();

  // From a start until the next stop, even when playback failed.
  bool playing() const;
  double volume() const;

 private:
  struct State;
  static QCoro::Task<void> startIn(std::shared_ptr<State> state);
  static QCoro::Task<void> stopIn(std::shared_ptr<State> state);

  std::shared_ptr<State> state_;
};

// QSoundEffect over the application's bundled assets, on the default output or on that one.
std::shared_ptr<TonePlayer> soundEffectPlayer();
std::shared_ptr<TonePlayer> soundEffectPlayerOn(const QAudioDevice& output);

// Makes the players of the tones: soundEffectPlayer.
extern const Provider<TonePlayerFactory> tonePlayerFactoryProvider;
// The ring-back of an outgoing call, at 0.6.
extern const Provider<std::shared_ptr<CallTone>> callToneProvider;
// The ring of an incoming call, at 1.0.
extern const Provider<std::shared_ptr<CallTone>> incomingRingProvider;

}  // namespace mirelvoss
