#pragma once
// Awaiting from a test body, which is not a coroutine:
//
//   int v = test::await(api.get(...));        // a QCoro::Task or a SharedFuture
//   EXPECT_THROW(test::await(failing()), ApiException);
//   test::flushEvents();                       // let posted calls and 0 ms timers run
//
// await runs the event loop until the awaitable finishes and returns its value or
// rethrows its error. It gives up after timeoutMs of real time with std::runtime_error,
// so a test that never completes fails instead of hanging. (QCoro::waitFor does hang
// when the task throws.)

#include <stdexcept>
#include <type_traits>
#include <utility>

#include <QCoreApplication>
#include <QCoro/QCoroTask>
#include <QEventLoop>
#include <QTimer>

#include "base/async.h"
#include "base/shared_future.h"

namespace mirelvoss::test {

template <class T>
T await(const SharedFuture<T>& future, int timeoutMs = 15000) {
  if (!future.isFinished()) {
    QEventLoop loop;
    auto stop = [&loop] { loop.quit(); };
    // The loop lives in this frame; the callback may run after it returned on timeout.
    auto alive = std::make_shared<bool>(true);
    future.onFinished([alive, stop] {
      if (*alive) stop();
    });
    QTimer::singleShot(timeoutMs, &loop, stop);
    loop.exec();
    *alive = false;
    if (!future.isFinished()) throw std::runtime_error("test::await: timed out");
  }
  if constexpr (std::is_void_v<T>) {
    if (future.hasError()) std::rethrow_exception(future.error());
  } else {
    return future.result();
  }
}

template <class T>
T await(QCoro::Task<T> task, int timeoutMs = 15000) {
  return await(share(std::move(task)), timeoutMs);
}

// Runs what is queued on the event loop now: posted calls, 0 ms timers, deferred deletes,
// and what those queue in turn (a few rounds).
inline void flushEvents() {
  for (int round = 0; round < 5; ++round) {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
}

}  // namespace mirelvoss::test
