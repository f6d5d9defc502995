#pragma once
// The handle on the window's protection from screen capture. View-once and timed media are
// shown only while it is held. Viewers may overlap, so the guard counts holders: the host is
// asked to protect on the first holding and to stop on the last release, and every call waits
// for the one before it, so no two ever interleave their check of the count with the host.
//
//   if (!co_await guard->protect()) co_return;   // refused: show nothing
//   ...
//   co_await guard->release();                   // never fails

#include <functional>
#include <optional>

#include <QCoro/QCoroTask>
#include <QString>

#include "base/shared_future.h"

namespace mirelvoss {

class DesktopShell;

class ScreenGuard {
 public:
  virtual ~ScreenGuard() = default;
  // True when the window is protected for this holder; false when protection could not be
  // set (the holder is then not counted). An error of the host reaches the caller.
  virtual QCoro::Task<bool> protect() = 0;
  // Ends one holding; does nothing without one.
  virtual QCoro::Task<void> release() = 0;
};

class CountedScreenGuard : public ScreenGuard {
 public:
  QCoro::Task<bool> protect() override;
  QCoro::Task<void> release() override;

  int count() const { return count_; }

 protected:
  // Asks for the state; true when it is in force.
  virtual QCoro::Task<bool> apply(bool on) = 0;

 private:
  // Waits for the operation queued before this one; its outcome does not matter here.
  SharedFuture<void> queue(Completer<void>& mine);

  int count_ = 0;
  SharedFuture<void> tail_;
};

// Asks the host window through the desktop shell: protecting holds when the host answers
// "exclude" or "monitor", lifting when it answers "none"; a refusal or no host holds neither.
class ShellScreenGuard final : public CountedScreenGuard {
 public:
  // The shell is looked up at each call (none: no host).
  explicit ShellScreenGuard(std::function<DesktopShell*()> shell) : shell_(std::move(shell)) {}

 protected:
  QCoro::Task<bool> apply(bool on) override;

 private:
  std::function<DesktopShell*()> shell_;
};

}  // namespace mirelvoss
