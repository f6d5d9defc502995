#pragma once
// Work posted to the window thread's message loop, from any thread: a message-only window
// takes one message per batch, so the work runs between the loop's other messages (and
// inside modal loops, such as while the window is moved).

#include <windows.h>

#include <deque>
#include <functional>
#include <mutex>

#include "engine/core/messenger.h"

namespace mirelvoss::host::win32 {

class WindowThreadRunner : public engine::TaskRunner {
 public:
  // On the window thread.
  WindowThreadRunner();
  ~WindowThreadRunner() override;

  WindowThreadRunner(const WindowThreadRunner&) = delete;
  WindowThreadRunner& operator=(const WindowThreadRunner&) = delete;

  // From any thread; tasks run in the order posted. Tasks still queued when the runner goes
  // are dropped.
  void post(std::function<void()> task) override;

 private:
  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  void runQueued();

  HWND window_ = nullptr;
  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
  bool signalled_ = false;
};

}  // namespace mirelvoss::host::win32
