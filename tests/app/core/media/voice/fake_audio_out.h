#pragma once
// An audio output that records the operations it ran, in order, and whose opens can be held
// open by the test; the test emits its notices. And the real output, recorded the same way.

#include <memory>

#include <QStringList>

#include "app/core/media/voice/audio_out.h"
#include "app/core/media/voice/voice_files.h"
#include "base/shared_future.h"

namespace mirelvoss::test {

struct OutLog {
  QStringList ops;
  bool holdOpens = false;
  std::vector<Completer<void>> heldOpens;
  QStringList refused;  // paths whose open fails
  int made = 0;
  bool disposed = false;
  AudioOut* last = nullptr;  // the newest output made
};

class FakeAudioOut : public AudioOut {
 public:
  explicit FakeAudioOut(std::shared_ptr<OutLog> log) : log_(std::move(log)) {
    ++log_->made;
    log_->last = this;
  }
  QCoro::Task<void> open(QString path) override {
    log_->ops << "open " + path;
    if (log_->holdOpens) {
      Completer<void> held;
      log_->heldOpens.push_back(held);
      co_await held.future();
    }
    if (log_->refused.contains(path)) throw std::runtime_error("does not play");
  }
  QCoro::Task<void> seek(std::int64_t ms) override {
    log_->ops << QStringLiteral("seek %1").arg(ms);
    co_return;
  }
  QCoro::Task<void> resume() override {
    log_->ops << "resume";
    co_return;
  }
  QCoro::Task<void> pause() override {
    log_->ops << "pause";
    co_return;
  }
  QCoro::Task<void> stop() override {
    log_->ops << "stop";
    co_return;
  }
  void dispose() override { log_->disposed = true; }

 private:
  std::shared_ptr<OutLog> log_;
};

// The real output, with the operations it ran recorded in the log as FakeAudioOut records
// them.
class RecordedAudioOut : public AudioOut {
 public:
  RecordedAudioOut(std::shared_ptr<OutLog> log, std::unique_ptr<AudioOut> inner)
      : log_(std::move(log)), inner_(std::move(inner)) {
    ++log_->made;
    log_->last = this;
    connect(inner_.get(), &AudioOut::positions, this, &AudioOut::positions);
    connect(inner_.get(), &AudioOut::durations, this, &AudioOut::durations);
    connect(inner_.get(), &AudioOut::completions, this, &AudioOut::completions);
    connect(inner_.get(), &AudioOut::failures, this, &AudioOut::failures);
  }
  QCoro::Task<void> open(QString path) override {
    log_->ops << "open " + path;
    return inner_->open(path);
  }
  QCoro::Task<void> seek(std::int64_t ms) override {
    log_->ops << QStringLiteral("seek %1").arg(ms);
    return inner_->seek(ms);
  }
  QCoro::Task<void> resume() override {
    log_->ops << "resume";
    return inner_->resume();
  }
  QCoro::Task<void> pause() override {
    log_->ops << "pause";
    return inner_->pause();
  }
  QCoro::Task<void> stop() override {
    log_->ops << "stop";
    return inner_->stop();
  }
  void dispose() override {
    log_->disposed = true;
    inner_->dispose();
  }

 private:
  std::shared_ptr<OutLog> log_;
  std::unique_ptr<AudioOut> inner_;
};

// Local voices answer their path; a path listed in held waits until released.
class FakeVoiceFiles : public VoiceFiles {
 public:
  std::map<QString, Completer<QString>> held;
  QStringList missing;
  QCoro::Task<QString> fileOf(VoiceRef voice) override {
    const QString path = std::holds_alternative<LocalVoice>(voice)
                             ? std::get<LocalVoice>(voice).path
                             : voiceName(std::get<RemoteVoice>(voice));
    if (missing.contains(path)) throw std::runtime_error("gone");
    if (const auto it = held.find(path); it != held.end()) {
      co_return co_await it->second.future();
    }
    co_return path;
  }
};

}  // namespace mirelvoss::test
