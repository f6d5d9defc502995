#pragma once
// An audio player for the call tones that plays nothing and records what it was asked, in
// order ("loop", "play <asset> <volume>", "stop", "disposed"); gates and a failure make the
// waits and errors of a real player.
//
//   auto record = std::make_shared<test::ToneRecord>();
//   container.overrideWithValue(tonePlayerFactoryProvider, test::fakeTonePlayers(record));

#include <memory>
#include <optional>

#include <QStringList>

#include "app/core/call/call_tone.h"
#include "base/shared_future.h"

namespace mirelvoss::test {

struct ToneRecord {
  QStringList calls;
  int players = 0;
  // When set, setLooping / play wait for them.
  std::optional<Completer<void>> loopGate;
  std::optional<Completer<void>> playGate;
  bool failPlay = false;
};

class FakeTonePlayer final : public TonePlayer {
 public:
  explicit FakeTonePlayer(std::shared_ptr<ToneRecord> record) : record_(std::move(record)) {
    ++record_->players;
  }
  ~FakeTonePlayer() override { record_->calls << "disposed"; }

  QCoro::Task<void> setLooping() override {
    record_->calls << "loop";
    if (record_->loopGate) co_await record_->loopGate->future();
  }
  QCoro::Task<void> play(QString asset, double volume) override {
    record_->calls << QStringLiteral("play %1 %2").arg(asset).arg(volume);
    if (record_->playGate) co_await record_->playGate->future();
    if (record_->failPlay) throw ToneNotPlayable();
  }
  QCoro::Task<void> stop() override {
    record_->calls << "stop";
    co_return;
  }

 private:
  std::shared_ptr<ToneRecord> record_;
};

inline TonePlayerFactory fakeTonePlayers(std::shared_ptr<ToneRecord> record) {
  return [record = std::move(record)] { return std::make_shared<FakeTonePlayer>(record); };
}

}  // namespace mirelvoss::test
