/*
 * Runs protect and release calls one after another and asks the host just when the holder count
 * leaves or returns to zero. Each call takes the previous tail, leaves its own future there,
 * waits, acts on count_ and then completes. Two overlapping viewers take the count through 0, 1,
 * 2, 1, 0 with two host calls.
 */
#include "app/platform/screen_guard.h"

#include "app/core/log/log.h"
#include "app/platform/app_platform.h"
#include "base/async.h"

namespace mirelvoss {

SharedFuture<void> CountedScreenGuard::queue(Completer<void>& mine) {
  SharedFuture<void> before = tail_;
  tail_ = mine.future();
  return before;
}

QCoro::Task<bool> CountedScreenGuard::protect() {
  Completer<void> mine;
  SharedFuture<void> before = queue(mine);
  if (before.isValid()) {
    try {
      co_await before;
    } catch (...) {
      // The failure belonged to its own caller.
    }
  }
  bool held = false;
  std::exception_ptr error;
  try {
    if (count_ < 1) {
      held = co_await apply(true);
      if (held) count_ = 1;
    } else {
      ++count_;
      held = true;
    }
  } catch (...) {
    error = std::current_exception();
  }
  // Completed on the failure path too, before the rethrow; otherwise the next queued call would
  // wait for ever.
  mine.complete();
  if (error) std::rethrow_exception(error);
  co_return held;
}

QCoro::Task<void> CountedScreenGuard::release() {
  Completer<void> mine;
  SharedFuture<void> before = queue(mine);
  if (before.isValid()) {
    try {
      co_await before;
    } catch (...) {
    }
  }
  // The count is already zero while the host is asked, so after a failed lift the next protect
  // asks it again.
  if (count_ > 0 && --count_ == 0) {
    try {
      co_await apply(false);
    } catch (...) {
      appLog(logarea::kScreen, QStringLiteral("could not lift the protection (") +
                                   QString::fromStdString(errorTypeName(std::current_exception())) +
                                   ')');
    }
  }
  mine.complete();
}

QCoro::Task<bool> ShellScreenGuard::apply(bool on) {
  DesktopShell* shell = shell_ ? shell_() : nullptr;
  if (!shell) co_return false;
  const std::optional<QString> answer = co_await shell->protect(on);
  if (!answer) co_return false;
  if (on) co_return *answer == QLatin1String("exclude") || *answer == QLatin1String("monitor");
  co_return *answer == QLatin1String("none");
}

}  // namespace mirelvoss
