#include "base/manual_clock.h"

#include <algorithm>
#include <map>
#include <stdexcept>
#include <utility>

namespace mirelvoss {

namespace {

// Timers sort by due time, then by the order in which they were (re)started.
using Key = std::pair<std::int64_t, std::uint64_t>;

struct Entry {
  std::function<void()> fn;
  std::int64_t interval = 0;  // 0 for a single-shot timer
  Key key;
  bool active = true;
};

}  // namespace

struct ManualClock::State {
  std::int64_t now = 0;
  std::uint64_t nextSeq = 0;
  std::map<Key, std::shared_ptr<Entry>> due;

  void schedule(const std::shared_ptr<Entry>& entry, std::int64_t at) {
    entry->key = {at, nextSeq++};
    due.emplace(entry->key, entry);
  }
};

namespace {

class ManualControl : public TimerHandle::Control {
 public:
  ManualControl(std::weak_ptr<ManualClock::State> state, std::shared_ptr<Entry> entry)
      : state_(std::move(state)), entry_(std::move(entry)) {}

  void cancel() override {
    if (!entry_->active) return;
    entry_->active = false;
    if (auto state = state_.lock()) state->due.erase(entry_->key);
  }
  bool isActive() const override { return entry_->active && !state_.expired(); }

 private:
  std::weak_ptr<ManualClock::State> state_;
  std::shared_ptr<Entry> entry_;
};

}  // namespace

ManualClock::ManualClock(std::int64_t startMs) : state_(std::make_shared<State>()) {
  state_->now = startMs;
}

ManualClock::~ManualClock() = default;

std::int64_t ManualClock::nowMs() const {
  return state_->now;
}

TimerHandle ManualClock::singleShot(std::int64_t ms, std::function<void()> fn) {
  auto entry = std::make_shared<Entry>();
  entry->fn = std::move(fn);
  state_->schedule(entry, state_->now + std::max<std::int64_t>(ms, 0));
  return TimerHandle(std::make_shared<ManualControl>(state_, entry));
}

TimerHandle ManualClock::periodic(std::int64_t ms, std::function<void()> fn) {
  auto entry = std::make_shared<Entry>();
  entry->fn = std::move(fn);
  entry->interval = std::max<std::int64_t>(ms, 1);
  state_->schedule(entry, state_->now + entry->interval);
  return TimerHandle(std::make_shared<ManualControl>(state_, entry));
}

void ManualClock::advance(std::int64_t ms) {
  if (ms < 0) throw std::invalid_argument("ManualClock::advance: time does not go back");
  // Keep the state alive even if a callback destroys the clock's owner's other objects.
  std::shared_ptr<State> state = state_;
  const std::int64_t target = state->now + ms;
  while (!state->due.empty() && state->due.begin()->first.first <= target) {
    auto node = state->due.extract(state->due.begin());
    std::shared_ptr<Entry> entry = std::move(node.mapped());
    state->now = node.key().first;
    if (entry->interval > 0) {
      // Re-armed before the callback runs, so the callback can cancel it.
      state->schedule(entry, state->now + entry->interval);
    } else {
      entry->active = false;
    }
    // A copy: the callback may cancel its own timer, which must not free what runs.
    std::function<void()> fn = entry->fn;
    fn();
  }
  state->now = std::max(state->now, target);
}

void ManualClock::pause(std::int64_t ms) {
  if (ms < 0) throw std::invalid_argument("ManualClock::pause: time does not go back");
  state_->now += ms;
}

int ManualClock::pendingTimers() const {
  return static_cast<int>(state_->due.size());
}

std::int64_t ManualClock::msUntilNext() const {
  if (state_->due.empty()) return -1;
  return state_->due.begin()->first.first - state_->now;
}

}  // namespace mirelvoss
