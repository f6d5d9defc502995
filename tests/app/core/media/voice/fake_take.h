#pragma once
// A microphone take and a microphone that tests control: the take writes a small file on
// stop, reports queued levels, and counts what the recorder asked of it.

#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include <QFile>

#include "app/core/media/voice/record_take.h"
#include "app/platform/microphone.h"

namespace mirelvoss::test {

struct FakeTakeLog {
  std::vector<QString> started;
  int stops = 0;
  int discards = 0;
  std::deque<double> levels;  // handed out in order, then 0.5
  std::optional<MicUnavailable> refuse;
  bool startWaits = false;  // start completes only when released
  std::vector<Completer<void>> heldStarts;
  std::optional<Completer<void>> heldStop;  // set: stop waits for it
  std::vector<Completer<void>> broken;
};

class FakeTake : public MicTake {
 public:
  explicit FakeTake(std::shared_ptr<FakeTakeLog> log) : log_(std::move(log)) {
    log_->broken.push_back(broken_);
  }
  QCoro::Task<void> start(QString path) override {
    log_->started.push_back(path);
    if (log_->refuse) throw *log_->refuse;
    path_ = path;
    if (log_->startWaits) {
      Completer<void> held;
      log_->heldStarts.push_back(held);
      co_await held.future();
    }
  }
  QCoro::Task<double> level() override {
    if (log_->levels.empty()) co_return 0.5;
    const double v = log_->levels.front();
    log_->levels.pop_front();
    co_return v;
  }
  QCoro::Task<std::optional<QString>> stop() override {
    ++log_->stops;
    if (log_->heldStop) co_await log_->heldStop->future();
    QFile file(path_);
    if (file.open(QIODevice::WriteOnly)) file.write("take");
    co_return path_;
  }
  QCoro::Task<void> discard() override {
    ++log_->discards;
    co_return;
  }
  SharedFuture<void> broken() override { return broken_.future(); }

 private:
  std::shared_ptr<FakeTakeLog> log_;
  QString path_;
  Completer<void> broken_;
};

class FakeMicrophone : public Microphone {
 public:
  bool allowedAnswer = true;
  MicAccess access = MicAccess::granted;
  bool throws = false;
  int requests = 0;
  std::optional<Completer<MicAccess>> held;  // set: request waits for it

  QCoro::Task<bool> allowed() override { co_return allowedAnswer; }
  QCoro::Task<MicAccess> request() override {
    ++requests;
    if (throws) throw std::runtime_error("no answer");
    if (held) co_return co_await held->future();
    co_return access;
  }
  QCoro::Task<bool> openSettings() override { co_return false; }
};

}  // namespace mirelvoss::test
