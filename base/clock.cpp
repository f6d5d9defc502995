/*
 * Runs callbacks on QTimer objects that live as long as their handles need them. The two
 * SystemClock timer methods share startTimer, which wraps a new timer in a control, connects the
 * callback, starts it and gives the control to the returned handle.
 */
#include "base/clock.h"

#include <algorithm>

#include <QPointer>
#include <QTimer>

namespace mirelvoss {
namespace {

class QtTimerControl : public TimerHandle::Control {
 public:
  QtTimerControl(std::int64_t ms, bool repeat) : timer_(new QTimer) {
    timer_->setTimerType(Qt::PreciseTimer);
    timer_->setSingleShot(!repeat);
    // QTimer takes an int, so a longer wait is cut to INT32_MAX ms, about 24.8 days. A periodic 0
    // becomes 1, while a single-shot -5 becomes 0.
    timer_->setInterval(static_cast<int>(std::clamp<std::int64_t>(ms, repeat ? 1 : 0, INT32_MAX)));
  }
  ~QtTimerControl() override { cancel(); }

  void start(std::function<void()> fn, bool repeat) {
    // The callback may destroy the handle (and this control); the timer is only ever
    // deleted later, so the slot that is running stays valid.
    QObject::connect(timer_, &QTimer::timeout, timer_, [timer = timer_.data(), fn, repeat] {
      if (!repeat) timer->deleteLater();
      fn();
    });
    timer_->start();
  }

  void cancel() override {
    if (timer_) {
      timer_->stop();
      timer_->deleteLater();
      timer_.clear();
    }
  }
  bool isActive() const override { return timer_ && timer_->isActive(); }

 private:
  // Turns null by itself once a fired single-shot timer is deleted, so a later cancel() does
  // nothing.
  QPointer<QTimer> timer_;
};

TimerHandle startTimer(std::int64_t ms, std::function<void()> fn, bool repeat) {
  auto control = std::make_shared<QtTimerControl>(ms, repeat);
  control->start(std::move(fn), repeat);
  return TimerHandle(std::move(control));
}

}  // namespace

SystemClock& SystemClock::instance() {
  static SystemClock clock;
  return clock;
}

std::int64_t SystemClock::nowMs() const {
  return QDateTime::currentMSecsSinceEpoch();
}

TimerHandle SystemClock::singleShot(std::int64_t ms, std::function<void()> fn) {
  return startTimer(ms, std::move(fn), false);
}

TimerHandle SystemClock::periodic(std::int64_t ms, std::function<void()> fn) {
  return startTimer(ms, std::move(fn), true);
}

}  // namespace mirelvoss
