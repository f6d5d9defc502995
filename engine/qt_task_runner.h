#pragma once
// A task runner over the Qt event loop of the thread that creates it.

#include <QObject>

#include "engine/core/messenger.h"

namespace mirelvoss::engine {

class QtTaskRunner : public TaskRunner {
 public:
  // Tasks still queued when the runner goes are dropped without running.
  void post(std::function<void()> task) override;

 private:
  QObject context_;
};

}  // namespace mirelvoss::engine
