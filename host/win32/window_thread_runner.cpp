/*
 * Carries functions from any thread to the one that created the window. `post` and `runQueued`
 * share the queue and the `signalled_` flag under one mutex, and the window's user data leads the
 * procedure back to the runner.
 */
#include "host/win32/window_thread_runner.h"

namespace mirelvoss::host::win32 {

namespace {
constexpr wchar_t kTaskClassName[] = L"MirelvossTaskWindow";
constexpr UINT kRunTasks = WM_APP + 1;
}  // namespace

WindowThreadRunner::WindowThreadRunner() {
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = &WindowThreadRunner::procedure;
  windowClass.hInstance = GetModuleHandleW(nullptr);
  windowClass.lpszClassName = kTaskClassName;
  RegisterClassW(&windowClass);  // fails harmlessly when another runner registered it
  window_ = CreateWindowExW(0, kTaskClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                            GetModuleHandleW(nullptr), nullptr);
  SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

WindowThreadRunner::~WindowThreadRunner() {
  if (window_) DestroyWindow(window_);
}

void WindowThreadRunner::post(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  tasks_.push_back(std::move(task));
  // Three posts before the loop wakes send one message and run as one batch. If posting fails the
  // flag stays false, so the next `post` tries again.
  if (!signalled_) signalled_ = PostMessageW(window_, kRunTasks, 0, 0) != 0;
}

void WindowThreadRunner::runQueued() {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(mutex_);
    batch.swap(tasks_);
    // Cleared together with the swap, so a task posted while the batch runs gets a new message.
    signalled_ = false;
  }
  // Runs without the lock, so a task may call `post` itself.
  for (auto& task : batch) task();
}

LRESULT CALLBACK WindowThreadRunner::procedure(HWND window, UINT message, WPARAM wParam,
                                               LPARAM lParam) {
  if (message == kRunTasks) {
    if (auto* self =
            reinterpret_cast<WindowThreadRunner*>(GetWindowLongPtrW(window, GWLP_USERDATA)))
      self->runQueued();
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace mirelvoss::host::win32
