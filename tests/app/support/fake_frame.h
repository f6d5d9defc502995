#pragma once
// The host window as a test plays it: it records what the application asks of it.

#include <QList>
#include <QStringList>

#include "app/platform/app_platform.h"

namespace mirelvoss::test {

class FakeFrame : public WindowFrame {
 public:
  Notifier<WindowFrameState>& state() override { return state_; }
  QCoro::Task<void> minimize() override {
    calls << "minimize";
    co_return;
  }
  QCoro::Task<void> toggleMaximize() override {
    calls << "toggleMaximize";
    co_return;
  }
  QCoro::Task<void> close() override {
    calls << "close";
    co_return;
  }
  QCoro::Task<void> setTitleBar(TitleBarLayout layout) override {
    layouts.append(layout);
    co_return;
  }

  Notifier<WindowFrameState> state_;
  QStringList calls;
  QList<TitleBarLayout> layouts;
};

}  // namespace mirelvoss::test
