#pragma once
// Lifecycle and input signals that a test reports by hand, for the activity tracker.

#include "app/core/net/activity.h"

namespace mirelvoss::test {

class ScriptedSignals final : public ActivitySignals {
 public:
  std::optional<Lifecycle> now;
  std::optional<Lifecycle> current() const override { return now; }
  void report(Lifecycle state) {
    now = state;
    emit lifecycle(state);
  }
  void touch() { emit input(); }
};

}  // namespace mirelvoss::test
